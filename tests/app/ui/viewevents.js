// Drives the window page in Debian's Chromium: a right click on the second row of the "Backup jobs"
// table opens its menu at the pointer, the item runs; then space in the focused table. Environment:
// TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const window = page.locator('.window[data-title="Backup jobs"]');
  await window.waitFor();
  const row = window.locator('[data-name="jobs"] .row').nth(1);
  await row.click({ button: 'right' });
  // The program selected the row and opened its menu, texts as written.
  const menu = page.locator('#contextmenu');
  await menu.waitFor();
  await window.locator('[data-name="jobs"] .row.selected', { hasText: '<b>Photos</b>' }).waitFor();
  const item = menu.locator('.item', { hasText: 'Include "<all>"' });
  await item.waitFor();
  const at = await menu.boundingBox();
  const clicked = await row.boundingBox();
  if (at.y < clicked.y || at.y > clicked.y + clicked.height) throw new Error('the menu is not at the row: ' + JSON.stringify({ at, clicked }));
  await page.screenshot({ path: process.env.SHOTS + '/ui-context-menu.png' });
  await item.click();
  await menu.waitFor({ state: 'detached' });
  log('menu item chosen');

  // Space in the table, which has the focus since the click.
  await window.locator('[data-name="jobs"]').focus();
  await page.keyboard.press(' ');
  await window.locator('[data-name="jobs"] .row.selected', { hasText: 'Documents' }).waitFor();
  // The table drawn anew keeps the focus.
  await page.waitForFunction(() => document.activeElement && document.activeElement.dataset.name === 'jobs');
  log('space pressed');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
