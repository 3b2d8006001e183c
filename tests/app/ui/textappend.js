// Drives the window page in Debian's Chromium: the "Run log" window's log with a first line; three
// appended lines arrive after it, markup shown as text. Environment: TESSALY_CHROMIUM, TESSALY_PROFILE,
// TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const window = page.locator('.window[data-title="Run log"]');
  await window.waitFor();
  const first = 'Dec 15 21:58:02 <script>alert(1)</script> started\n';
  for (let i = 1; i <= 3; ++i) {
    await window.locator('[data-name="append"]').click();
    await page.waitForFunction(n => {
      const box = document.querySelector('[data-name="log"]');
      return box && box.value.includes('line ' + n + ':');
    }, i);
  }
  const text = await window.locator('[data-name="log"]').inputValue();
  let expected = first;
  for (let i = 1; i <= 3; ++i) expected += 'line ' + i + ': copied <b>"x"</b>\n';
  if (text !== expected) throw new Error('the log shows ' + JSON.stringify(text));
  const made = await page.evaluate(() => document.querySelectorAll('#screen script, #screen b').length);
  if (made !== 0) throw new Error('the log made ' + made + ' elements');
  await page.screenshot({ path: process.env.SHOTS + '/ui-log-appends.png' });
  log('log followed');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
