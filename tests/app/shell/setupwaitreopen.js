// The set-up dialog's modal wait outlives its page: the first check is held by the program; the page
// that showed the wait is closed, and a page opened again shows the dialog as it stands (Stop the only
// enabled control, OK hidden); a click into another window beeps once; Stop from the new page gives
// the dialog back, and OK again leads to the problems page. Screenshot "setup-wait-reopened.png".
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder), FOLDER (the folder to add).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const WINDOW = '.window[data-title="Add storage"]';

const waitShown = page => page.waitForFunction(w => {
  const stop = document.querySelector(w + ' [data-name="stop"]');
  return stop && stop.offsetParent !== null && !stop.disabled;
}, WINDOW);

async function main() {
  const { context, page } = await openPage();
  await page.goto(process.env.ENTRY);
  const named = (p, name) => p.locator(WINDOW).locator(`[data-name="${name}"]`);
  const waitForTab = (p, label) => p.waitForFunction(([w, l]) => {
    const t = document.querySelector(w + ' .tabs');
    return t && t.dataset.page === l && !t.querySelector('.tabbar');
  }, [WINDOW, label]);

  await waitForTab(page, 'Kinds');
  await named(page, 'ok').click();
  await waitForTab(page, 'Local folder');
  await named(page, 'localFolderPath').fill(process.env.FOLDER);
  await page.waitForFunction(w => !document.querySelector(w + ' [data-name="ok"]').disabled, WINDOW);
  await named(page, 'ok').click();
  await waitShown(page);
  log('the wait is up on the first page');
  await page.close();
  log('the first page closed during the wait');

  const again = await context.newPage();
  again.on('dialog', d => { log('DIALOG: ' + d.message()); d.dismiss(); });
  await again.goto(process.env.ENTRY);
  await waitForTab(again, 'Local folder');
  await waitShown(again);
  const state = await again.locator(WINDOW).evaluate(w => {
    const ok = w.querySelector('[data-name="ok"]');
    const enabled = Array.from(w.querySelectorAll('button, input, textarea, select'))
      .filter(e => e.offsetParent !== null && !e.disabled).map(e => e.closest('[data-name]')?.dataset.name || e.tagName);
    const path = w.querySelector('input[data-name="localFolderPath"]');
    return { okShown: ok && ok.offsetParent !== null, enabled, path: path ? path.value : null };
  });
  if (state.okShown) throw new Error('OK is shown during the wait on the page opened again');
  if (state.enabled.length !== 1 || state.enabled[0] !== 'stop')
    throw new Error('enabled on the page opened again: ' + state.enabled.join(', '));
  if (state.path !== process.env.FOLDER)
    throw new Error('the page opened again shows the folder ' + state.path);
  await again.screenshot({ path: process.env.SHOTS + '/setup-wait-reopened.png' });
  log('the page opened again shows the wait: only Stop enabled');
  await again.locator('.window[data-title="Other"] [data-name="otherButton"]').dispatchEvent('click');
  log('clicked into the other window');

  await named(again, 'stop').click();
  await again.waitForFunction(w => {
    const ok = document.querySelector(w + ' [data-name="ok"]');
    return ok && ok.offsetParent !== null && !ok.disabled;
  }, WINDOW);
  log('Stop from the page opened again: the dialog back');
  await named(again, 'ok').click();
  await waitForTab(again, 'Problems');
  log('OK again: the problems page');
  await context.close();
}

main().then(() => process.exit(0), error => { log('FAILED: ' + (error.stack || error)); process.exit(1); });
