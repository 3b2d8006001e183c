// Types into the sample's name field in Debian's Chromium while the page's requests are held up: first
// one keystroke's request is never answered (the later ones must still reach the program), then one is
// answered late while the keys after it are typed at once (the program must end with the last text, not
// the late one). Environment: TESSALY_CHROMIUM, TESSALY_PROFILE, TESSALY_CHROMIUM_FLAGS
// (runPlaywrightScript), ENTRY.
'use strict';

const { log, openPage } = require('../../support/pagesession.js');

async function main() {
  const { context, page, dialogs } = await openPage();
  await page.goto(process.env.ENTRY);
  const name = page.locator('.window[data-title="Sample window"] [data-name="name"]');
  await name.waitFor();
  await name.fill('');

  // Every event the page sends, in the order it sends them; the texts named here are held up.
  const sent = [];
  let stuck = null;
  const late = 'Photos ';
  await page.route(url => url.pathname === '/event', async route => {
    const event = JSON.parse(route.request().postData() || '{}');
    sent.push(event.text);
    if (event.text === 'P' && !stuck) { stuck = route; return; }  // never answered
    if (event.text === late) await new Promise(resolve => setTimeout(resolve, 500));
    await route.continue();
  });
  // Resolves once the program has answered the event carrying this text.
  const answered = text => page.waitForResponse(r => new URL(r.url()).pathname === '/event' &&
                                                 JSON.parse(r.request().postData() || '{}').text === text);
  // Types the keys and waits until the program has answered each of the texts.
  const typed = async (keys, texts) => {
    const answers = texts.map(answered);
    await name.pressSequentially(keys);
    try {
      await Promise.all(answers);
    } catch (e) {
      throw new Error('one of ' + JSON.stringify(texts) + ' never reached the program; the page sent ' +
                      JSON.stringify(sent));
    }
  };

  await typed('Photos', ['Photos']);
  if (!stuck) throw new Error('the first keystroke was not held: ' + JSON.stringify(sent));
  log('a stuck request held nothing back: ' + JSON.stringify(sent));

  sent.length = 0;
  // The late one is awaited too: the program must have had every text before it is asked which it kept.
  await typed(' backup', [late, 'Photos backup']);
  log('typed past a late answer: ' + JSON.stringify(sent));
  if (dialogs.length) throw new Error('the page ran a script dialog: ' + dialogs.join(', '));
  await context.close();
}

main().then(() => { log('done'); process.exit(0); },
            e => { log('failed: ' + (e && e.stack || e)); process.exit(1); });
