// Drives the window page in Debian's Chromium: text with markup typed into the "Files" window's search
// field, shown as typed with its cancel button, then cancelled. Environment: TESSALY_CHROMIUM,
// TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const window = page.locator('.window[data-title="Files"]');
  await window.waitFor();
  const search = window.locator('[data-name="search"]');
  const input = search.locator('input');
  if ((await input.getAttribute('placeholder')) !== 'Search') throw new Error('no placeholder');
  await input.fill('<img src=x>');
  // The program's copy comes back: the cancel button shows; the text made no element.
  const cancel = search.locator('button.cancel');
  await cancel.waitFor({ state: 'visible' });
  const images = await page.evaluate(() => document.querySelectorAll('#screen img:not([src^="/images/"])').length);
  if (images !== 0) throw new Error('the search text made ' + images + ' elements');
  await page.screenshot({ path: process.env.SHOTS + '/ui-searchfield.png' });
  await cancel.click();
  await cancel.waitFor({ state: 'hidden' });
  if ((await input.inputValue()) !== '') throw new Error('the field still shows ' + await input.inputValue());
  log('searched and cancelled');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
