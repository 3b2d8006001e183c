// Drives the main window in Debian's Chromium: opens "About Tessaly" from the menu bar, checks the
// panel's name, version and sign, keeps a screenshot and closes it with its close box; then chooses
// "Remove Tessaly…" with Option held, checks that the question names the computer's shared settings,
// keeps a screenshot and answers "Cancel".
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder), VERSION (the version line expected).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const MAIN = '.window[data-title="Tessaly"]';
const ABOUT = '.window[data-title="About Tessaly"]';

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.waitForSelector(MAIN);

  await page.locator('#menubar .menutitle', { hasText: 'Tessaly' }).first().click();
  await page.locator('#menubar .dropdown .item', { hasText: 'About Tessaly' }).first().click();
  await page.waitForSelector(ABOUT);
  const text = name => page.locator(ABOUT + ' [data-name="' + name + '"]').first().textContent();
  if ((await text('name')).trim() !== 'Tessaly') throw new Error('name: ' + await text('name'));
  if ((await text('version')).trim() !== process.env.VERSION) throw new Error('version: ' + await text('version'));
  await page.waitForFunction(sel => {
    const img = document.querySelector(sel + ' img');
    return img && img.complete && img.naturalWidth > 0;
  }, ABOUT);
  await page.screenshot({ path: process.env.SHOTS + '/about.png' });
  log('about panel shown');
  await page.locator(ABOUT + ' .closebox').click();
  await page.waitForSelector(ABOUT, { state: 'detached' });

  await page.locator('#menubar .menutitle', { hasText: 'Tessaly' }).first().click();
  await page.locator('#menubar .dropdown .item', { hasText: 'Remove Tessaly' }).first().click({ modifiers: ['Alt'] });
  const question = page.locator('.window', { hasText: '(.computer system file)' }).last();
  await question.waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/uninstall-question.png' });
  log('uninstall question shown');
  await question.locator('button', { hasText: 'Cancel' }).click();
  await page.waitForFunction(() => fetch('/snapshot').then(r => r.json()).then(s => !s.modal.length));

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
