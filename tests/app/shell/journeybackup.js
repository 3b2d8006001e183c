// A new user's first backup, its versions, a restore and the options, in the real application driven
// in Debian's Chromium, a screenshot at each step: a local storage with a password set up through the
// storage list; the Documents folder ticked in the file browser (its rule saved at once); "Back Up
// Now", the storage chosen, and the run followed live: log lines appended, the progress text and the
// menu-bar corner item changing while it runs; the version chosen in the history pop-up and its tree
// opened; a folder ticked off in that version and "Restore…" through the restore window into an
// empty folder; then "Options…": the period, a retention rule and the threads changed, and the next backup's
// time the last one's plus the new period.
// Environment: as runPlaywrightScript gives it, ENTRY (the entry address), SHOTS (the screenshot
// folder), STORAGE (the storage folder), PASSWORD (its password), DOCUMENTS (the folder ticked),
// SETTINGS (the job list's file), TARGET (the empty folder restored into).
'use strict';

const fs = require('fs');
const path = require('path');
const { log, openPage } = require('../../support/pagesession.js');
const { LIST, screenshots, snapshotText, setUpToNewStorage, waitForAvailable, openStorageList, askForAPassword,
        typePassword } = require('./journeysteps.js');

const MAIN = '.window[data-title="Tessaly"]';
const TREE = MAIN + ' [data-name="fileTree"]';
const screenshot = screenshots('backup');
// A look at the model has a bound of its own: page.evaluate has none, and a request left unanswered
// would hold the journey until its program is killed, with nothing said.
const model = page => page.evaluate(() => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.json()));

