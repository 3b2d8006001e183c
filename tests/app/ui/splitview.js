// Drives the window page in Debian's Chromium: the "Backup jobs" window split in two panes; the divider
// is dragged far to the right and stops where the right pane keeps its minimum. Environment:
// TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const window = page.locator('.window[data-title="Backup jobs"]');
  await window.waitFor();
  const split = window.locator('[data-name="split"]');
  const handle = split.locator('.divider');
  // The window can be in the page before its panes are laid out: the divider has no box until then.
  await handle.waitFor({ state: 'visible' });
  const box = await handle.boundingBox();
  const origin = (await split.boundingBox()).x;

  await page.mouse.move(box.x + box.width / 2, box.y + 40);
  await page.mouse.down();
  await page.mouse.move(origin + 700, box.y + 40, { steps: 8 });
  await page.mouse.up();
  // The program moved the panes: the list pane ends at 344, the browser pane begins behind it.
  await page.waitForFunction(() => {
    const list = document.querySelector('[data-name="list"]');
    return list && list.getBoundingClientRect().width === 344;
  });
  const browser = await window.locator('[data-name="browser"]').boundingBox();
  if (Math.round(browser.x - origin) !== 345) throw new Error('the browser pane begins at ' + (browser.x - origin));
  await page.screenshot({ path: process.env.SHOTS + '/ui-splitview.png' });
  log('divider at its limit');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
