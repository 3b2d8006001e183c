// Drives the daemon's status page in Debian's Chromium as a person would: fills the transfer form,
// submits it with a click, reads the daemon's answer, then sees the new row drawn as text on the
// transfers page and removes it with its own button.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// BASE (the page's address), AUTH (the Basic login header value), FROM and TO (the paths to type),
// SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../support/pagesession.js');

function fail(message) { throw new Error(message); }

async function main() {
  const { context, page, dialogs } = await openPage();
  await context.setExtraHTTPHeaders({ Authorization: process.env.AUTH });
  const from = process.env.FROM, to = process.env.TO;

  await page.goto(process.env.BASE + '/transfers');
  await page.fill('input[name="transfer_from"]', from);
  await page.fill('input[name="tranfer_to"]', to);
  await page.screenshot({ path: process.env.SHOTS + '/status-page-form.png' });
  log('form filled');

  const [answer] = await Promise.all([
    page.waitForResponse(r => r.url().endsWith('/create_new_transfer') && r.request().method() === 'POST'),
    page.click('input[type="submit"][value="Create"]'),
  ]);
  if (answer.status() !== 200) fail('create answered ' + answer.status());
  const answerText = await answer.text();
  if (answerText !== 'OK') fail('create answered ' + JSON.stringify(answerText));
  await page.waitForLoadState();
  const shown = await page.evaluate(() => document.body.innerText.trim());
  if (shown !== 'OK') fail('the page after the click shows ' + JSON.stringify(shown));
  log('created');

  await page.goto(process.env.BASE + '/transfers');
  const cells = await page.$$eval('table tr td', tds => tds.slice(0, 2).map(td => [td.textContent, td.children.length]));
  if (JSON.stringify(cells) !== JSON.stringify([[from, 0], [to, 0]])) fail('row cells ' + JSON.stringify(cells));
  await page.screenshot({ path: process.env.SHOTS + '/status-page-transfers.png' });
  log('row shown');

  const [removed] = await Promise.all([
    page.waitForResponse(r => r.url().endsWith('/remove_transfer') && r.request().method() === 'POST'),
    page.click('input[type="submit"][value="Remove"]'),
  ]);
  if ((await removed.text()) !== 'OK') fail('remove answered ' + JSON.stringify(await removed.text()));
  log('removed');

  if (dialogs.length) fail('dialogs opened: ' + JSON.stringify(dialogs));
  await context.close();
}

main().then(() => process.exit(0), e => { log('FAILED: ' + (e && e.stack || e)); process.exit(1); });
