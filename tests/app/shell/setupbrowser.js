// Drives the set-up dialog's small sheets and its remote-folder browser in Debian's Chromium: the
// region sheet lists the regions and answers the one chosen; then the browse button opens the SSH
// server's folders with the address's folder checked, a click on a subfolder checks that one, and the
// new-folder sheet makes a folder there (the program's side checks it on the server; its selection is
// the driver test's). Names with markup are drawn as text. Screenshots of the region sheet, the browse
// page and the new-folder sheet.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder), FOLDER (the address's folder on the
// server), NEWNAME (the new folder's name).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const WINDOW = '.window[data-title="Add storage"]';
const REGION = '.window[data-title="Region"]';
const NEWFOLDER = '.window[data-title="New folder"]';
const OUTLINE = WINDOW + ' [data-name="selectManuallyOutlineView"]';

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  const win = page.locator(WINDOW);
  const named = name => win.locator(`[data-name="${name}"]`);
  const folder = process.env.FOLDER;
  const newName = process.env.NEWNAME;
  const statusOf = () => page.evaluate(w => {
    const s = document.querySelector(w + ' [data-name="selectManuallyStatus"]');
    return s ? s.textContent : '';
  }, WINDOW);
  const waitForStatus = start => page.waitForFunction(([w, t]) => {
    const s = document.querySelector(w + ' [data-name="selectManuallyStatus"]');
    return s && s.offsetParent !== null && s.textContent.startsWith(t);
  }, [WINDOW, start]);
  // The outline's row titled `title` (its first cell's text), or -1.
  const rowOf = title => page.evaluate(([o, t]) => {
    const rows = Array.from(document.querySelectorAll(o + ' .row'));
    return rows.findIndex(r => r.querySelector('.cell .celltext').textContent === t);
  }, [OUTLINE, title]);
  const waitForRow = title => page.waitForFunction(([o, t]) => Array.from(document.querySelectorAll(o + ' .row'))
    .some(r => r.querySelector('.cell .celltext').textContent === t), [OUTLINE, title]);
  const waitForSelected = title => page.waitForFunction(([o, t]) => {
    const r = document.querySelector(o + ' .row.selected');
    return r && r.querySelector('.cell .celltext').textContent === t;
  }, [OUTLINE, title]);
  const noMarkup = async where => {
    const made = await page.evaluate(() => document.querySelectorAll('#screen b, #screen i').length);
    if (made) throw new Error(where + ': markup became ' + made + ' elements');
  };

  // The region sheet: its pop-up lists the regions; the second one is chosen.
  await page.waitForSelector(REGION + ' [data-name="regions"]');
  const regions = await page.locator(REGION + ' [data-name="regions"] option').allTextContents();
  if (JSON.stringify(regions) !== JSON.stringify(['DFW', 'ORD', 'SYD']))
    throw new Error('the regions read ' + JSON.stringify(regions));
  await page.locator(REGION + ' [data-name="regions"]').selectOption({ index: 1 });
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json())
    .then(s => s.views.some(v => v.name === 'regions' && v.selected === 1)));
  await page.screenshot({ path: process.env.SHOTS + '/setup-selectregion.png' });
  await page.locator(REGION + ' [data-name="ok"]').click();
  await page.waitForSelector(REGION, { state: 'detached' });
  log('region chosen');

  // The browse button: the server's folders, the address's folder selected and checked.
  await named('browseManually').click();
  const base = folder.slice(folder.lastIndexOf('/') + 1);
  await waitForSelected(base);
  await waitForStatus('You may use folder ');
  if (!(await statusOf()).includes(folder)) throw new Error('the verdict reads ' + await statusOf());
  const okEnabled = () => page.evaluate(w => !document.querySelector(w + ' [data-name="ok"]').disabled, WINDOW);
  if (!await okEnabled()) throw new Error('OK is off after a usable folder');
  log('the address\'s folder is checked');

  // Its subfolders: a click on one checks it. The row is found by its title at each try (rows may come
  // or go above it), and a click that landed while the page redrew the outline is made again.
  const titles = () => page.evaluate(o => Array.from(document.querySelectorAll(o + ' .row'))
    .map(r => r.querySelector('.disclosure').textContent + r.querySelector('.cell .celltext').textContent), OUTLINE);
  for (const until = Date.now() + 90000; ;) {
    const at = await rowOf(base);
    const disclosure = page.locator(OUTLINE + ' .row').nth(at).locator('.disclosure');
    if (at >= 0 && await disclosure.textContent() === '▸') await disclosure.click();
    // Its rows come below it, under the bottom of the list: scrolled up as a person does.
    const now = await rowOf(base);
    if (now >= 0) await page.locator(OUTLINE + ' .row').nth(now).evaluate(r => r.scrollIntoView({ block: 'start' }));
    if (await rowOf('inner') >= 0) break;
    try {
      await page.waitForFunction(([o, t]) => Array.from(document.querySelectorAll(o + ' .row'))
        .some(r => r.querySelector('.cell .celltext').textContent === t), [OUTLINE, 'inner'], { timeout: 10000 });
      break;
    } catch (e) {
      if (Date.now() > until) throw new Error('the folder\'s rows never showed: ' + JSON.stringify(await titles()));
    }
  }
  await waitForRow('<b>odd &amp; "name"');
  await page.locator(OUTLINE + ' .row').nth(await rowOf('inner')).click();
  await waitForSelected('inner');
  await waitForStatus('You may use folder ');
  await page.waitForFunction(([w, t]) => document.querySelector(w + ' [data-name="selectManuallyStatus"]')
    .textContent.includes(t), [WINDOW, folder + '/inner ']);
  await noMarkup('browse');
  await page.screenshot({ path: process.env.SHOTS + '/setup-browse.png' });
  log('a subfolder is checked');

  // The new-folder sheet: a name typed, Create; the folder is made, selected and checked.
  await named('newFolder').click();
  await page.waitForSelector(NEWFOLDER + ' [data-name="name"]');
  const start = await page.locator(NEWFOLDER + ' [data-name="name"]').inputValue();
  if (start !== 'NewFolder') throw new Error('the name field starts with ' + start);
  await page.locator(NEWFOLDER + ' [data-name="name"]').fill(newName);
  await page.waitForFunction(n => fetch('/snapshot').then(r => r.json())
    .then(s => s.views.some(v => v.name === 'name' && v.text === n)), newName);
  await page.screenshot({ path: process.env.SHOTS + '/setup-newfolder.png' });
  await page.locator(NEWFOLDER + ' [data-name="ok"]').click();
  await page.waitForSelector(NEWFOLDER, { state: 'detached' });
  await noMarkup('new folder');
  log('the new folder is asked for');

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
