// Runs of the real application seen through its page in Debian's Chromium, when things go wrong around
// them. SCENARIO chooses one:
//   server  the job tessaly-run-server wrote backs up to its server at the start; a file named with
//           markup added, "Backup > Back Up Now" makes the next version; both show on the page.
//   closed  the browser is closed while a backup runs; the run ends without any page, and the page
//           opened again in a new browser shows its result.
//   killed  the application is killed (SIGKILL) while a backup runs; the old page asks for the new
//           address, which the test's next start printed; the old token is refused there; the page
//           opened on the new address backs up again.
//   tabs    two tabs on one start: one clicks "Back Up Now" and both draw the run and its end; every
//           connection of the browser to the program is cut mid-run and the streams reconnect on
//           their own.
//   reload  the whole version restored through the page into TARGET while the storage server
//           (SERVER_PID and its processes) is held stopped; the page reloaded meanwhile draws the
//           restore running, then, the server going on, its end.
// Before a backup is started from the page, BULK is written into the job's source (gen-tree.py), so
// that the run lasts long enough to act during it. A screenshot at each step.
// Environment: as runPlaywrightScript gives it, ENTRY (the entry address), SHOTS (the screenshot
// folder), SCENARIO, SOURCE (the job's source folder), GEN_TREE (bench/backup/gen-tree.py), SCALE (its
// scale for BULK), LOGS (the application's run-log folder); for "killed" APP_PID (the program to kill)
// and SYNC (a folder: the test writes "address" there once the next start printed it); for "reload"
// TARGET and SERVER_PID.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const { execFileSync } = require('child_process');
const { log, openPage } = require('../../support/pagesession.js');

const MAIN = '.window[data-title="Tessaly"]';
const scenario = process.env.SCENARIO;
let shot = 0;
const screenshot = (page, name) =>
  page.screenshot({ path: `${process.env.SHOTS}/journeyruns-${scenario}-${String(++shot).padStart(2, '0')}-${name}.png` });

// What the main window draws of the selected job, read from the page itself (not from the program):
// its visible activity lines, the versions its history pop-up lists ("Present time" and one per
// generation), and whether the page asks for a new address.
async function drawn(page) {
  return page.evaluate(w => {
    const win = document.querySelector(w);
    const lines = win ? Array.from(win.querySelectorAll('[data-name^="activityLine"]'))
      .filter(e => e.offsetParent !== null).map(e => e.textContent) : [];
    const popUp = win && win.querySelector('[data-name="historyPopUp"] select, select[data-name="historyPopUp"]');
    return { lines, versions: popUp ? popUp.options.length : 0, restart: !!document.getElementById('restart') };
  }, MAIN);
}
const running = d => d.lines.some(t => t.startsWith('Speed:'));
const idle = d => !running(d) && d.lines.some(t => t.startsWith('Last backup time:'));

// Waits until the page draws the job idle with at least `versions` entries in its history pop-up.
async function waitForIdle(page, versions, timeout = 120000) {
  const until = Date.now() + timeout;
  for (;;) {
    const d = await drawn(page);
    if (idle(d) && d.versions >= versions) return d;
    if (Date.now() > until) throw new Error('the page never drew the job idle with ' + versions + ' versions: ' + JSON.stringify(d));
    await page.waitForTimeout(100);
  }
}
// Whether the page draws a run going (its speed line, its progress bar and its stop button), or the
// job idle with at least `versions` entries in its history pop-up (the run already over); null while
// neither.
function runDrawn([w, versions]) {
  const shown = name => Array.from(document.querySelectorAll(w + ` [data-name="${name}"]`)).filter(e => e.offsetParent !== null);
  const lines = shown('activityLine1').concat(shown('activityLine2')).map(e => e.textContent);
  if (lines.some(t => t.startsWith('Speed:')) && shown('progressIndicator').length > 0 && shown('stopButton').length > 0)
    return 'running';
  const popUp = document.querySelector(w + ' [data-name="historyPopUp"] select, ' + w + ' select[data-name="historyPopUp"]');
  const idle = Array.from(document.querySelectorAll(w + ' [data-name^="activityLine"]'))
    .some(e => e.offsetParent !== null && e.textContent.startsWith('Last backup time:'));
  return idle && popUp && popUp.options.length >= versions ? 'ended' : null;
}
// Adds more to back up, clicks "Backup > Back Up Now" in the first of `pages` and waits until every
// page draws the run going. A run that ended before every page drew it (a faster machine) is
// followed by another with twice as much to back up, a few times at most. `versions` is what the
// history pop-up lists before; the count after the runs started here is returned (the last run
// counted as if it ends with a version). On a loaded two-core machine the run's estimate alone can
// take most of a minute before the speed shows.
async function backUpWhileDrawn(pages, versions, onEnded = async () => {}, times = 1) {
  for (let attempt = 0; ; ++attempt) {
    addBulk(times * 2 ** attempt);
    await backUpNow(pages[0]);
    ++versions;
    const seen = [];
    for (const p of pages) {
      const handle = await p.waitForFunction(runDrawn, [MAIN, versions], { timeout: 120000 });
      seen.push(await handle.jsonValue());
      if (seen[seen.length - 1] === 'ended') break;
    }
    if (seen.every(s => s === 'running')) return versions;
    if (attempt === 3) throw new Error('every run ended before the pages drew it running');
    log('the run ended before every page drew it; again with more to back up');
    for (const p of pages) await waitForIdle(p, versions);
    await onEnded();
  }
}

