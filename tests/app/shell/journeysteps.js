// Steps the journeys in the real application share: screenshots numbered in the order taken, the model
// as the page gets it, and a local storage set up through the storage list's set-up dialog.
'use strict';

const LIST = '.window[data-title="Backup storages"]';
const SETUP = '.window[data-title="Add storage"]';

// Screenshots named "<prefix>-NN-<name>.png" in $SHOTS, NN counting up from 01.
function screenshots(prefix) {
  let shot = 0;
  return (page, name) =>
    page.screenshot({ path: `${process.env.SHOTS}/${prefix}-${String(++shot).padStart(2, '0')}-${name}.png` });
}

const snapshotText = page => page.evaluate(() => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.text()));

// The set-up dialog from the storage list up to its "new storage" page for the folder; `screenshot`
// takes the kinds and folder pages.
async function setUpToNewStorage(page, folder, screenshot) {
  const list = page.locator(LIST);
  await list.locator('[data-name="add"]').click();
  const dialog = page.locator(SETUP);
  await dialog.locator('.row', { hasText: 'Local folder' }).click();
  await screenshot(page, 'kinds');
  await dialog.locator('[data-name="ok"]').click();
  const path = dialog.locator('[data-name="localFolderPath"]');
  await path.fill(folder);
  await page.waitForFunction(([w, f]) => {
    const e = document.querySelector(w + ' [data-name="localFolderPath"]');
    const ok = document.querySelector(w + ' [data-name="ok"]');
    return e && e.value === f && ok && !ok.disabled;
  }, [SETUP, folder]);
  await screenshot(page, 'folder');
  await dialog.locator('[data-name="ok"]').click();
  await dialog.locator('[data-name="shouldEncryptStorage"]').waitFor();
  await page.waitForFunction(w => {
    const b = document.querySelector(w + ' [data-name="ok"]');
    return b && b.textContent === 'Add storage';
  }, SETUP);
  return dialog;
}

const rowsOf = page => page.locator(LIST + ' .row').allTextContents();
async function waitForAvailable(page, folder, count) {
  await page.waitForFunction(([w, f, n]) => {
    const rows = Array.from(document.querySelectorAll(w + ' .row')).map(r => r.textContent);
    return rows.length === n && rows.some(t => t.includes(f) && t.includes('Status: available'));
  }, [LIST, folder, count], { timeout: 60000 });
}

// The storage list from the menu bar.
async function openStorageList(page) {
  await page.locator('#menubar').getByText('Backups', { exact: true }).click();
  await page.getByText('Storages…', { exact: true }).click();
  await page.locator(LIST).waitFor();
}

// Ticks the set-up dialog's password box and waits until the program drew it ticked and the password
// fields enabled.
async function askForAPassword(page, dialog) {
  await dialog.locator('[data-name="shouldEncryptStorage"]').click();
  await page.waitForFunction(w => {
    const box = document.querySelector(w + ' [data-name="shouldEncryptStorage"] input');
    const field = document.querySelector(w + ' [data-name="encryptionPassword"]');
    return box && box.checked && field && !field.disabled;
  }, SETUP);
}

// Types the password twice and waits until the dialog may be finished.
async function typePassword(page, dialog, password) {
  await dialog.locator('[data-name="encryptionPassword"]').fill(password);
  await dialog.locator('[data-name="verifyEncryptionPassword"]').fill(password);
  await page.waitForFunction(w => {
    const b = document.querySelector(w + ' [data-name="ok"]');
    return b && !b.disabled;
  }, SETUP);
}

module.exports = { LIST, SETUP, screenshots, snapshotText, setUpToNewStorage, rowsOf, waitForAvailable,
                   openStorageList, askForAPassword, typePassword };
