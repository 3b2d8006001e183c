// Drives the main window (layout "main", started as the program starts it) in Debian's Chromium: the
// window sits whole below the menu bar, a backup of the selected job ends with its status shown,
// "Show log" opens the drawer below the window with the run's log and the item then reads "Hide log",
// and the password sheet an engine thread waits on shows, shows again after a reload, and is answered.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const WINDOW = '.window[data-title="Tessaly"]';
const SHEET = '.window.sheet[data-title="Storage password"]';
const TYPED = 's3cret-typed';

const model = page => page.evaluate(() => fetch('/snapshot').then(r => r.json()));
const toolbarItem = (page, label) => page.locator(WINDOW + ' .toolbar button', { hasText: label });

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.waitForSelector(WINDOW + ' [data-name="jobsView"] .row');

  // The whole window, its title and toolbar included, lies below the menu bar and inside the screen.
  const boxes = await page.evaluate(selector => {
    const box = e => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; };
    const w = document.querySelector(selector);
    return { menu: box(document.getElementById('menubar')), screen: box(document.getElementById('screen')),
             title: box(w.querySelector('.titlebar')), toolbar: box(w.querySelector('.toolbar')), window: box(w) };
  }, WINDOW);
  if (boxes.title.top < boxes.menu.bottom || boxes.toolbar.top < boxes.title.bottom || boxes.window.bottom > boxes.screen.bottom)
    throw new Error('the window does not fit below the menu bar: ' + JSON.stringify(boxes));
  log('window placed ' + JSON.stringify(boxes.window));

  // The job selected; the test runs the window's backup action for it. The run ends with its status
  // on the list's pane.
  await page.locator(WINDOW + ' [data-name="jobsView"] .row').nth(1).click();
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s =>
    s.views.find(v => v.name === 'jobsView').selectedRow === 1));
  const status = await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s => {
    const view = name => s.views.find(v => v.name === name);
    // Ended means the action's backup is among the versions (the start's first backup was the only one),
    // not merely that no run is going: the selection shows an idle job before the action's run starts.
    const versions = (view('historyPopUp').items || []).length;
    return view('stopButton').hidden && versions >= 3 && view('activityLine1').text ? view('activityLine1').text : false;
  }), null, { timeout: 180000 }).then(h => h.jsonValue());
  await page.screenshot({ path: process.env.SHOTS + '/mainwindow-job.png' });
  log('run ended: ' + status);

  // "Show log": the drawer comes out below the window with the run's log; the item reads "Hide log".
  await toolbarItem(page, 'Show log').click();
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s =>
    s.windows.some(w => w.drawers.some(d => d.state === 2))));
  await toolbarItem(page, 'Hide log').waitFor();
  const drawer = page.locator('.drawer');
  await drawer.waitFor();
  const placed = await page.evaluate(selector => {
    const w = document.querySelector(selector).getBoundingClientRect();
    const d = document.querySelector('.drawer').getBoundingClientRect();
    const s = document.getElementById('screen').getBoundingClientRect();
    return { windowBottom: w.bottom, drawerTop: d.top, drawerBottom: d.bottom, screenBottom: s.bottom, height: d.height };
  }, WINDOW);
  if (placed.drawerTop < placed.windowBottom - 2 || placed.drawerBottom > placed.screenBottom || placed.height < 100)
    throw new Error('the drawer is not below the window: ' + JSON.stringify(placed));
  await page.waitForFunction(() => {
    const box = document.querySelector('.drawer textarea');
    return box && box.value.length > 0;
  });
  await page.screenshot({ path: process.env.SHOTS + '/mainwindow-log.png' });
  log('log drawer open');

  // The password sheet the engine thread waits on; after a reload the page shows it again.
  await page.waitForSelector(SHEET, { timeout: 60000 });
  const question = await page.locator(SHEET + ' [data-name="requestText"]').textContent();
  if (!question.startsWith('Please enter the password for backup storage')) throw new Error('the sheet asks: ' + question);
  await page.reload();
  await page.waitForSelector(SHEET);
  await page.waitForSelector('.drawer');
  const field = page.locator(SHEET + ' input[type="password"]');
  await field.fill(TYPED);
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.text()).then(t => t.length > 0));
  await page.screenshot({ path: process.env.SHOTS + '/mainwindow-password.png' });
  const seen = await page.evaluate(() => fetch('/snapshot').then(r => r.text()));
  if (seen.includes(TYPED)) throw new Error('the typed password reached the page');
  await page.locator(SHEET + ' button', { hasText: 'OK' }).click();
  await page.waitForSelector(SHEET, { state: 'detached' });
  const after = await model(page);
  if (after.modal.length) throw new Error('a modal run is left: ' + JSON.stringify(after.modal));
  log('password answered');

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
