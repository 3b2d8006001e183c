// Opens the page's "Tessaly" menu in Debian's Chromium, keeps a screenshot of it and clicks "Quit
// Tessaly"; the program's answer to the click is awaited. Environment: TESSALY_CHROMIUM,
// TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.locator('.window[data-title="Tessaly"]').waitFor();
  await page.locator('#menubar .menutitle', { hasText: /^Tessaly$/ }).first().click();
  const quit = page.locator('#menubar .dropdown .item', { hasText: 'Quit Tessaly' });
  await quit.waitFor();
  if (await quit.evaluate(e => e.classList.contains('disabled'))) throw new Error('Quit Tessaly is disabled');
  await page.screenshot({ path: process.env.SHOTS + '/mainwindow-menu-quit.png' });
  log('menu open');
  await Promise.all([
    page.waitForResponse(r => new URL(r.url()).pathname === '/event' && r.status() === 204),
    quit.click(),
  ]);
  log('quit clicked');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
