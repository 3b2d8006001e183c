// Drives the consent sheet and the exclude-files sheet in Debian's Chromium: the consent sheet's
// countdown moves on the page; its grant button, held down while the countdown ticks and then let go,
// is one click, and with a browser that cannot be started keeps the sheet open with the reason and the
// grant button; its close box ends it. Then the exclude-files sheet shows its four lists ticked; the
// page unticks the trash and presses OK. Screenshots of the countdown, the failed grant and the exclude
// sheet.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const CONSENT = '.window[data-title="Storage access"]';
const EXCLUDE = '.window[data-title="Exclude files"]';

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);

  // The countdown: the bar's value grows while the sheet waits for the user.
  const progressOf = () => page.evaluate(w => {
    const bar = document.querySelector(w + ' [data-name="progress"]');
    return bar ? bar.value : -1;
  }, CONSENT);
  await page.waitForSelector(CONSENT + ' [data-name="progress"]');
  const first = await progressOf();
  await page.waitForFunction(([w, v]) => {
    const bar = document.querySelector(w + ' [data-name="progress"]');
    return bar && bar.value > v + 0.5;
  }, [CONSENT, first]);
  const text = await page.locator(CONSENT + ' [data-name="askText"]').textContent();
  if (text !== 'Your <Dropbox> storage needs your consent again')
    throw new Error('the request reads ' + JSON.stringify(text));
  await page.screenshot({ path: process.env.SHOTS + '/consent-countdown.png' });
  log('the countdown moves');

  // The grant with a browser that cannot start: the reason stays on the sheet with the grant button.
  // The button is pressed, held while the countdown ticks at least once, then let go: the ticks draw
  // the bar anew, never the button, so the press and the release make one click.
  const grant = page.locator(CONSENT + ' [data-name="grantAccess"]');
  const at = await grant.boundingBox();
  const pressed = await grant.elementHandle();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  await page.mouse.down();
  const held = await progressOf();
  await page.waitForFunction(([w, v]) => {
    const bar = document.querySelector(w + ' [data-name="progress"]');
    return bar && bar.value > v;
  }, [CONSENT, held]);
  await page.mouse.up();
  if (!await pressed.evaluate(b => b.isConnected)) throw new Error('a tick of the countdown drew the grant button anew');
  await page.waitForFunction(w => {
    const t = document.querySelector(w + ' [data-name="askText"]');
    return t && t.textContent.startsWith('cannot open https://');
  }, CONSENT);
  await page.waitForFunction(w => {
    const b = document.querySelector(w + ' [data-name="grantAccess"]');
    return b && b.offsetParent !== null && !b.disabled;
  }, CONSENT);
  await page.screenshot({ path: process.env.SHOTS + '/consent-failed.png' });
  log('a failed grant keeps the sheet with its reason');

  // Closed by its close box: the sheet goes, and the exclude sheet comes.
  await page.locator(CONSENT + ' .closebox').click();
  await page.waitForSelector(CONSENT, { state: 'detached' });
  await page.waitForSelector(EXCLUDE);
  const boxes = await page.evaluate(w => Array.from(document.querySelectorAll(w + ' input[type="checkbox"]'))
    .map(b => b.checked), EXCLUDE);
  if (JSON.stringify(boxes) !== JSON.stringify([true, true, true, true]))
    throw new Error('the boxes start as ' + JSON.stringify(boxes));
  await page.locator(EXCLUDE + ' [data-name="excludeTrash"] input').click();
  await page.waitForFunction(w => {
    const b = document.querySelector(w + ' [data-name="excludeTrash"] input');
    return b && !b.checked;
  }, EXCLUDE);
  await page.screenshot({ path: process.env.SHOTS + '/exclude-sheet.png' });
  await page.locator(EXCLUDE + ' [data-name="ok"]').click();
  await page.waitForSelector(EXCLUDE, { state: 'detached' });
  log('the exclude sheet answered');
  if (dialogs.length) throw new Error('the page opened dialogs: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => process.exit(0), error => { log('FAILED: ' + (error.stack || error)); process.exit(1); });
