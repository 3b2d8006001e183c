// Drives the verification report and the version preview in Debian's Chromium: waits for the report
// with its five rows, checks that the text with markup is drawn as text, opens the cut row (the
// fourth) with its expand button and waits for its full height, keeps a screenshot, ticks "Show only
// consistency problems" (two rows stay), keeps a second screenshot and presses OK. Then it waits for
// the two preview windows of "report.txt" with their loading row, keeps a screenshot and closes one.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const REPORT = '.window[data-title="Backup history"]';
const PREVIEW = '.window[data-title="report.txt"]';

const tableOf = () => fetch('/snapshot').then(r => r.json()).then(s => s.views.find(v => v.name === 'table'));

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.waitForSelector(REPORT);
  await page.waitForFunction(sel => document.querySelectorAll(sel + ' .row').length === 5, REPORT);

  const rows = page.locator(REPORT + ' .row');
  if (await page.locator(REPORT + ' .row b').count()) throw new Error('an event text was taken for markup');
  const first = await rows.nth(0).innerText();
  if (!first.includes('<b>node 12</b> is damaged')) throw new Error('the first row reads ' + JSON.stringify(first));
  const before = await page.evaluate(tableOf);
  log('report rows ' + JSON.stringify(before.heights));

  await rows.nth(3).locator('.cellbutton').click();
  await page.waitForFunction(h => fetch('/snapshot').then(r => r.json()).then(s => {
    const t = s.views.find(v => v.name === 'table');
    return t && t.heights && t.heights[3] > h;
  }), before.heights[3]);
  await page.waitForFunction(sel => {
    const row = document.querySelectorAll(sel + ' .row')[3];
    return row && row.innerText.includes('file d.txt');
  }, REPORT);
  await page.screenshot({ path: process.env.SHOTS + '/report.png' });
  log('row expanded');

  await page.locator(REPORT + ' [data-name="onlyProblems"] input').click();
  await page.waitForFunction(sel => document.querySelectorAll(sel + ' .row').length === 2, REPORT);
  await page.screenshot({ path: process.env.SHOTS + '/report-problems.png' });
  log('consistency problems only');

  await page.locator(REPORT + ' [data-name="ok"]').click();
  await page.waitForSelector(REPORT, { state: 'detached' });
  await page.waitForFunction(sel => document.querySelectorAll(sel).length === 2, PREVIEW);
  const loading = await page.locator(PREVIEW + ' .row').first().innerText();
  if (!loading.includes('Version list loading')) throw new Error('the preview reads ' + JSON.stringify(loading));
  await page.screenshot({ path: process.env.SHOTS + '/preview.png' });
  // The two windows lie one over the other: the front one (the key window) is closed.
  await page.locator('.window.key[data-title="report.txt"] .closebox').click();
  await page.waitForFunction(sel => document.querySelectorAll(sel).length === 1, PREVIEW);
  log('one preview closed');

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
