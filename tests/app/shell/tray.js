// Drives the test layout "traytest" in Debian's Chromium: opens the menu-bar item's corner widget in
// each state the layout's buttons set, checks the menu's lines (a job name that looks like markup is
// text), keeps a screenshot of each, and chooses "Start backups".
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

// The menu's lines as the page shows them: "-" for a separator.
const LINES = {
  idle: ['Start backups', '-', 'Close Configure Window'],
  working: ['Stop backups', '-', '\tBacking up: <script>alert(1)</script>', '\tSpeed: 2.4 MB/s',
            '\tRemaining time: 00:03:10', '-', 'Close Configure Window'],
  reduced: ['Close Configure Window'],
  hidden: ['Open Configure Window…'],
};

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  const corner = page.locator('#statusitem');
  await corner.waitFor();
  const window = page.locator('.window[data-title="Menu-bar item"]');
  await window.waitFor();

  // Opens the corner's menu once it shows `want`, and answers its lines.
  const openMenu = async want => {
    await page.waitForFunction(w => {
      const item = document.getElementById('statusitem');
      if (!item) return false;
      item.querySelectorAll('.dropdown').forEach(d => d.remove());
      item.classList.remove('open');
      item.click();
      const lines = Array.from(item.querySelectorAll('.dropdown > div'))
        .map(e => e.classList.contains('separator') ? '-' : e.textContent);
      return JSON.stringify(lines) === JSON.stringify(w);
    }, want);
    return corner.locator('.dropdown');
  };

  for (const [state, button] of [['idle', null], ['working', 'working'], ['reduced', 'reduced'], ['hidden', 'hidden']]) {
    if (button) {
      await page.evaluate(() => document.querySelectorAll('.dropdown').forEach(d => d.remove()));
      await window.locator('[data-name="' + button + '"]').click();
    }
    await openMenu(LINES[state]);
    await page.screenshot({ path: process.env.SHOTS + '/tray-' + state + '.png' });
    log(state + ' menu shown');
  }

  // Markup in a job's name stayed text.
  const scripts = await page.evaluate(() => document.querySelectorAll('#menubar script').length);
  if (scripts !== 0) throw new Error('a job name made ' + scripts + ' elements');

  // Back to idle with the window shown, and "Start backups" reaches the delegate.
  await page.evaluate(() => document.querySelectorAll('.dropdown').forEach(d => d.remove()));
  await window.locator('[data-name="hidden"]').click();
  await window.locator('[data-name="idle"]').click();
  const menu = await openMenu(LINES.idle);
  await menu.locator('.item', { hasText: 'Start backups' }).click();
  await openMenu(['Stop backups', '-', '\tPreparing to back up: Docs', '\tProgress: estimating',
                  '\tTime to completion: estimating', '-', 'Close Configure Window']);
  log('start chosen, work shown');

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
