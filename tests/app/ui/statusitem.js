// Drives the window page in Debian's Chromium: the status item in the menu bar's corner with the tray
// image; its menu is opened, "Start backups" chosen, and the menu shows the new state as text.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const corner = page.locator('#menubar #statusitem');
  await corner.waitFor();
  const icon = corner.locator('img');
  await page.waitForFunction(() => { const i = document.querySelector('#statusitem img'); return i && i.complete && i.naturalWidth > 0; });
  if ((await icon.getAttribute('src')) !== '/images/tray.png') throw new Error('the corner shows ' + await icon.getAttribute('src'));
  // At the right end of the bar.
  const bar = await page.locator('#menubar').boundingBox();
  const at = await corner.boundingBox();
  if (bar.x + bar.width - (at.x + at.width) > 12) throw new Error('the status item is not in the corner: ' + JSON.stringify({ bar, at }));

  await corner.click();
  const menu = corner.locator('.dropdown.tray');
  await menu.locator('.item', { hasText: 'Idle' }).waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/ui-statusitem.png' });
  await menu.locator('.item', { hasText: 'Start backups' }).click();
  await corner.click();
  await corner.locator('.dropdown.tray .item', { hasText: 'Backing up: <Docs>' }).waitFor();
  log('status menu followed the state');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