// The count of a text in the run logs the application wrote.
function inLogs(text) {
  let count = 0;
  for (const name of fs.existsSync(process.env.LOGS) ? fs.readdirSync(process.env.LOGS) : []) {
    const body = fs.readFileSync(path.join(process.env.LOGS, name), 'latin1');
    count += body.split(text).length - 1;
  }
  return count;
}
async function waitForLogs(text, count, timeout = 120000) {
  const until = Date.now() + timeout;
  while (inLogs(text) < count) {
    if (Date.now() > until) throw new Error('the run logs never held ' + count + ' × ' + JSON.stringify(text));
    await new Promise(r => setTimeout(r, 100));
  }
}

// More to back up: a generated tree of `times` the scale in a new folder of the source, so that the
// next run takes a while. Each call of the script's life makes a folder of its own.
let bulks = 0;
function addBulk(times = 1) {
  const scale = String(Number(process.env.SCALE) * times);
  execFileSync('python3', [process.env.GEN_TREE, '--scale', scale, path.join(process.env.SOURCE, 'bulk' + bulks++)]);
}
async function backUpNow(page) {
  await page.locator('#menubar').getByText('Backup', { exact: true }).click();
  await page.getByText('Back Up Now', { exact: true }).click();
}

// One raw request; the status, or the error's code when nobody answered.
function request(url, pathName, headers) {
  return new Promise(resolve => {
    const r = http.request({ host: '127.0.0.1', port: url.port, method: 'GET', path: pathName, headers }, res => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    r.on('error', e => resolve(e.code));
    r.end();
  });
}

async function openMain(page, entry) {
  await page.goto(entry);
  await page.waitForSelector(MAIN + ' [data-name="jobsView"] .row');
}

async function server() {
  const { context, page, dialogs } = await openPage();
  await openMain(page, process.env.ENTRY);
  // The start's own backup (the job is due at once) to the server.
  await waitForIdle(page, 2);
  await screenshot(page, 'first-backup');
  fs.writeFileSync(path.join(process.env.SOURCE, "<b>added & 'more'.txt"), 'added after the first backup\n');
  await backUpNow(page);
  const after = await waitForIdle(page, 3);
  const markup = await page.evaluate(() => document.querySelectorAll('#screen b').length);
  if (markup) throw new Error('a name became markup');
  await screenshot(page, 'second-backup');
  log('backed up twice: ' + JSON.stringify(after));
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

async function closed() {
  const FINISHED = '=== Backup finished ===';
  let { context, page } = await openPage();
  await openMain(page, process.env.ENTRY);
  await waitForIdle(page, 2);
  // The start's own backup has written its last line before the lines are counted.
  await waitForLogs(FINISHED, 1);
  // The browser must close while the run goes on: a run that ended first (a faster machine) is
  // followed by another with more to back up, a few times at most.
  let versions = 2, finished = 0;
  for (let attempt = 0; ; ++attempt) {
    finished = inLogs(FINISHED);
    versions = await backUpWhileDrawn([page], versions, async () => { finished = inLogs(FINISHED); }, 2 ** attempt);
    await screenshot(page, 'running');
    await context.close();
    log('browser closed during the run');
    if (inLogs(FINISHED) === finished) break;
    if (attempt === 3) throw new Error('every run ended before the browser closed');
    log('the run had ended before the browser closed; again with more to back up');
    ({ context, page } = await openPage());
    await openMain(page, process.env.ENTRY);
    await waitForIdle(page, versions);
  }
  // No page is open now: the run ends all the same.
  await waitForLogs(FINISHED, finished + 1);
  log('the run ended without a page');
  ({ context, page } = await openPage());
  await openMain(page, process.env.ENTRY);
  const shown = await waitForIdle(page, versions);
  await screenshot(page, 'reopened');
  log('the page opened again shows ' + JSON.stringify(shown));
  await context.close();
}

async function killed() {
  const { context, page } = await openPage();
  await openMain(page, process.env.ENTRY);
  await waitForIdle(page, 2);
  let started = inLogs('=== Backup started');
  const versions = await backUpWhileDrawn([page], 2, async () => { started = inLogs('=== Backup started'); }) - 1;
  // Killed in the backup's storing pass, not in its estimate.
  await waitForLogs('=== Backup started', started + 1);
  await screenshot(page, 'running');
  process.kill(Number(process.env.APP_PID), 'SIGKILL');
  log('application killed during the backup');
  const old = new URL(process.env.ENTRY);
  await page.locator('#restart').waitFor();
  await screenshot(page, 'asks-new-address');
  if (await request(old, '/snapshot', {}) !== 'ECONNREFUSED') throw new Error('the old address still answers');

  // The test's next start prints its address; the old token is no key to it.
  const file = path.join(process.env.SYNC, 'address');
  const until = Date.now() + 120000;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error('the next start printed no address');
    await new Promise(r => setTimeout(r, 100));
  }
  const next = new URL(fs.readFileSync(file, 'utf8').trim());
  const oldToken = old.searchParams.get('t');
  if (next.searchParams.get('t') === oldToken || next.port === old.port) throw new Error('the next start reuses the address');
  const cookie = (await context.cookies(old.origin)).find(c => c.name === 'tessaly_ui');
  for (const [what, pathName, headers] of [['the old token', '/?t=' + oldToken, {}],
                                            ['the old cookie', '/snapshot', { Cookie: 'tessaly_ui=' + (cookie ? cookie.value : oldToken) }]]) {
    const status = await request(next, pathName, headers);
    if (status !== 403) throw new Error(what + ' at the new address: answered ' + status);
  }
  await page.fill('#restartAddress', next.href);
  await page.click('#restart button');
  await page.waitForSelector(MAIN + ' [data-name="jobsView"] .row');
  // The killed run made no version; the next backup makes it.
  const before = await waitForIdle(page, versions);
  if (before.versions !== versions) throw new Error('the killed run left a version: ' + JSON.stringify(before));
  await screenshot(page, 'new-address');
  await backUpNow(page);
  const after = await waitForIdle(page, 3);
  await screenshot(page, 'backed-up-again');
  log('backed up after the kill: ' + JSON.stringify(after));
  await context.close();
}

async function tabs() {
  const { context, page } = await openPage();
  await openMain(page, process.env.ENTRY);
  const other = await context.newPage();
  await openMain(other, process.env.ENTRY);
  await waitForIdle(page, 2);
  await waitForIdle(other, 2);
  // Every change of the connection note is kept, so a drop and the reconnection show even when quick.
  for (const p of [page, other]) {
    await p.evaluate(() => {
      window.connectionNotes = [];
      new MutationObserver(() => window.connectionNotes.push(document.getElementById('connection').textContent))
        .observe(document.getElementById('connection'), { childList: true, characterData: true, subtree: true });
    });
  }
  const versions = await backUpWhileDrawn([page, other], 2);
  await screenshot(other, 'other-tab-running');
  // Both tabs' streams (and any request under way) cut by the system while the run goes on.
  const port = new URL(process.env.ENTRY).port;
  const cut = execFileSync('ss', ['-K', 'dst', '127.0.0.1', 'dport', '=', ':' + port], { encoding: 'utf8' });
  const cutCount = cut.trim().split('\n').length - 1;
  log('connections cut: ' + cutCount);
  if (cutCount < 2) throw new Error('the system cut fewer connections than the two streams: ' + cut);
  // Each tab notes the drop and, once its stream is back (the browser retries after a few seconds),
  // "live" again; the run may end before or after that.
  for (const p of [page, other]) {
    try {
      await p.waitForFunction(() => {
        const notes = window.connectionNotes;
        return notes.includes('reconnecting…') && notes[notes.length - 1] === 'live';
      }, null, { timeout: 60000 });
    } catch (e) {
      throw new Error('the stream did not drop and come back: ' + JSON.stringify(await p.evaluate(() => window.connectionNotes)));
    }
  }
  const [one, two] = [await waitForIdle(page, versions), await waitForIdle(other, versions)];
  if (JSON.stringify(one) !== JSON.stringify(two)) throw new Error('the tabs differ: ' + JSON.stringify([one, two]));
  for (const p of [page, other]) {
    if ((await drawn(p)).restart) throw new Error('a live program was taken for gone');
  }
  await screenshot(page, 'clicked-tab-ended');
  await screenshot(other, 'other-tab-ended');
  log('both tabs drew the end: ' + JSON.stringify(one));
  await context.close();
}

// Opens the menu-bar title and chooses the item.
async function choose(page, title, item) {
  await page.locator('#menubar').getByText(title, { exact: true }).click();
  await page.locator('#menubar .dropdown').getByText(item, { exact: true }).click();
}
// The last lines of the run logs, for a failure to say what the runs did.
function logsEnd() {
  if (!fs.existsSync(process.env.LOGS)) return [];
  const all = fs.readdirSync(process.env.LOGS).map(n => fs.readFileSync(path.join(process.env.LOGS, n), 'latin1')).join('\n');
  return all.split('\n').filter(Boolean).slice(-12);
}
// Waits until the page draws a restore going: its "Preparing to restore" or "Restored" line.
async function waitForRestoring(page, what) {
  try {
    await page.waitForFunction(w => Array.from(document.querySelectorAll(w + ' [data-name^="activityLine"]'))
      .some(e => e.offsetParent !== null && /^(Preparing to restore|Restored):/.test(e.textContent)), MAIN, { timeout: 60000 });
  } catch (e) {
    throw new Error(what + ' drew no restore running: ' + JSON.stringify(await drawn(page)) + '; the run logs end: ' +
                    JSON.stringify(logsEnd()));
  }
}
// Stops (SIGSTOP) or continues (SIGCONT) the storage server: SERVER_PID and every process below it.
function signalServer(signal) {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* ended meanwhile */ }
  }
  const tree = [Number(process.env.SERVER_PID)];
  for (let i = 0; i < tree.length; ++i)
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  for (const pid of tree) {
    try { process.kill(pid, signal); } catch (e) { /* ended meanwhile */ }
  }
  return tree.length;
}

