// Drives the window page in Debian's Chromium: the sample window, a sheet, a message box answered
// by a click, two tabs, a reload during a modal run, and a page on another port trying its luck.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder), ATTACKER (the other port's page).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const HOSTILE = '<img src=x onerror=alert(1)> 100% %s';

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  if (new URL(page.url()).search !== '') throw new Error('the token stayed in the address: ' + page.url());
  const sample = page.locator('.window[data-title="Sample window"]');
  await sample.waitFor();
  await page.locator('[data-name="status"]').waitFor({ state: 'attached' });
  await page.screenshot({ path: process.env.SHOTS + '/ui-window.png' });
  log('window shown');

  // Typing goes into the model key by key, and the field keeps its focus as the window is redrawn.
  // Only the views the typing changed are drawn anew: a button beside the field stays the very
  // element, so a press on it while the person's text arrives is not lost.
  const name = sample.locator('[data-name="name"]');
  const beside = await sample.locator('[data-name="sheet"]').elementHandle();
  await name.fill('');
  await name.pressSequentially('Photos backup', { delay: 20 });
  await page.waitForFunction(() => document.activeElement && document.activeElement.dataset.name === 'name');
  if (await name.inputValue() !== 'Photos backup') throw new Error('typing was lost: ' + await name.inputValue());
  if (!await beside.evaluate(b => b.isConnected)) throw new Error('typing drew the views beside the field anew');
  log('typed');

  // A sheet, ended by its own button.
  await sample.locator('[data-name="sheet"]').click();
  const sheet = page.locator('.window.sheet');
  await sheet.waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/ui-sheet.png' });
  await sheet.locator('[data-name="done"]').click();
  await page.locator('[data-name="status"]', { hasText: 'sheet ended 1' }).waitFor();
  log('sheet ended');

  // A message box whose text carries markup: shown literally, nothing of it becomes an element.
  await sample.locator('[data-name="ask"]').click();
  const box = page.locator('.window.sheet', { has: page.locator('[data-name="caption"]') });
  await box.waitFor();
  const shown = await box.locator('[data-name="text"]').textContent();
  if (shown !== HOSTILE) throw new Error('the box shows ' + JSON.stringify(shown));
  const images = await page.evaluate(() => document.querySelectorAll('#screen img:not([src^="/images/"])').length);
  if (images !== 0) throw new Error('the box text made ' + images + ' elements');
  await page.screenshot({ path: process.env.SHOTS + '/ui-alert.png' });
  log('alert shown literally');

  // A second tab shows the same model; a reload during the modal run shows the box again.
  const second = await context.newPage();
  await second.goto(new URL('/', process.env.ENTRY).href);
  await second.locator('.window.sheet [data-name="caption"]').waitFor();
  await page.reload();
  await page.locator('.window.sheet [data-name="caption"]').waitFor();
  log('second tab and reload show the box');

  // The page on another port tries each way in while the box is up.
  const attacker = await context.newPage();
  await attacker.goto(process.env.ATTACKER);
  await attacker.waitForFunction(() => window.tried === true);
  await attacker.close();
  log('other port tried');

  // Answered in the second tab: both tabs see the answer.
  await second.locator('.window.sheet [data-name="default"]').click();
  await page.locator('[data-name="status"]', { hasText: 'answer 1' }).waitFor();
  await second.locator('[data-name="status"]', { hasText: 'answer 1' }).waitFor();
  log('answered');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
