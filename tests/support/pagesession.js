// What every window-page script of the tests starts with: Debian's Chromium with the profile and flags
// that runPlaywrightScript hands over (TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS), one
// page at the size the screenshots are taken at, and every dialog the page tries to open recorded and
// dismissed (a page that draws a name as markup would open one).
'use strict';

const { chromium } = require('playwright-core');

function log(step) { process.stdout.write(step + '\n'); }

async function openPage() {
  const context = await chromium.launchPersistentContext(process.env.TESSALY_PROFILE + '/browser', {
    executablePath: process.env.TESSALY_CHROMIUM,
    headless: true,
    args: process.env.TESSALY_CHROMIUM_FLAGS.split('\n').filter(Boolean),
    viewport: { width: 1280, height: 830 },
  });
  // A bound, not a pause: a page under a loaded machine (CI on two cores, a run beside it) can take
  // tens of seconds to see the model change that a quiet one shows at once.
  context.setDefaultTimeout(60000);
  const page = context.pages()[0] || await context.newPage();
  const dialogs = [];
  page.on('dialog', d => { dialogs.push(d.message()); d.dismiss(); });
  return { context, page, dialogs };
}

module.exports = { log, openPage };
