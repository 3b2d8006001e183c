// One measured backup of the windowed Tessaly (bench/backup/page-bench.sh): the start's own backup of
// the small first source is let end, then BULK (a folder beside the source) is moved into the source and
// "Backup > Back Up Now" is clicked through the program's page protocol by a plain HTTP client (no page),
// and the run is timed until its log says it finished. MODE=page opens the page in headless Chromium
// first and keeps it following every update meanwhile; MODE=none opens nothing.
// Prints one line of JSON: wall seconds, the program's CPU seconds (user and system, from /proc), and
// the bytes the page received meanwhile (every response to it, the event stream included; 0 without a
// page).
// Environment: ENTRY (the entry address), APP_PID, LOGS (the run-log folder), SOURCE, BULK, MODE; for
// the page TESSALY_CHROMIUM and TESSALY_PROFILE.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const entry = new URL(process.env.ENTRY);

function inLogs(text) {
  let count = 0;
  for (const name of fs.existsSync(process.env.LOGS) ? fs.readdirSync(process.env.LOGS) : [])
    count += fs.readFileSync(path.join(process.env.LOGS, name), 'latin1').split(text).length - 1;
  return count;
}
const pause = ms => new Promise(r => setTimeout(r, ms));
async function waitFor(condition, what, seconds = 600) {
  const until = Date.now() + seconds * 1000;
  while (!condition()) {
    if (Date.now() > until) throw new Error('no ' + what + ' within ' + seconds + ' s');
    await pause(20);
  }
}
// The program's CPU seconds so far (utime + stime of /proc/<pid>/stat, every thread).
function cpuSeconds() {
  const stat = fs.readFileSync(`/proc/${process.env.APP_PID}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function request(method, pathName, headers, body) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port: entry.port, method, path: pathName, headers }, res => {
      const chunks = [];
      res.on('data', c => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    r.on('error', reject);
    r.end(body || '');
  });
}
// The page protocol's click on the menu item of that title, as the page sends it.
async function clickMenuItem(title) {
  const answer = await request('GET', entry.pathname + entry.search, {});
  const cookie = (answer.headers['set-cookie'] || [])[0].split(';')[0];
  const model = JSON.parse((await request('GET', '/snapshot', { Cookie: cookie })).body);
  const find = items => {
    for (const item of items || []) {
      if (item.title === title) return item;
      const inner = item.submenu && find(item.submenu.items);
      if (inner) return inner;
    }
    return null;
  };
  const item = find(model.menu.items);
  if (!item) throw new Error('no menu item ' + title);
  const sent = await request('POST', '/event', { Cookie: cookie, Origin: entry.origin, 'Content-Type': 'application/json' },
    JSON.stringify({ type: 'click', window: 0, view: item.id, value: 0 }));
  if (sent.status !== 204) throw new Error('the click was refused: ' + sent.status);
}

async function main() {
  let context = null, received = 0;
  if (process.env.MODE === 'page') {
    const { chromium } = require('playwright-core');
    context = await chromium.launchPersistentContext(process.env.TESSALY_PROFILE, {
      executablePath: process.env.TESSALY_CHROMIUM, headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
      viewport: { width: 1280, height: 830 },
    });
    const page = context.pages()[0] || await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    cdp.on('Network.dataReceived', e => { received += e.encodedDataLength || e.dataLength; });
    await page.goto(process.env.ENTRY);
    await page.waitForSelector('.window[data-title="Tessaly"] [data-name="jobsView"] .row');
  }
  // The start's own backup of the small first source, and the verification after it, ended.
  await waitFor(() => inLogs('=== Backup finished ===') >= 1 && inLogs('=== Verify started') === inLogs('=== Verify finished'),
    'first backup');
  const finished = inLogs('=== Backup finished ===');
  fs.renameSync(process.env.BULK, path.join(process.env.SOURCE, 'bulk'));
  const cpu0 = cpuSeconds(), bytes0 = received, t0 = process.hrtime.bigint();
  await clickMenuItem('Back Up Now');
  await waitFor(() => inLogs('=== Backup finished ===') > finished || inLogs('=== Backup error') > 0, 'measured backup');
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = cpuSeconds() - cpu0, bytes = received - bytes0;
  if (inLogs('=== Backup error')) throw new Error('the backup failed (' + process.env.LOGS + ')');
  process.stdout.write(JSON.stringify({ mode: process.env.MODE, wall, cpu, bytes }) + '\n');
  if (context) await context.close();
}

main().then(() => process.exit(0), e => { process.stderr.write('page-bench: ' + (e && e.stack || e) + '\n'); process.exit(1); });
