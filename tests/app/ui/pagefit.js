// Drives the window page in Debian's Chromium: a tab view without tabs ("Wizard") draws no tab bar
// and its selected page, one with tabs ("Tabs") its bar; four message boxes ("Box 1".."Box 4") show
// their texts whole, nothing cut at the bottom or the side. Environment: TESSALY_CHROMIUM,
// TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS, TEXTS (the boxes' texts).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();
  const texts = JSON.parse(process.env.TEXTS);
  await page.goto(process.env.ENTRY);

  const wizard = page.locator('.window[data-title="Wizard"]');
  const tabbed = page.locator('.window[data-title="Tabs"]');
  await wizard.locator('.tabs').waitFor();
  await tabbed.locator('.tabbar').waitFor();
  const pages = await wizard.evaluate(w => {
    const tabs = w.querySelector('.tabs');
    return { bars: w.querySelectorAll('.tabbar, .tabbar button').length, page: tabs.dataset.page,
             border: getComputedStyle(tabs).borderTopWidth, text: w.textContent };
  });
  if (pages.bars !== 0) throw new Error('the tabless view draws ' + pages.bars + ' tab elements');
  if (pages.page !== 'Second' || !pages.text.includes('Page Second')) throw new Error('the wizard shows ' + JSON.stringify(pages));
  if (pages.border !== '0px') throw new Error('the tabless view has a frame of ' + pages.border);
  const buttons = await tabbed.locator('.tabbar button').allTextContents();
  if (buttons.join(',') !== 'First,Second,Third') throw new Error('the tab bar reads ' + buttons.join(','));
  await page.screenshot({ path: process.env.SHOTS + '/ui-tabless.png' });
  log('tabless view drawn without tabs');

  for (let i = 0; i < texts.length; ++i) {
    const box = page.locator(`.window[data-title="Box ${i + 1}"]`);
    const label = box.locator('[data-name="text"]');
    await label.waitFor();
    const fit = await label.evaluate(e => {
      // Every line box of the text lies inside the label and the label inside its window.
      const range = document.createRange();
      range.selectNodeContents(e);
      const own = e.getBoundingClientRect();
      const win = e.closest('.window').getBoundingClientRect();
      const rects = Array.from(range.getClientRects());
      const out = rects.filter(r => r.bottom > own.bottom + 0.5 || r.right > own.right + 0.5 || r.top < own.top - 0.5);
      return { text: e.textContent, lines: rects.length, cut: out.length, inside: own.bottom <= win.bottom && own.right <= win.right };
    });
    if (fit.text !== texts[i]) throw new Error('box ' + (i + 1) + ' shows ' + JSON.stringify(fit.text));
    if (fit.cut || !fit.inside) throw new Error('box ' + (i + 1) + ' cuts its text: ' + JSON.stringify(fit));
    log('box ' + (i + 1) + ': ' + fit.lines + ' line boxes, none cut');
  }
  await page.screenshot({ path: process.env.SHOTS + '/ui-alert-lines.png' });
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
