// Drives the window page in Debian's Chromium: the "Images" window with a bundled image and a sign, a
// drawing with an image in it, and a table whose rows carry status images. Environment:
// TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript), ENTRY, SHOTS.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();

  await page.goto(process.env.ENTRY);
  const window = page.locator('.window[data-title="Images"]');
  await window.waitFor();

  // The bundled image is drawn from the page's own address; the name without a file keeps its sign.
  const bundled = window.locator('[data-name="bundled"] img');
  await bundled.waitFor();
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#screen img')).every(i => i.complete));
  const drawn = await bundled.evaluate(i => [i.naturalWidth, new URL(i.src).pathname]);
  if (drawn[0] !== 64 || drawn[1] !== '/images/icon_error.png') throw new Error('the image view shows ' + JSON.stringify(drawn));
  const sign = await window.locator('[data-name="sign"]').evaluate(e => [e.textContent, e.querySelectorAll('img').length]);
  if (sign[0] !== '⚠' || sign[1] !== 0) throw new Error('the unknown image shows ' + JSON.stringify(sign));

  // Each row's status image, loaded.
  const cells = await window.locator('[data-name="jobs"] .row img.cellimage').evaluateAll(
    images => images.map(i => new URL(i.src).pathname + ':' + i.naturalWidth));
  const expected = ['/images/statusOk.png:32', '/images/statusError.png:32', '/images/statusWork.png:32'];
  if (JSON.stringify(cells) !== JSON.stringify(expected)) throw new Error('the rows show ' + JSON.stringify(cells));

  // The drawing: the running image in blue where it was drawn, the unknown one a grey box.
  const pixel = (x, y) => window.locator('[data-name="strip"] canvas').evaluate((c, [px, py]) =>
    Array.from(c.getContext('2d').getImageData(px, py, 1, 1).data), [x, y]);
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-name="strip"] canvas');
    return c && c.getContext('2d').getImageData(13, 24, 1, 1).data[2] > 150;
  });
  const image = await pixel(13, 24);
  const box = await pixel(64, 20);
  if (!(image[2] > 150 && image[0] < 120)) throw new Error('the drawn image is ' + image);
  if (box.slice(0, 3).join() !== '154,167,182') throw new Error('the box of the unknown image is ' + box);

  await page.screenshot({ path: process.env.SHOTS + '/ui-images.png' });
  log('images drawn');
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
