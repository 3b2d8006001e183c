// Drives the storage list, the job options and the restore sheet in Debian's Chromium: waits for the
// list's statuses and their images, copies the storage whose URL carries markup and reads the
// browser's clipboard, closes the list, changes the backup period in the options' schedule tab and
// presses OK, and keeps a screenshot of each window. Every URL and name is drawn as text.
// Environment: as runPlaywrightScript gives it, ENTRY (the entry address), SHOTS (the screenshot
// folder), MARKUP (the URL with markup).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();
  const origin = new URL(process.env.ENTRY).origin;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  await page.goto(process.env.ENTRY);

  const list = page.locator('.window[data-title="Backup storages"]');
  // The statuses: checking until the first pass, then the answers.
  await page.waitForFunction(() => {
    const w = document.querySelector('.window[data-title="Backup storages"]');
    if (!w) return false;
    const texts = Array.from(w.querySelectorAll('.row')).map(r => r.textContent);
    return texts.length === 3 && texts.filter(t => t.includes('Status: available')).length === 2 &&
      texts[2].includes('Status: unavailable');
  });
  const rows = await list.locator('.row').allTextContents();
  if (!rows[2].includes(process.env.MARKUP) || !rows[0].includes('Documents, <i>Photos</i>'))
    throw new Error('the list shows ' + JSON.stringify(rows));
  // Each row's storage cell draws its status image, loaded from the bundled images.
  await page.waitForFunction(() => {
    const w = document.querySelector('.window[data-title="Backup storages"]');
    const icons = Array.from(w.querySelectorAll('.row img.cellimage'));
    return icons.length === 3 && icons.every(i => i.complete && i.naturalWidth > 0);
  });
  const icons = await list.locator('.row img.cellimage').evaluateAll(images => images.map(i => i.alt));
  if (JSON.stringify(icons) !== JSON.stringify(['NSStatusAvailable', 'NSStatusAvailable', 'NSStatusUnavailable']))
    throw new Error('the status images are ' + JSON.stringify(icons));
  await page.screenshot({ path: process.env.SHOTS + '/storagelist.png' });
  log('statuses shown');

  // Copy: the storage's URL and user name reach the browser's clipboard in the click.
  const before = await page.evaluate(() => document.body.dataset.pasteboard);
  await list.locator('.row').nth(2).click();
  await list.locator('[data-name="copy"]').click();
  await page.waitForFunction(b => document.body.dataset.pasteboard !== b, before);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  if (copied !== process.env.MARKUP + '\n<b>me</b>') throw new Error('the clipboard holds ' + JSON.stringify(copied));
  log('copied to the clipboard');

  await list.locator('.closebox').click();
  await list.waitFor({ state: 'detached' });

  // The options: the storage tab, then the schedule tab, where the period goes to half an hour.
  const options = page.locator('.window[data-title="Options - Documents"]');
  await options.locator('[data-name="storages"] .row').first().waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/options-storage.png' });
  // The toolbar turns the pages: the page names show once, on the toolbar, the shown page's marked.
  const named = async () => options.evaluate(w => ({
    tabs: w.querySelectorAll('.tabbar').length,
    chosen: Array.from(w.querySelectorAll('.toolbar button.selected')).map(b => b.textContent) }));
  const storagePage = await named();
  if (storagePage.tabs !== 0 || JSON.stringify(storagePage.chosen) !== '["Storage"]')
    throw new Error('the options draw their page names as ' + JSON.stringify(storagePage));
  await options.locator('.toolbar button', { hasText: 'Schedule' }).click();
  const period = options.locator('[data-name="period"]');
  await period.waitFor();
  await options.locator('.toolbar button.selected', { hasText: 'Schedule' }).waitFor();
  const schedulePage = await named();
  if (schedulePage.tabs !== 0 || JSON.stringify(schedulePage.chosen) !== '["Schedule"]')
    throw new Error('the schedule page draws its names as ' + JSON.stringify(schedulePage));
  if ((await period.inputValue()) !== '2') throw new Error('the period shows ' + (await period.inputValue()));
  await period.fill('0.5');
  await page.screenshot({ path: process.env.SHOTS + '/options-schedule.png' });
  await options.locator('[data-name="ok"]').click();
  await options.waitFor({ state: 'detached' });
  log('options stored');

  const restore = page.locator('.window[data-title="Restore"]');
  await restore.locator('[data-name="versions"]').waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/restore.png' });
  log('restore sheet shown');

  if (dialogs.length) throw new Error('the page opened dialogs: ' + JSON.stringify(dialogs));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
