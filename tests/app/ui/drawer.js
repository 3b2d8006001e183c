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

  // Below the window, along its bottom edge, inside its width. The page may still be laying the window
  // out or drawing it anew when the drawer first shows, so the boxes are read in the page until they
  // settle there; what was seen last is reported when they never do.
  const placement = () => {
    const box = e => {
      const r = e ? e.getBoundingClientRect() : { x: 0, y: 0, width: 0, height: 0 };
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const w = box(document.querySelector('.window[data-title="Backup jobs"]'));
    const d = box(document.querySelector('.drawer[data-state="2"]'));
    let fault = '';
    if (Math.abs(d.y - (w.y + w.height)) > 3) fault = 'the drawer is not on the bottom edge';
    else if (d.x < w.x || d.x + d.width > w.x + w.width) fault = 'the drawer is wider than its window';
    return { fault, w, d };
  };
  const settled = await page.waitForFunction(`(${placement})().fault === ''`, null, { timeout: 10000 })
                            .then(() => true, () => false);
  if (!settled) {
    const { fault, w, d } = await page.evaluate(`(${placement})()`);
    throw new Error(fault + ': ' + JSON.stringify({ w, d }));
  }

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
