// Drives the storage set-up dialog (layout "backup") in Debian's Chromium: takes a screenshot of every
// page, types the addresses of CASES into the share and local-folder pages and expects OK as the test
// driver found it, checks that addresses, folder and drive names with markup and quotes are drawn as
// text, and that a typed password never comes back from the program.
// Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS (runPlaywrightScript),
// ENTRY (the entry address), SHOTS (the screenshot folder), CASES ([{page, field, text, ok}]),
// PAGES ([{mode, name}] in the order "next page" shows them), DRIVE (a drive's path with markup).
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

const WINDOW = '.window[data-title="Add storage"]';
// The tab each page is shown on, and its label in the layout.
const TABS = { 1: 'Network share', 4: 'Kinds', 5: 'Credentials', 6: 'Storages', 7: 'Browse', 8: 'Password',
               9: 'New storage', 10: 'Name', 11: 'Local folder', 12: 'Drives', 13: 'Problems', 14: 'Sign in' };

async function main() {
  const { context, page, dialogs } = await openPage();
  const cases = JSON.parse(process.env.CASES);
  const pages = JSON.parse(process.env.PAGES);
  await page.goto(process.env.ENTRY);
  const win = page.locator(WINDOW);
  const named = name => win.locator(`[data-name="${name}"]`);
  const waitForTab = label => page.waitForFunction(([w, l]) => {
    // The dialog's pages have no tabs: the page shown is named on the tab view.
    const t = document.querySelector(w + ' .tabs');
    return t && t.dataset.page === l && !t.querySelector('.tabbar');
  }, [WINDOW, label]);
  const waitForOk = enabled => page.waitForFunction(([w, e]) => {
    const b = document.querySelector(w + ' [data-name="ok"]');
    return b && b.disabled === !e;
  }, [WINDOW, enabled]);
  // Nothing typed or listed became an element: no bold, italic or image in the window.
  const noMarkup = async where => {
    const made = await win.evaluate(w => w.querySelectorAll('b, i, img:not(.picture)').length);
    if (made) throw new Error(where + ': markup became ' + made + ' elements');
  };

  for (let i = 0; i < pages.length; ++i) {
    const shown = pages[i];
    if (i > 0) await named('nextPage').click();
    await waitForTab(TABS[shown.mode]);

    const typed = cases.filter(c => c.page === shown.mode);
    for (const c of typed) {
      const field = named(c.field);
      await field.fill(c.text);
      await waitForOk(c.ok);
      if (await field.inputValue() !== c.text) throw new Error(c.text + ' shows as ' + await field.inputValue());
      log('"' + c.text + '": OK ' + (c.ok ? 'enabled' : 'disabled') + ' as under the driver');
    }
    if (shown.mode === 1) {
      // The share's password goes to the program and never comes back.
      await named('storagePassword').fill('share secret 1234');
      await page.waitForFunction(() => true);
      const text = await page.evaluate(() => fetch('/snapshot').then(r => r.text()));
      if (text.includes('share secret 1234')) throw new Error('the password came back in the snapshot');
      const description = await named('actionDescription').textContent();
      if (!description.includes('"Choose Storage"')) throw new Error('the description reads ' + description);
    }
    if (shown.mode === 12) {
      // The drive list names each drive by the path's part behind its last "/", markup kept as text,
      // with the whole path drawn on the second line and the drive's image beside it.
      const last = process.env.DRIVE.slice(process.env.DRIVE.lastIndexOf('/') + 1);
      await page.waitForFunction(([w, d]) => Array.from(document.querySelectorAll(w + ' [data-name="usbTableView"] .celltext'))
        .some(c => c.textContent === d), [WINDOW, last]);
      await page.waitForFunction(w => document.querySelectorAll(w + ' [data-name="usbTableView"] canvas.celldrawing').length >= 2,
        WINDOW);
    }
    if (shown.mode === 5 && shown.name === 'ftp') {
      const address = 'ftp://me@"srv\'/<b>x</b>';
      await named('enterCredentialAddress').fill(address);
      await page.waitForFunction(([w, a]) => {
        const e = document.querySelector(w + ' [data-name="enterCredentialAddress"]');
        return e && e.value === a;
      }, [WINDOW, address]);
      // Deleting the scheme puts the last valid address back in the program (the field being typed
      // into keeps the person's text until it is drawn anew).
      await named('enterCredentialAddress').fill('ft://host');
      await page.waitForFunction(a => fetch('/snapshot').then(r => r.json())
        .then(s => s.views.find(v => v.name === 'enterCredentialAddress').text === a), address);
    }
    // The kind's picture is drawn from the program's images.
    const picture = { 5: 'enterCredentialImage', 14: 'oauthImage' }[shown.mode];
    if (picture) {
      await page.waitForFunction(([w, n]) => {
        const img = document.querySelector(w + ` [data-name="${n}"] img.picture`);
        return img && img.complete && img.naturalWidth > 0;
      }, [WINDOW, picture]);
    }
    await noMarkup(shown.name);
    await page.screenshot({ path: process.env.SHOTS + '/setup-' + shown.name + '.png' });
    log('page ' + shown.name);
  }

  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
