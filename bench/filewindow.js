// The file tree window of bench_filewindow in Debian's Chromium: clicks the triangle of the folder
// "big" (100,000 files) and prints the time, measured in the page, from the click until the frame
// after the first row of the folder's files is in the page ("page_first_rows_ms=<ms>").
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY.
'use strict';

const { log, openPage } = require('../tests/support/pagesession.js');

const WINDOW = '.window[data-title="File tree"]';

async function main() {
  const { context, page } = await openPage();
  await page.goto(process.env.ENTRY);
  await page.waitForFunction(w => Array.from(document.querySelectorAll(w + ' .row'))
    .some(r => r.textContent.includes('big') && r.querySelector('.disclosure')?.textContent === '▸'), WINDOW);
  const ms = await page.evaluate(w => new Promise(resolve => {
    const shown = () => Array.from(document.querySelectorAll(w + ' .row')).some(r => r.textContent.includes('Document '));
    const row = Array.from(document.querySelectorAll(w + ' .row')).find(r => r.textContent.includes('big'));
    const start = performance.now();
    // Drawn: the frame after the one that laid the rows out.
    const observer = new MutationObserver(() => {
      if (!shown()) return;
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    row.querySelector('.disclosure').click();
  }), WINDOW);
  log('page_first_rows_ms=' + ms.toFixed(1));
  await context.close();
}

main().then(() => process.exit(0), e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
