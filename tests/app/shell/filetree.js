// Drives the test layout "filetree" in Debian's Chromium: expands the listed folder by a click, then a
// folder whose listing is held back, sees its "loading..." row replaced live once the listing goes on,
// checks that only the visible rows came and that every name is drawn as text; a row pressed while the
// listing arrives keeps its click, and a click on a row drawn before the listing replaced it acts on none.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder), VISIBLE (the rows the outline shows).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const NAMES = ['<img src=x onerror=alert(1)>', 'a&amp;b', 'bad\uFFFD name', 'line\nbreak', 'many'];

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const outline = page.locator('.window[data-title="File tree"] [data-name="outline"]');
  // The shown rows as [level, expandable, title]: the title is the text after the disclosure.
  const rows = () => outline.evaluate(e => Array.from(e.querySelectorAll('.row')).map(r => {
    const first = r.querySelector('.cell');
    return [Math.round((parseFloat(first.style.paddingLeft) - 6) / 16), first.firstChild.textContent !== '',
            first.lastChild.textContent];
  }));
  // Waits until the shown titles have the length, the titles at the indexes, and hold none of `absent`.
  const waitForRows = want => page.waitForFunction(w => {
    const e = document.querySelector('.window[data-title="File tree"] [data-name="outline"]');
    if (!e) return false;
    const titles = Array.from(e.querySelectorAll('.row')).map(r => r.querySelector('.cell').lastChild.textContent);
    return (w.length === undefined || titles.length === w.length) &&
      Object.entries(w.at || {}).every(([i, t]) => titles[Number(i)] === t) &&
      (w.absent || []).every(t => !titles.includes(t));
  }, want);
  const disclosureOf = index => outline.locator('.row').nth(index).locator('.disclosure');

  // The top level: the one listed folder.
  await waitForRows({ length: 1, at: { 0: 'tree' } });
  log('top level listed');

  // A click on its triangle lists it.
  await disclosureOf(0).click();
  await waitForRows({ length: 6, at: { 5: 'many' } });
  let shown = await rows();
  const titles = shown.map(r => r[2]);
  if (JSON.stringify(titles) !== JSON.stringify(['tree'].concat(NAMES)))
    throw new Error('the listing shows ' + JSON.stringify(titles));
  log('folder listed');

  // Every name is text: nothing of them became an element, the bad byte is a replacement mark. The
  // page's own pictures (bundled icons, served at /images/<name>) are no name's doing.
  const images = await page.evaluate(() => Array.from(document.querySelectorAll('#screen img'))
    .filter(img => !(img.getAttribute('src') || '').startsWith('/images/')).length);
  if (images !== 0) throw new Error('a name made ' + images + ' elements');

  // The held-back folder stands as "loading..." below its row until the listing goes on.
  await disclosureOf(5).click();
  await waitForRows({ length: 7, at: { 6: 'loading...' } });
  shown = await rows();
  if (shown[6][0] !== 2 || shown[6][1]) throw new Error('the loading row is ' + JSON.stringify(shown[6]));
  await page.screenshot({ path: process.env.SHOTS + '/filetree-loading.png' });
  const loadingRow = await outline.locator('.row').nth(6).elementHandle();
  log('loading row shown');

  // The listing replaces it live, through the open stream (no reload). It arrives while a row above is
  // pressed: the outline is updated in place, so that row stays the very element and its release is
  // a click that selects it, as is the opened folder's row (still open).
  const before = await page.evaluate(() => performance.getEntriesByType('navigation').length);
  const pressed = outline.locator('.row').nth(1);
  const kept = [await pressed.elementHandle(), await outline.locator('.row').nth(5).elementHandle()];
  const box = await pressed.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.evaluate(() => document.querySelector('[data-name="continue"]').click());
  await waitForRows({ at: { 6: 'file-0000' }, absent: ['loading...'] });
  for (const row of kept)
    if (!await row.evaluate(r => r.isConnected)) throw new Error('the listing drew a row that stayed anew');
  await page.mouse.up();
  await page.waitForFunction(() => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.json())
    .then(s => s.views.find(v => v.name === 'outline').selectedRow === 1));
  await page.waitForFunction(() => {
    const rows = document.querySelectorAll('.window[data-title="File tree"] [data-name="outline"] .row');
    return rows[1].classList.contains('selected') && rows[5].querySelector('.disclosure').textContent === '▾';
  });
  const after = await page.evaluate(() => performance.getEntriesByType('navigation').length);
  if (before !== after) throw new Error('the page was loaded again');
  await page.screenshot({ path: process.env.SHOTS + '/filetree-listed.png' });
  log('listing replaced the loading row');

  // A click on a row drawn before the rows changed acts on the row the person saw or on none: the
  // "loading..." row's click, arriving once file-0000 holds its number, selects nothing (the scroll
  // below, sent after it, shows the selection where a click on a row drawn now put it).
  await outline.locator('.row').nth(2).click();
  await page.waitForFunction(() => fetch('/snapshot', { signal: AbortSignal.timeout(30000) }).then(r => r.json())
    .then(s => s.views.find(v => v.name === 'outline').selectedRow === 2));
  if (await loadingRow.evaluate(r => r.isConnected)) throw new Error('the loading row is still drawn');
  await loadingRow.evaluate(r => r.click());
  log('stale row clicked');

  // Only the visible rows came: the model has 306, the page got the outline's window of them.
  const visible = Number(process.env.VISIBLE);
  const snapshot = await page.evaluate(() => fetch('/snapshot').then(r => r.json()));
  const view = snapshot.views.find(v => v.name === 'outline');
  if (view.rowCount !== 306 || view.firstRow !== 0 || view.rows.length !== visible)
    throw new Error('the snapshot has ' + view.rows.length + ' of ' + view.rowCount + ' rows from ' + view.firstRow);
  shown = await rows();
  if (shown.length !== visible || shown[visible - 1][2] !== 'file-' + String(visible - 7).padStart(4, '0'))
    throw new Error('the page shows ' + JSON.stringify(shown.slice(-2)) + ' of ' + shown.length + ' rows');
  log('only visible rows sent');

  // A scroll brings the rows then shown, and only those.
  await outline.locator('.rows').evaluate(body => { body.scrollTop = 100 * body.querySelector('.row').offsetHeight; });
  await waitForRows({ length: visible, at: { 0: 'file-0094' } });
  const scrolled = await page.evaluate(() => fetch('/snapshot').then(r => r.json()));
  const moved = scrolled.views.find(v => v.name === 'outline');
  if (moved.firstRow !== 100 || moved.rows.length !== visible)
    throw new Error('after the scroll the snapshot has ' + moved.rows.length + ' rows from ' + moved.firstRow);
  if (moved.selectedRow !== 2) throw new Error('a click drawn against other rows selected row ' + moved.selectedRow);
  await page.screenshot({ path: process.env.SHOTS + '/filetree-scrolled.png' });
  log('scrolled');

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
