// Drives the test layout "backuplistpage" in Debian's Chromium: the backup list shows this computer's
// group and another computer's, a job named like markup as text, a job renamed in place, and a backup
// whose activity lines and progress bar move on the page while it runs.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const WINDOW = '.window[data-title="Backups"]';
const MARKUP = '<script>alert(1)</script>';

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  const outline = page.locator(WINDOW + ' [data-name="jobsView"]');
  const titles = () => outline.evaluate(e => Array.from(e.querySelectorAll('.row')).map(r => {
    const first = r.querySelector('.cell');
    return [Math.round((parseFloat(first.style.paddingLeft) - 6) / 16), first.querySelector('.celltext').textContent];
  }));
  const waitForTitles = want => page.waitForFunction(([selector, w]) => {
    const e = document.querySelector(selector);
    if (!e) return false;
    const shown = Array.from(e.querySelectorAll('.row .celltext')).map(t => t.textContent);
    return JSON.stringify(shown) === JSON.stringify(w);
  }, [WINDOW + ' [data-name="jobsView"]', want]);

  // Two groups: this computer with its three jobs, the other computer with its one.
  await waitForTitles(['Here', 'Documents', 'Photos', MARKUP, 'Alpha', 'Restore']);
  const shown = await titles();
  const levels = shown.map(r => r[0]);
  if (JSON.stringify(levels) !== JSON.stringify([0, 1, 1, 1, 0, 1])) throw new Error('the levels are ' + JSON.stringify(shown));
  // The markup-like name is text: no element came of it, no script ran.
  const made = await page.evaluate(() => document.querySelectorAll('#screen script, #screen img[src="x"]').length);
  if (made !== 0) throw new Error('a name made ' + made + ' elements');
  // Job rows carry their status icons; the icons come from the program's own images.
  const icons = await outline.evaluate(e => e.querySelectorAll('canvas.celldrawing').length);
  if (icons < 3) throw new Error('only ' + icons + ' rows carry an icon');
  await page.screenshot({ path: process.env.SHOTS + '/backuplist-groups.png' });
  log('groups shown');

  // A rename typed in place. The window drawn anew between selecting the old name and typing (as any
  // change of the model does) keeps the field with its selection: the typing replaces the old name.
  await outline.locator('.row').nth(2).locator('.celltext').dblclick();
  const field = outline.locator('input.celledit');
  const opened = await field.elementHandle();
  await field.evaluate(f => f.select());
  await page.evaluate(() => fetch('/snapshot').then(r => r.json()).then(apply));
  if (!await opened.evaluate(f => f.isConnected && document.activeElement === f))
    throw new Error('a redraw replaced the field being edited');
  await page.keyboard.type('Holiday photos');
  await field.press('Enter');
  await waitForTitles(['Here', 'Documents', 'Holiday photos', MARKUP, 'Alpha', 'Restore']);
  log('renamed in place');

  // The running backup: the stop button comes up, the progress and the lines move, then it ends.
  await outline.locator('.row').nth(1).click();
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s =>
    s.views.find(v => v.name === 'jobsView').selectedRow === 1));
  // Every value the page draws on the bar and every activity line it shows, as the stream brings them.
  await page.evaluate(selector => {
    window.seenValues = [];
    window.seenLines = [];
    const look = () => {
      const bar = document.querySelector(selector + ' progress[data-name="progress"]');
      if (bar && !bar.hidden && bar.style.display !== 'none') window.seenValues.push(bar.value);
      for (const n of [1, 2, 3, 4, 5]) {
        const line = document.querySelector(selector + ' [data-name="line' + n + '"]');
        const text = line && (line.value !== undefined ? line.value : line.textContent);
        if (text) window.seenLines.push(text);
      }
    };
    new MutationObserver(look).observe(document.getElementById('screen'), { subtree: true, childList: true, attributes: true });
  }, WINDOW);
  await page.locator(WINDOW + ' [data-name="backupNow"]').click();
  // Under way: the stop button comes up with the activity lines, and the bar moves past its start.
  await page.waitForFunction(selector => {
    const stop = document.querySelector(selector + ' [data-name="stop"]');
    return stop && stop.offsetParent !== null;
  }, WINDOW, { timeout: 180000 });
  await page.screenshot({ path: process.env.SHOTS + '/backuplist-running.png' });
  await page.waitForFunction(() => window.seenValues.some(v => v > 0 && v < 1000), null, { timeout: 180000 });
  // Done: the model's job is idle again (its stop button hidden).
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s =>
    s.views.find(v => v.name === 'stop').hidden && s.views.find(v => v.name === 'progress').hidden), null, { timeout: 180000 });
  const values = await page.evaluate(() => Array.from(new Set(window.seenValues)));
  const lines = await page.evaluate(() => Array.from(new Set(window.seenLines)));
  if (values.filter(v => v > 0 && v < 1000).length < 2) throw new Error('the bar did not move: ' + JSON.stringify(values));
  if (!lines.some(l => l.startsWith('Backed up'))) throw new Error('no activity line of the backup: ' + JSON.stringify(lines));
  // The done size follows the files' data as the bar does: once the bar passed 25 per mille (1 MB of
  // the 40 MB tree), the line read megabytes, not the record files' few hundred bytes.
  if (Math.max(...values.filter(v => v < 1000)) >= 25 && !lines.some(l => /^Backed up: [0-9.]+ MB$/.test(l)))
    throw new Error('the done size stayed behind the bar: ' + JSON.stringify(lines) + ', bar ' + JSON.stringify(values));
  await page.screenshot({ path: process.env.SHOTS + '/backuplist-done.png' });
  log('run followed: bar ' + JSON.stringify(values.slice(-8)) + ', lines ' + JSON.stringify(lines.slice(-4)));

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
