// Drives the test layout "filebrowser" in Debian's Chromium over the real engine: the tree with its five
// columns and a mixed box, names like markup shown as text, the search field narrowing the rows and its
// cancel button, a folder ticked off whose rule reaches jobs.settings, a backup whose log grows by
// appends (one line with markup), and the version pop-up showing the stored version's tree.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY, SHOTS, SETTINGS (the job list's file), PHOTOS (the folder ticked off), MARKUP_NAME,
// QUOTED_NAME (two file names), MARKUP_LINE (a log line reported while the backup runs).
'use strict';

const fs = require('fs');
const { log, openPage } = require('../../support/pagesession.js');

const WINDOW = '.window[data-title="File browser"]';
const OUTLINE = WINDOW + ' [data-name="outline"]';

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);

  // A stream of our own beside the page's: what the program sends of the log, message by message.
  await page.evaluate(() => {
    window.logSent = [];
    const stream = new EventSource('/events');
    stream.onmessage = e => {
      const view = JSON.parse(e.data).views.find(v => v.name === 'log');
      if (view) window.logSent.push({ append: view.append !== undefined, text: view.append !== undefined ? view.append : view.text, bytes: e.data.length });
    };
  });

  const titles = () => page.evaluate(selector => {
    const e = document.querySelector(selector);
    return e ? Array.from(e.querySelectorAll('.row')).map(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent) : [];
  }, OUTLINE);
  const waitForTitles = (want, timeout) => page.waitForFunction(([selector, w]) => {
    const e = document.querySelector(selector);
    if (!e) return false;
    const shown = Array.from(e.querySelectorAll('.row')).map(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent);
    return JSON.stringify(shown) === JSON.stringify(w);
  }, [OUTLINE, want], timeout ? { timeout } : undefined);
  const rowOf = async title => (await titles()).indexOf(title);
  const boxOf = async title => page.locator(OUTLINE + ' .row').nth(await rowOf(title)).locator('input[type="checkbox"]');

  // The tree: the job's folder and what it holds, every name as it stands.
  const all = ['Here', process.env.MARKUP_NAME, 'a.txt', 'docs', 'photos', process.env.QUOTED_NAME].sort((a, b) =>
    a === 'Here' ? -1 : b === 'Here' ? 1 : 0);
  await page.waitForFunction(selector => {
    const e = document.querySelector(selector);
    return e && e.querySelectorAll('.row').length === 6;
  }, OUTLINE);
  const shown = await titles();
  if (JSON.stringify([...shown].sort()) !== JSON.stringify([...all].sort()) || shown[0] !== 'Here')
    throw new Error('the tree shows ' + JSON.stringify(shown));
  // Five columns: the box, the name, the status, the date and the size.
  const heads = await page.locator(OUTLINE + ' .header .cell').count();
  if (heads !== 5) throw new Error('the tree has ' + heads + ' column heads');
  const cells = await page.locator(OUTLINE + ' .row').first().locator('.cell').count();
  if (cells !== 5) throw new Error('a row has ' + cells + ' cells');
  // "docs" holds an excluded file: its box is mixed (drawn as a dash), so is the top row's; "a.txt" ticked.
  for (const [title, mixed, checked] of [['docs', true, false], ['Here', true, false], ['a.txt', false, true]]) {
    const box = await boxOf(title);
    const state = await box.evaluate(b => [b.indeterminate, b.checked]);
    if (state[0] !== mixed || state[1] !== checked) throw new Error(title + "'s box is " + JSON.stringify(state));
  }
  // Names are text: no element came of them, no script ran.
  const made = await page.evaluate(() => Array.from(document.querySelectorAll('#screen img'))
    .filter(img => !(img.getAttribute('src') || '').startsWith('/images/')).length +
    document.querySelectorAll('#screen b, #screen script').length);
  if (made !== 0) throw new Error('a name made ' + made + ' elements');
  await page.screenshot({ path: process.env.SHOTS + '/filebrowser-tree.png' });
  log('tree shown');

  // The search field narrows the files as typed (folders stay); markup typed is text; the cancel button
  // brings every row back.
  const search = page.locator(WINDOW + ' [data-name="search"]');
  await search.locator('input').fill('a.t');
  await waitForTitles(shown.filter(t => ['Here', 'a.txt', 'docs', 'photos'].includes(t)));
  await search.locator('input').fill('<b>"');
  await waitForTitles(shown.filter(t => ['Here', 'docs', 'photos'].includes(t)));
  const typed = await search.locator('input').inputValue();
  if (typed !== '<b>"') throw new Error('the search field shows ' + JSON.stringify(typed));
  await page.screenshot({ path: process.env.SHOTS + '/filebrowser-search.png' });
  await search.locator('button.cancel').click();
  await page.waitForFunction(selector => {
    const e = document.querySelector(selector);
    return e && e.querySelectorAll('.row').length === 6;
  }, OUTLINE);
  if (await search.locator('input').inputValue() !== '') throw new Error('the cancel button left text');
  log('searched');

  // A backup: the log grows by appends while it runs, a line with markup among them, shown as text.
  const before = await page.evaluate(() => window.logSent.length);
  await page.locator(WINDOW + ' [data-name="backupNow"]').click();
  await page.waitForFunction(line => {
    const box = document.querySelector('[data-name="log"]');
    return box && box.value.includes(line);
  }, process.env.MARKUP_LINE, { timeout: 180000 });
  await page.screenshot({ path: process.env.SHOTS + '/filebrowser-log.png' });
  // The run's end, told in the log; then the history pop-up offers the stored version.
  await page.waitForFunction(() => {
    const box = document.querySelector('[data-name="log"]');
    return box && box.value.includes('=== Backup finished');
  }, null, { timeout: 180000 });
  const finished = await page.locator('[data-name="log"]').inputValue();
  if (!finished.includes('=== Backup finished ===')) throw new Error('the backup did not end well: ' + JSON.stringify(finished.slice(-600)));
  await page.waitForFunction(selector => {
    const popup = document.querySelector(selector + ' [data-name="history"]');
    return popup && popup.options.length >= 2;
  }, WINDOW, { timeout: 60000 });
  // A file's name with markup, told by the backup itself, is text as well.
  if (!finished.includes('Upload file ' + process.env.MARKUP_NAME)) throw new Error('the log has no line of the markup name');
  const sent = (await page.evaluate(() => window.logSent)).slice(before);
  const appends = sent.filter(m => m.append);
  // Appends only, never the whole text again; how many depends on how many 0.4 s periods the run
  // spans (a quick run on an idle machine fits in one).
  if (appends.length < 1 || sent.some(m => !m.append))
    throw new Error('the log came as ' + JSON.stringify(sent.map(m => [m.append, m.text.length])));
  if (!appends.some(m => m.text.includes(process.env.MARKUP_LINE))) throw new Error('the markup line came whole');
  const logText = await page.locator('[data-name="log"]').inputValue();
  if (!logText.endsWith(appends.map(m => m.text).join('')))
    throw new Error('the log shows ' + JSON.stringify(logText.slice(-400)));
  if (await page.evaluate(() => document.querySelectorAll('#screen script, #screen b').length) !== 0)
    throw new Error('a log line made elements');
  log('log grew by ' + appends.length + ' appends of ' + appends.map(m => m.text.length).join('+') + ' characters');

  // A folder ticked off by a click on its box: its rule is saved at once (and a backup with the new
  // rules starts).
  await (await boxOf('photos')).click();
  await page.waitForFunction(async ([selector, title]) => {
    const e = document.querySelector(selector);
    if (!e) return false;
    const row = Array.from(e.querySelectorAll('.row')).find(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent === title);
    const box = row && row.querySelector('input[type="checkbox"]');
    return box && !box.checked && !box.indeterminate;
  }, [OUTLINE, 'photos']);
  const deadline = Date.now() + 60000;
  const saved = () => fs.existsSync(process.env.SETTINGS) ? fs.readFileSync(process.env.SETTINGS) : Buffer.alloc(0);
  while (!saved().includes(Buffer.from(process.env.PHOTOS))) {
    if (Date.now() > deadline) throw new Error('jobs.settings has no rule for ' + process.env.PHOTOS);
    await page.waitForTimeout(100);
  }
  log('folder ticked off, rule saved');

  // The version pop-up: its second entry is the stored version; the tree lists it.
  const popup = page.locator(WINDOW + ' [data-name="history"]');
  await popup.selectOption({ index: 1 });
  await page.waitForFunction(selector => {
    const e = document.querySelector(selector + ' [data-name="history"]');
    return e && e.selectedIndex === 1;
  }, WINDOW);
  await page.waitForFunction(selector => {
    const e = document.querySelector(selector);
    return e && e.querySelectorAll('.row').length >= 1 &&
      e.querySelectorAll('.row')[0].querySelectorAll('.cell')[1].querySelector('.celltext').textContent === 'Here';
  }, OUTLINE);
  const disclosure = page.locator(OUTLINE + ' .row').first().locator('.disclosure');
  if (await disclosure.textContent() === '▸') await disclosure.click();
  await page.waitForFunction(selector => {
    const e = document.querySelector(selector);
    const names = e ? Array.from(e.querySelectorAll('.row')).map(r => r.querySelectorAll('.cell')[1].querySelector('.celltext').textContent) : [];
    return names.includes('docs') && names.includes('a.txt') && !names.includes('loading...');
  }, OUTLINE, { timeout: 60000 });
  await page.screenshot({ path: process.env.SHOTS + '/filebrowser-version.png' });
  log('version shown: ' + JSON.stringify(await titles()));

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
