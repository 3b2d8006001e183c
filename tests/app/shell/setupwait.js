// Drives the storage set-up dialog's OK on the local-folder page in Debian's Chromium: the first check
// is held by the program, so the page shows the modal wait (Stop the only enabled control, OK hidden;
// a click into another window beeps);
// Stop gives the page back with an empty status; OK again checks the folder, which holds an item of
// its own, and the problems page lists what was found. Screenshots of the wait and the problems page.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder), FOLDER (the folder to add).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const WINDOW = '.window[data-title="Add storage"]';

async function main() {
  const { context, page } = await openPage();
  await page.goto(process.env.ENTRY);
  const win = page.locator(WINDOW);
  const named = name => win.locator(`[data-name="${name}"]`);
  const waitForTab = label => page.waitForFunction(([w, l]) => {
    // The dialog's pages have no tabs: the page shown is named on the tab view.
    const t = document.querySelector(w + ' .tabs');
    return t && t.dataset.page === l && !t.querySelector('.tabbar');
  }, [WINDOW, label]);

  await waitForTab('Kinds');
  await named('ok').click();
  await waitForTab('Local folder');
  await named('localFolderPath').fill(process.env.FOLDER);
  await page.waitForFunction(w => !document.querySelector(w + ' [data-name="ok"]').disabled, WINDOW);
  await named('ok').click();

  // The wait: Stop shown and the only enabled control, OK hidden.
  await page.waitForFunction(w => {
    const stop = document.querySelector(w + ' [data-name="stop"]');
    return stop && stop.offsetParent !== null && !stop.disabled;
  }, WINDOW);
  const state = await win.evaluate(w => {
    const ok = w.querySelector('[data-name="ok"]');
    const enabled = Array.from(w.querySelectorAll('button, input, textarea, select'))
      .filter(e => e.offsetParent !== null && !e.disabled).map(e => e.closest('[data-name]')?.dataset.name || e.tagName);
    return { okShown: ok && ok.offsetParent !== null, enabled };
  });
  if (state.okShown) throw new Error('OK is shown during the wait');
  if (state.enabled.length !== 1 || state.enabled[0] !== 'stop')
    throw new Error('enabled during the wait: ' + state.enabled.join(', '));
  await page.screenshot({ path: process.env.SHOTS + '/setup-wait.png' });
  log('the wait: only Stop enabled');
  // A click into another window of the program during the wait: the program beeps (counted by the test).
  await page.locator('.window[data-title="Other"] [data-name="otherButton"]').dispatchEvent('click');
  log('clicked into the other window');

  await named('stop').click();
  await page.waitForFunction(w => {
    const ok = document.querySelector(w + ' [data-name="ok"]');
    return ok && ok.offsetParent !== null && !ok.disabled;
  }, WINDOW);
  const status = await named('localFolderStatus').textContent();
  if (status.trim() !== '') throw new Error('the status after Stop reads ' + status);
  log('Stop: the page back, its status empty');

  await named('ok').click();
  await waitForTab('Problems');
  await page.waitForFunction(w => document.querySelectorAll(w + ' [data-name="storageProblems"] .cell').length > 0,
                             WINDOW);
  await page.screenshot({ path: process.env.SHOTS + '/setup-problems-found.png' });
  log('the problems page lists what the check found');
  await context.close();
}

main().then(() => process.exit(0), error => { log('FAILED: ' + (error.stack || error)); process.exit(1); });