// The tree's rows as "level:name" (the name cell is the second).
const treeRows = page => page.evaluate(selector => {
  const e = document.querySelector(selector);
  return e ? Array.from(e.querySelectorAll('.row')).map(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent) : [];
}, TREE);
async function waitForRow(page, name) {
  await page.waitForFunction(([selector, n]) => {
    const e = document.querySelector(selector);
    return e && Array.from(e.querySelectorAll('.row')).some(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent === n);
  }, [TREE, name], { timeout: 60000 });
  return page.locator(TREE + ' .row').nth((await treeRows(page)).indexOf(name));
}
// Waits until the named row's box is drawn ticked.
async function waitForTicked(page, name) {
  await page.waitForFunction(([selector, n]) => {
    const e = document.querySelector(selector);
    const row = e && Array.from(e.querySelectorAll('.row')).find(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent === n);
    const box = row && row.querySelector('input[type="checkbox"]');
    return box && box.checked;
  }, [TREE, name]);
}
async function menu(page, title, item) {
  await page.locator('#menubar').getByText(title, { exact: true }).click();
  await page.locator('#menubar .dropdown').getByText(item, { exact: true }).click();
}
const settingsHold = text => fs.existsSync(process.env.SETTINGS) && fs.readFileSync(process.env.SETTINGS).includes(Buffer.from(text));

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.waitForSelector(MAIN + ' [data-name="jobsView"] .row');

  // A storage with a password.
  await openStorageList(page);
  const dialog = await setUpToNewStorage(page, process.env.STORAGE, screenshot);
  await askForAPassword(page, dialog);
  await typePassword(page, dialog, process.env.PASSWORD);
  await screenshot(page, 'password');
  await dialog.locator('[data-name="ok"]').click();
  await dialog.waitFor({ state: 'detached', timeout: 60000 });
  await waitForAvailable(page, process.env.STORAGE, 1);
  await screenshot(page, 'storage');
  await page.locator(LIST + ' .closebox').click();
  await page.locator(LIST).waitFor({ state: 'detached' });
  log('storage with a password added');

  // Documents ticked by a click on its box: drawn ticked, its rule saved at once.
  const documents = await waitForRow(page, 'Documents');
  await documents.locator('input[type="checkbox"]').click();
  await waitForTicked(page, 'Documents');
  for (const deadline = Date.now() + 60000; !settingsHold(process.env.DOCUMENTS);) {
    if (Date.now() > deadline) throw new Error('jobs.settings has no rule for ' + process.env.DOCUMENTS);
    await page.waitForTimeout(100);
  }
  await screenshot(page, 'ticked');
  log('Documents ticked, rule saved');

  // Every model the program sends from here on: what moved while the backup ran.
  await page.evaluate(() => {
    window.seen = { log: [], progress: new Set(), corner: new Set(), started: 0, ended: 0 };
    const stream = new EventSource('/events');
    stream.onmessage = e => {
      const m = JSON.parse(e.data);
      for (const v of m.views || []) {
        if (v.name === 'logText' && v.append !== undefined) window.seen.log.push(v.append);
        if (v.name === 'operationProgress' && !v.hidden && v.text) window.seen.progress.add(v.text);
      }
      if (m.statusItem && m.statusItem.menu) {
        const menu = JSON.stringify(m.statusItem.menu);
        window.seen.corner.add(menu);
        // When the run began and ended as the corner item told it.
        if (menu.includes('Stop backups') && !window.seen.started) window.seen.started = performance.now();
        if (menu.includes('Start backups') && window.seen.started && !window.seen.ended) window.seen.ended = performance.now();
      }
    };
  });
  await page.locator(MAIN + ' .toolbar button', { hasText: 'Show log' }).click();
  await page.locator('.drawer').waitFor();

  // "Back Up Now": the job has no storage yet, so its options ask for one first.
  await menu(page, 'Backup', 'Back Up Now');
  const options = page.locator('.window[data-title^="Options - "]');
  await options.getByText('Please choose the storage this backup writes to.').waitFor();
  await options.locator('.row', { hasText: process.env.STORAGE }).click();
  await options.locator('[data-name="ok"]').click();
  await options.waitFor({ state: 'detached' });
  // While it runs: the stop button, a progress line, and the corner item's menu in its working state.
  // The run may be over before a look at the model could see it running: the stream above saw every
  // model, and a run that started shows either way.
  const ended = () => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.json()).then(s => {
    const view = name => s.views.find(v => v.name === name);
    return view('stopButton').hidden && (view('historyPopUp').items || []).length >= 2 &&
      [1, 2, 3].some(i => (view('activityLine' + i).text || '').startsWith('Last backup time:'));
  });
  await page.waitForFunction(`window.seen.started > 0 || (${ended})()`, null, { timeout: 120000 });
  await screenshot(page, 'running');
  await page.waitForFunction(ended, null, { timeout: 120000 });
  await page.waitForFunction(() => document.querySelector('.drawer textarea').value.includes('=== Backup finished'));
  const logText = await page.locator('.drawer textarea').inputValue();
  if (!logText.includes('=== Backup finished ===')) throw new Error('the backup did not end well: ' + logText.slice(-600));
  const seen = await page.evaluate(() => ({ log: window.seen.log, progress: [...window.seen.progress], corner: [...window.seen.corner],
                                             lasted: (window.seen.ended || performance.now()) - window.seen.started }));
  if (!seen.log.length) throw new Error('no log line came while the backup ran');
  // The window refreshes its progress 0.4 s after a report: a run over well before that may show none.
  if (!seen.progress.length && seen.lasted > 1500) throw new Error(`no progress text came while the backup ran (${seen.lasted} ms)`);
  if (seen.corner.length < 2) throw new Error('the corner item did not change: ' + JSON.stringify(seen.corner));
  await page.waitForFunction(() => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.json()).then(s =>
    s.statusItem && JSON.stringify(s.statusItem.menu).includes('Start backups')));
  await screenshot(page, 'backed-up');
  log(`backed up: ${seen.log.length} log appends, progress ${JSON.stringify(seen.progress.slice(0, 3))}, ` +
      `${seen.corner.length} corner menus`);

  // The version in the history pop-up: the tree is that version's; Documents opened in it.
  const popup = page.locator(MAIN + ' [data-name="historyPopUp"]');
  await popup.selectOption({ index: 1 });
  await page.waitForFunction(() => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.json()).then(s =>
    s.views.find(v => v.name === 'historyPopUp').selected === 1));
  // The version's tree holds the stored paths whole: the home folder's own row comes before Documents.
  await waitForRow(page, path.basename(path.dirname(process.env.DOCUMENTS)));
  const stored = await waitForRow(page, 'Documents');
  await stored.locator('.disclosure').click();
  await waitForRow(page, 'report.txt');
  await screenshot(page, 'version');
  log('version shown: ' + JSON.stringify(await treeRows(page)));

  // In the version nothing is ticked yet: Documents ticked for the restore, then "notes" ticked off
  // leaves it out. The pop-up still names the version the tree shows.
  await (await waitForRow(page, 'Documents')).locator('input[type="checkbox"]').click();
  await waitForTicked(page, 'Documents');
  await waitForTicked(page, 'notes');
  await (await waitForRow(page, 'notes')).locator('input[type="checkbox"]').click();
  await page.waitForFunction(([selector, n]) => {
    const e = document.querySelector(selector);
    const row = e && Array.from(e.querySelectorAll('.row')).find(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent === n);
    const box = row && row.querySelector('input[type="checkbox"]');
    return box && !box.checked;
  }, [TREE, 'notes']);
  if ((await model(page)).views.find(v => v.name === 'historyPopUp').selected !== 1)
    throw new Error('the version pop-up left the version the tree shows');
  await menu(page, 'Backup', 'Restore…');
  const restore = page.locator('.window[data-title="Restore"]');
  await restore.locator('[data-name="address"]').fill(process.env.TARGET);
  await page.waitForFunction(t => {
    const e = document.querySelector('.window[data-title="Restore"] [data-name="address"]');
    return e && e.value === t;
  }, process.env.TARGET);
  await screenshot(page, 'restore-window');
  await restore.locator('[data-name="ok"]').click();
  await restore.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelector('.drawer textarea').value.includes('=== Restore finished'),
                             null, { timeout: 120000 });
  const restoreLog = await page.locator('.drawer textarea').inputValue();
  if (!restoreLog.includes('=== Restore finished ===')) throw new Error('the restore did not end well: ' + restoreLog.slice(-600));
  await screenshot(page, 'restored');
  log('restored into ' + process.env.TARGET);

  // Back to the present; "Options…": every 5 hours, versions thinned after 10 days, 3 threads.
  await popup.selectOption({ index: 0 });
  await menu(page, 'Backup', 'Options…');
  const changed = page.locator('.window[data-title^="Options - "]');
  await changed.locator('.toolbar button', { hasText: 'Schedule' }).click();
  const enable = changed.locator('[data-name="scheduleEnable"] input');
  if (!(await enable.isChecked())) await enable.click();
  await page.waitForFunction(() => {
    const e = document.querySelector('.window[data-title^="Options - "] [data-name="period"]');
    return e && !e.disabled;
  });
  await changed.locator('[data-name="period"]').fill('5');
  await changed.locator('.toolbar button', { hasText: 'Verification' }).click();
  const anything = changed.locator('[data-name="deleteAnything"] input');
  if (!(await anything.isChecked())) await anything.click();
  await page.waitForFunction(() => {
    const e = document.querySelector('.window[data-title^="Options - "] [data-name="dailyAfterDays"] input');
    return e && !e.disabled;
  });
  const daily = changed.locator('[data-name="dailyAfterDays"] input');
  if (!(await daily.isChecked())) await daily.click();
  await page.waitForFunction(() => {
    const e = document.querySelector('.window[data-title^="Options - "] [data-name="dailyAfterDaysNumber"]');
    return e && !e.disabled;
  });
  await changed.locator('[data-name="dailyAfterDaysNumber"]').fill('10');
  await screenshot(page, 'retention');
  await changed.locator('.toolbar button', { hasText: 'Advanced' }).click();
  await changed.locator('[data-name="threads"]').fill('3');
  await screenshot(page, 'threads');
  await changed.locator('[data-name="ok"]').click();
  await changed.waitFor({ state: 'detached' });
  // The scheduler's next pass is the last backup's time plus the new period.
  const activity = () => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.json()).then(s => {
    const texts = [1, 2, 3, 4].map(i => s.views.find(v => v.name === 'activityLine' + i).text || '');
    const when = prefix => {
      const t = texts.find(line => line.startsWith(prefix));
      return t ? Date.parse(t.slice(prefix.length).replace(/^(\d+) (\w+) (\d+) /, '$2 $1, $3 ')) : NaN;
    };
    return { texts, hours: (when('Next backup time: ') - when('Last backup time: ')) / 3600000 };
  });
  try {
    await page.waitForFunction(`(${activity})().then(r => r.hours === 5)`);
  } catch (e) {
    throw new Error('the next backup is not 5 hours after the last: ' + JSON.stringify(await page.evaluate(activity)));
  }
  const lines = (await page.evaluate(activity)).texts;
  await screenshot(page, 'next-backup');
  log('options saved: ' + JSON.stringify(lines));

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  const finalModel = await snapshotText(page);
  if (finalModel.includes(process.env.PASSWORD)) throw new Error('the password reached the page');
  // With no desktop to show the restored folder in, the finished restore reported no failure.
  if (finalModel.includes('cannot open')) throw new Error('the restore ended on "cannot open"');
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
