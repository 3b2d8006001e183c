// Drives the window page in Debian's Chromium: the "Backup jobs" window with its log drawer open below
// it, then the drawer closed by the toolbar item. Environment: TESSALY_CHROMIUM, TESSALY_PROFILE,
// TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY (the entry address), SHOTS (the screenshot folder).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const window = page.locator('.window[data-title="Backup jobs"]');
  await window.waitFor();
  const drawer = page.locator('.drawer[data-state="2"]');
  await drawer.waitFor();

  // Below the window, along its bottom edge, inside its width. Each box is read from the element the
  // locator finds at that moment, so an element the page drew anew meanwhile is simply found again.
  const box = locator => locator.evaluate(e => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const w = await box(window);
  const d = await box(drawer);
  if (Math.abs(d.y - (w.y + w.height)) > 3) throw new Error('the drawer is not on the bottom edge: ' + JSON.stringify({ w, d }));
  if (d.x < w.x || d.x + d.width > w.x + w.width) throw new Error('the drawer is wider than its window: ' + JSON.stringify({ w, d }));

  // The log is text: the markup in it is shown as written and makes no element.
  const text = await drawer.locator('[data-name="log"]').inputValue();
  if (!text.includes('<img src=x onerror=alert(1)> copied')) throw new Error('the log shows ' + JSON.stringify(text));
  const images = await page.evaluate(() => document.querySelectorAll('#screen img:not([src^="/images/"])').length);
  if (images !== 0) throw new Error('the log made ' + images + ' elements');
  await drawer.locator('[data-name="clear"]', { hasText: 'Clear log' }).waitFor();
  await page.screenshot({ path: process.env.SHOTS + '/ui-drawer-open.png' });
  log('drawer open');

  // The toolbar item closes it and says so.
  await window.locator('.toolbar button', { hasText: 'Hide log' }).click();
  await window.locator('.toolbar button', { hasText: 'Show log' }).waitFor();
  await page.locator('.drawer').waitFor({ state: 'detached' });
  await page.screenshot({ path: process.env.SHOTS + '/ui-drawer-closed.png' });
  log('drawer closed');

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
