// The page rides out a connection of its stream cut while the program, alive, refuses for a moment:
// it shows "reconnecting…", tries again, and is live once more without asking for a new address. A
// 403 (another start's token) is, by contrast, taken at once for the end of this start.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { execFileSync } = require('child_process');
const { log, openPage } = require('../../support/pagesession.js');

// Cuts the page's open connections to the program, as a dropped link or a restarted network would.
function cutStreams() {
  const port = new URL(process.env.ENTRY).port;
  const cut = execFileSync('ss', ['-K', 'dst', '127.0.0.1', 'dport', '=', ':' + port], { encoding: 'utf8' });
  const count = cut.trim().split('\n').length - 1;
  if (count < 1) throw new Error('the system cut no connection of the page: ' + cut);
  return count;
}

// Resolves once `condition()` holds, checked on every request the route handler sees.
function counting() {
  let waiters = [];
  const seen = { snapshot: 0, events: 0 };
  const note = what => { seen[what] += 1; waiters = waiters.filter(w => !w()); };
  const until = (condition, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(what + ': seen ' + JSON.stringify(seen))), 60000);
    const check = () => { if (!condition(seen)) return false; clearTimeout(timer); resolve(); return true; };
    if (!check()) waiters.push(check);
  });
  return { seen, note, until };
}

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.locator('.window[data-title="Sample window"]').waitFor();
  await page.locator('#connection', { hasText: 'live' }).waitFor();
  await page.evaluate(() => {
    window.connectionNotes = [];
    new MutationObserver(() => window.connectionNotes.push(document.getElementById('connection').textContent))
      .observe(document.getElementById('connection'), { childList: true, characterData: true, subtree: true });
  });

  // Every request of the page refused as by a program too busy to accept, until the page has tried
  // the program several times: the stream's reconnection and the page's own probe alike.
  const refused = counting();
  const refuse = route => {
    refused.note(new URL(route.request().url()).pathname === '/events' ? 'events' : 'snapshot');
    return route.abort('connectionrefused');
  };
  const ours = url => ['/snapshot', '/events'].includes(url.pathname);
  await page.route(ours, refuse);
  log('connections cut: ' + cutStreams());
  await refused.until(s => s.snapshot >= 3 && s.events >= 1, 'the page did not try the program again');
  await page.screenshot({ path: process.env.SHOTS + '/ui-reconnecting.png' });
  if (await page.locator('#restart').count() !== 0) throw new Error('a refusal of a moment was taken for the end');
  log('refused: ' + JSON.stringify(refused.seen));

  // The program accepts again: the page is live, never asked for a new address, and still acts.
  await page.unroute(ours, refuse);
  try {
    await page.waitForFunction(() => {
      const notes = window.connectionNotes;
      return notes.includes('reconnecting…') && notes[notes.length - 1] === 'live';
    });
  } catch (e) {
    throw new Error('the page did not come back: ' + JSON.stringify(await page.evaluate(() => window.connectionNotes)));
  }
  if (await page.locator('#restart').count() !== 0) throw new Error('a live program was taken for gone');
  await page.screenshot({ path: process.env.SHOTS + '/ui-reconnected.png' });
  log('live again');

  // A 403 is another start's answer: the first probe that gets it ends the waiting.
  const forbidden = counting();
  const forbid = route => {
    if (new URL(route.request().url()).pathname === '/events') {
      forbidden.note('events');
      return route.abort('connectionrefused');
    }
    forbidden.note('snapshot');
    return route.fulfill({ status: 403, body: '' });
  };
  await page.route(ours, forbid);
  cutStreams();
  await page.locator('#restart').waitFor();
  if (forbidden.seen.snapshot !== 1) throw new Error('a 403 was tried again: ' + JSON.stringify(forbidden.seen));
  if (await page.locator('#connection').textContent() !== 'not connected') throw new Error('the note is not "not connected"');
  log('403 ends at once');

  await context.close();
  if (dialogs.length) throw new Error('the page opened dialogs: ' + dialogs.join(' | '));
}

main().then(() => process.exit(0), error => { log('failed: ' + (error.stack || error)); process.exit(1); });
