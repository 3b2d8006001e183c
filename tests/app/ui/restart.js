// The page outlives its program: once the address it came from is gone, it asks for the address the
// new start printed, refuses one that is not this computer's page, and follows the right one.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the first start's entry address), NEXT (the second start's), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.locator('.window[data-title="Sample window"]').waitFor();
  log('window shown');

  // The test ends the first start once this page's stream is open.
  const form = page.locator('#restart');
  await form.waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/ui-restart.png' });
  log('asked for the new address');

  await page.fill('#restartAddress', 'http://example.com/?t=1');
  await page.click('#restart button');
  await page.locator('#restartNote', { hasText: 'That is not an address Tessaly prints.' }).waitFor();
  if (new URL(page.url()).port !== new URL(process.env.ENTRY).port) throw new Error('a foreign address was followed');
  log('foreign address refused');

  await page.fill('#restartAddress', process.env.NEXT);
  await page.click('#restart button');
  await page.waitForURL(url => url.port === new URL(process.env.NEXT).port);
  await page.locator('.window[data-title="Sample window"]').waitFor();
  if (await page.locator('#restart').count() !== 0) throw new Error('the question stayed after the new start answered');
  log('new start shown');

  await context.close();
  if (dialogs.length) throw new Error('the page opened dialogs: ' + dialogs.join(' | '));
}

main().then(() => process.exit(0), error => { log('failed: ' + (error.stack || error)); process.exit(1); });