// The page reloaded in the middle of a restore. The storage server is held stopped from before the
// restore starts until the reloaded page has drawn it, so the reload falls within the restore on any
// machine; then the server goes on, and the reloaded page draws the restore's end.
async function reload() {
  const FINISHED = '=== Restore finished';
  const { context, page, dialogs } = await openPage();
  await openMain(page, process.env.ENTRY);
  await waitForIdle(page, 2);
  // The version in the history pop-up, nothing ticked in it: the whole version, into an empty folder.
  await page.locator(MAIN + ' [data-name="historyPopUp"]').selectOption({ index: 1 });
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s =>
    s.views.find(v => v.name === 'historyPopUp').selected === 1));
  await choose(page, 'Backup', 'Restore…');
  const restore = page.locator('.window[data-title="Restore"]');
  await restore.locator('[data-name="address"]').fill(process.env.TARGET);
  await page.waitForFunction(t => {
    const e = document.querySelector('.window[data-title="Restore"] [data-name="address"]');
    return e && e.value === t;
  }, process.env.TARGET);
  log('server processes stopped: ' + signalServer('SIGSTOP'));
  try {
    await restore.locator('[data-name="ok"]').click();
    await restore.waitFor({ state: 'detached' });
    await waitForRestoring(page, 'the page');
    await screenshot(page, 'restoring');
    await page.reload();
    await page.waitForSelector(MAIN + ' [data-name="jobsView"] .row');
    await waitForRestoring(page, 'the reloaded page');
    if (inLogs(FINISHED)) throw new Error('the restore ended while its server was stopped: ' + JSON.stringify(logsEnd()));
    await screenshot(page, 'reloaded-restoring');
    log('the reloaded page draws the restore running');
  } finally {
    signalServer('SIGCONT');
  }

  // Its end, drawn by the reloaded page: the job idle again, no restore line, no stop button.
  await waitForLogs(FINISHED, 1);
  try {
    await page.waitForFunction(w => {
      const shown = s => Array.from(document.querySelectorAll(w + ' ' + s)).filter(e => e.offsetParent !== null);
      return !shown('[data-name^="activityLine"]').some(e => /^(Preparing to restore|Restored|Speed):/.test(e.textContent)) &&
        shown('[data-name="stopButton"]').length === 0;
    }, MAIN, { timeout: 60000 });
  } catch (e) {
    throw new Error('the reloaded page did not draw the restore\'s end: ' + JSON.stringify(await drawn(page)));
  }
  const ended = await drawn(page);
  await screenshot(page, 'restore-ended');
  if (ended.restart) throw new Error('the reloaded page took the program for gone');
  if (!inLogs('=== Restore finished ===')) throw new Error('the restore did not end well: ' + JSON.stringify(logsEnd()));
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  log('restore ended: ' + JSON.stringify(ended));
  await context.close();
}

const scenarios = { server, closed, killed, tabs, reload };
(scenarios[scenario] || (() => Promise.reject(new Error('no scenario ' + scenario))))()
  .then(() => { log('done'); process.exit(0); }, e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
