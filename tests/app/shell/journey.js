// A new user's first storages in the real application, driven in Debian's Chromium: "Backups >
// Storages…", "Add...", "Local folder", the folder typed, "Add storage"; the row then reads "Status:
// available" with the folder's name (markup in it) drawn as text. Requests of another origin, without
// the token or for another host are refused and change nothing. A second storage with a password: the
// tab is closed while the set-up dialog runs, opened again on the dialog, and finishing it adds the
// storage once; the typed password never comes back from the program. "Backup > Back Up Now" for the
// job without a storage asks for one in its options, then runs. A screenshot at each step.
// Environment: as runPlaywrightScript gives it, ENTRY (the entry address), SHOTS (the screenshot
// folder), PLAIN and LOCKED (the two storage folders), PASSWORD (the second one's password).
'use strict';

const http = require('http');
const { log, openPage } = require('../../support/pagesession.js');
const { LIST, SETUP, screenshots, snapshotText, setUpToNewStorage, rowsOf, waitForAvailable, openStorageList,
        askForAPassword, typePassword } = require('./journeysteps.js');

const entry = new URL(process.env.ENTRY);
const screenshot = screenshots('journey');

// One raw request to the program, with the headers given as they are (a browser would not let a page
// set Host or Origin).
function request(method, path, headers, body) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port: entry.port, method, path, headers }, res => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    r.on('error', reject);
    r.end(body || '');
  });
}

async function noMarkup(page, where) {
  const made = await page.evaluate(() => document.querySelectorAll('#screen b, #screen i, #screen img:not(.picture):not(.cellimage)').length);
  if (made) throw new Error(where + ': a name became ' + made + ' elements');
}

async function main() {
  const plain = process.env.PLAIN, locked = process.env.LOCKED, password = process.env.PASSWORD;
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.waitForSelector('.window[data-title="Tessaly"] [data-name="jobsView"] .row');
  await screenshot(page, 'start');

  // The storage list from the menu, empty at first.
  await openStorageList(page);
  if ((await rowsOf(page)).length) throw new Error('a new user has storages: ' + JSON.stringify(await rowsOf(page)));
  await screenshot(page, 'storages-empty');

  const dialog = await setUpToNewStorage(page, plain, screenshot);
  await screenshot(page, 'new-storage');
  await dialog.locator('[data-name="ok"]').click();
  await dialog.waitFor({ state: 'detached' });
  await waitForAvailable(page, plain, 1);
  await noMarkup(page, 'storage list');
  await screenshot(page, 'storage-available');
  log('storage added: ' + JSON.stringify(await rowsOf(page)));

  // Requests that are not the page's: refused, and the program does nothing with them.
  const cookie = (await context.cookies(entry.origin)).find(c => c.name === 'tessaly_ui');
  if (!cookie) throw new Error('the entry set no cookie');
  const ids = await page.evaluate(w => {
    const win = document.querySelector(w);
    return { window: Number(win.id.replace('window-', '')), view: Number(win.querySelector('[data-name="add"]').dataset.id) };
  }, LIST);
  const click = JSON.stringify({ type: 'click', window: ids.window, view: ids.view });
  const own = `tessaly_ui=${cookie.value}`;
  const json = { 'Content-Type': 'application/json' };
  const refused = [
    ['another origin with the cookie', 'POST', '/event', { ...json, Cookie: own, Origin: 'http://attacker.example' }],
    ['another site, fetched', 'POST', '/event', { ...json, Cookie: own, 'Sec-Fetch-Site': 'cross-site' }],
    ['no cookie', 'POST', '/event', { ...json, Origin: entry.origin }],
    ['a guessed token', 'POST', '/event', { ...json, Cookie: 'tessaly_ui=' + '0'.repeat(cookie.value.length) }],
    ['a rebinding host', 'POST', '/event', { ...json, Cookie: own, Host: 'attacker.example:' + entry.port }],
    ['the model for another origin', 'GET', '/snapshot', { Cookie: own, Origin: 'http://attacker.example' }],
    ['an entry without the token', 'GET', '/?t=', {}],
  ];
  for (const [what, method, path, headers] of refused) {
    const status = await request(method, path, headers, method === 'POST' ? click : '');
    if (status !== 403) throw new Error(what + ': answered ' + status);
  }
  // The same click sent as the page sends it opens the set-up dialog: the refused ones were well formed.
  const before = await snapshotText(page);
  if (before.includes('"Add storage"')) throw new Error('a refused request opened the set-up dialog');
  if ((await request('POST', '/event', { ...json, Cookie: own, Origin: entry.origin }, click)) !== 204)
    throw new Error('the page\'s own event was refused');
  await page.locator(SETUP).waitFor();
  await page.locator(SETUP + ' [data-name="cancel"]').click();
  await page.locator(SETUP).waitFor({ state: 'detached' });
  log('foreign requests refused');

  // The second storage, with a password; the tab is closed while the dialog runs.
  const second = await setUpToNewStorage(page, locked, screenshot);
  // The box is drawn by the program: the click is done once the drawn box is ticked and the password
  // fields are enabled.
  await askForAPassword(page, second);
  await page.close();
  const again = await context.newPage();
  again.on('dialog', d => { dialogs.push(d.message()); d.dismiss(); });
  await again.goto(process.env.ENTRY);
  const shown = again.locator(SETUP);
  await shown.locator('[data-name="encryptionPassword"]').waitFor();
  await screenshot(again, 'dialog-again');
  await typePassword(again, shown, password);
  if ((await snapshotText(again)).includes(password)) throw new Error('the typed password came back from the program');
  await screenshot(again, 'password');
  await shown.locator('[data-name="ok"]').click();
  await shown.waitFor({ state: 'detached', timeout: 60000 });
  await waitForAvailable(again, locked, 2);
  const rows = await rowsOf(again);
  if (rows.filter(r => r.includes(locked)).length !== 1) throw new Error('the storage is listed ' + JSON.stringify(rows));
  await noMarkup(again, 'storage list');
  if ((await snapshotText(again)).includes(password)) throw new Error('the password reached the page');
  await screenshot(again, 'storages');
  log('storage with a password added: ' + JSON.stringify(rows));

  await again.locator(LIST + ' .closebox').click();
  await again.locator(LIST).waitFor({ state: 'detached' });

  // "Back Up Now" for the job, which has no storage yet: its options ask for one first; the first
  // storage chosen, the backup runs and its end shows on the list's pane.
  await again.locator('#menubar').getByText('Backup', { exact: true }).click();
  await again.getByText('Back Up Now', { exact: true }).click();
  const options = again.locator('.window[data-title^="Options - "]');
  await options.getByText('Please choose the storage this backup writes to.').waitFor();
  await options.locator('.row', { hasText: plain }).click();
  await screenshot(again, 'choose-storage');
  await options.locator('[data-name="ok"]').click();
  await options.waitFor({ state: 'detached' });
  await again.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s => {
    const view = name => s.views.find(v => v.name === name);
    return view('stopButton').hidden && [1, 2, 3].some(i => (view('activityLine' + i).text || '').startsWith('Last backup time:'));
  }), null, { timeout: 60000 });
  await noMarkup(again, 'main window');
  await screenshot(again, 'backed-up');
  log('backed up to the chosen storage');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
