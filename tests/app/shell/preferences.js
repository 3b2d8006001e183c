// Drives the application's commands on the main window in Debian's Chromium: opens the preferences
// from the menu bar, checks start at login (start hidden becomes usable), types an upload limit of 500
// and picks the fourth log level, keeps a screenshot, closes the window with its close box, then opens
// the log drawer from the View menu and checks that the toolbar item reads "Hide log".
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const MAIN = '.window[data-title="Tessaly"]';
const PREFS = '.window[data-title="Preferences"]';

const snapshot = page => page.evaluate(() => fetch('/snapshot').then(r => r.json()));
const viewNamed = (s, name) => s.views.find(v => v.name === name);

// Opens the menu-bar title and chooses the item.
async function choose(page, title, item) {
  await page.locator('#menubar .menutitle', { hasText: title }).first().click();
  await page.locator('#menubar .dropdown .item', { hasText: item }).first().click();
}

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.waitForSelector(MAIN);

  await choose(page, 'Tessaly', 'Preferences…');
  await page.waitForSelector(PREFS);
  const hidden = page.locator(PREFS + ' [data-name="launchHidden"] input');
  if (!(await hidden.isDisabled())) throw new Error('start hidden is usable without a login item');
  await page.locator(PREFS + ' [data-name="launchOnStart"] input').click();
  await page.waitForFunction(sel => {
    const box = document.querySelector(sel + ' [data-name="launchHidden"] input');
    return box && !box.disabled;
  }, PREFS);
  log('start at login checked');

  await page.locator(PREFS + ' [data-name="limitUpload"]').fill('500');
  await page.locator(PREFS + ' [data-name="logLevel"]').selectOption({ index: 3 });
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s => {
    const level = s.views.find(v => v.name === 'logLevel');
    const upload = s.views.find(v => v.name === 'limitUpload');
    return level && level.selected === 3 && upload && upload.text === '500';
  }));
  await page.screenshot({ path: process.env.SHOTS + '/preferences.png' });
  log('preferences changed');

  await page.locator(PREFS + ' .closebox').click();
  await page.waitForSelector(PREFS, { state: 'detached' });
  const after = await snapshot(page);
  if (after.modal.length) throw new Error('the preferences left a modal run: ' + JSON.stringify(after.modal));

  await choose(page, 'View', 'Show log');
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s =>
    s.windows.some(w => w.drawers.some(d => d.state === 2))));
  await page.locator(MAIN + ' .toolbar button', { hasText: 'Hide log' }).waitFor();
  await page.locator('.drawer').waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/preferences-log.png' });
  log('log drawer open');

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
