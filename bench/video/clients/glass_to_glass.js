// Glass to glass in vzcamd's page, for video_bench: Debian's Chromium
// through playwright-core logs in as an Operator, and the page plays its
// live view over WebRTC (#live-video) as it does for everyone; beside it
// the same page shows /stream.mjpeg in an <img>, as the page does without
// WebRTC. Each move is a press of the pad's arrow with the mouse; the time
// runs from the button's pointerdown to the first picture that differs from
// the one shown at the press: for WebRTC at the video frame callback
// (requestVideoFrameCallback) that brings it, for MJPEG at the animation
// frame that paints it (the image drawn into a canvas each animation frame).
//   VZCAM_WEB_URL        http://127.0.0.1:PORT
//   VZCAM_USER, VZCAM_PASSWORD  an Operator
//   VZCAM_MOVES          how many presses
//   VZCAM_CLIENT_MODULES tests/clients/node_modules
//   CHROMIUM             the browser (default /usr/bin/chromium)
// Prints "move I webrtc MS mjpeg MS" a press (-1 for a picture that did not
// change within 3 s), "noise WEBRTC MJPEG" (the largest difference between
// still pictures) and "done"; exit 77 without a browser or playwright-core.
'use strict';

const fs = require('fs');
const path = require('path');

const SKIP = 77;
let chromium;
try {
  ({ chromium } = require(path.join(process.env.VZCAM_CLIENT_MODULES, 'playwright-core')));
} catch (e) {
  console.log('skip: playwright-core is not installed (scripts/install-clients.sh)');
  process.exit(SKIP);
}
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(browserPath)) {
  console.log('skip: no browser at ' + browserPath);
  process.exit(SKIP);
}
const url = process.env.VZCAM_WEB_URL;
const moves = Number(process.env.VZCAM_MOVES);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, check, limit = 20000) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

// In the page: a watcher for each picture that samples it into a small
// canvas whenever a new one is shown and keeps how far it is from the
// picture at the last press.
function installWatchers() {
  const SIZE = [160, 120];
  const sampler = (source) => {
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = SIZE;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    return () => {
      context.drawImage(source, 0, 0, SIZE[0], SIZE[1]);
      return context.getImageData(0, 0, SIZE[0], SIZE[1]).data;
    };
  };
  // Mean absolute difference of the green samples, 0..255.
  const difference = (a, b) => {
    let sum = 0;
    for (let i = 1; i < a.length; i += 4) sum += Math.abs(a[i] - b[i]);
    return sum / (a.length / 4);
  };
  const watcher = (sample) => ({ sample, last: null, previous: null, reference: null,
    changedAt: null, stillNoise: 0, shown: 0 });
  const look = (w, now, picture = w.sample()) => {
    w.shown++;
    if (w.last && w.reference === null) {
      w.stillNoise = Math.max(w.stillNoise, difference(picture, w.last));
    }
    w.last = picture;
    if (w.reference && w.changedAt === null && difference(picture, w.reference) > window.threshold) {
      w.changedAt = now;
    }
  };

  const video = document.getElementById('live-video');
  const img = document.createElement('img');
  img.id = 'bench-mjpeg';
  img.width = 320;
  img.src = '/stream.mjpeg';
  document.body.appendChild(img);
  window.watchers = { webrtc: watcher(sampler(video)), mjpeg: watcher(sampler(img)) };
  window.threshold = Infinity;
  const onVideoFrame = (now) => {
    look(window.watchers.webrtc, now);
    video.requestVideoFrameCallback(onVideoFrame);
  };
  video.requestVideoFrameCallback(onVideoFrame);
  // An <img> of a multipart stream says nothing when its picture changes:
  // what the page shows is looked at every animation frame, and counted
  // only when it differs from the animation frame before (a still scene
  // is the same JPEG frame after frame: one picture).
  let lastPainted = null;
  const onAnimationFrame = (now) => {
    if (img.naturalWidth > 0) {
      const w = window.watchers.mjpeg;
      const picture = w.sample();
      if (!lastPainted || difference(picture, lastPainted) > 0) look(w, now, picture);
      lastPainted = picture;
    }
    requestAnimationFrame(onAnimationFrame);
  };
  requestAnimationFrame(onAnimationFrame);
  // The press itself, before the page's own handler acts on it.
  window.pressedAt = null;
  window.addEventListener('pointerdown', (event) => {
    window.pressedAt = event.timeStamp;
    for (const w of Object.values(window.watchers)) {
      w.reference = w.last;
      w.changedAt = null;
    }
  }, true);
}

(async () => {
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    // The server offers WebRTC candidates on loopback only.
    args: ['--allow-loopback-in-peer-connection']
      .concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  let status = 0;
  try {
    const page = await (await browser.newContext({ viewport: { width: 1100, height: 780 } })).newPage();
    page.on('pageerror', (e) => console.log('# page error: ' + e.message));
    await page.goto(url + '/');
    await page.fill('#login-user', process.env.VZCAM_USER);
    await page.fill('#login-password', process.env.VZCAM_PASSWORD);
    await page.click('#login-submit');
    await waitFor('WebRTC', async () => (await page.textContent('#live-mode')) === 'Live: WebRTC');
    await waitFor('the pad', async () => !(await page.isDisabled('#pad-right')));
    await page.evaluate(installWatchers);
    const shown = () => page.evaluate(() => [window.watchers.webrtc.shown, window.watchers.mjpeg.shown]);
    await waitFor('both pictures', async () => (([webrtc, mjpeg]) => webrtc > 10 && mjpeg > 0)(await shown()))
      .catch(async (e) => { throw new Error(e.message + ' (pictures shown: ' + await shown() + ')'); });
    // The still pictures' own differences (the encoders' noise) for 2 s,
    // then a change is what stands well above them.
    await sleep(2000);
    const noise = await page.evaluate(() => [window.watchers.webrtc.stillNoise, window.watchers.mjpeg.stillNoise]);
    await page.evaluate((t) => { window.threshold = t; }, Math.max(1, 4 * Math.max(...noise)));
    console.log('noise ' + noise.map((n) => n.toFixed(3)).join(' '));
    for (let i = 0; i < moves; i++) {
      // Left and right in turn: the camera stays near where it began.
      const box = await page.locator(i % 2 ? '#pad-left' : '#pad-right').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      let seen;
      const deadline = Date.now() + 3000;
      do {
        await sleep(20);
        seen = await page.evaluate(() => ({ pressed: window.pressedAt,
          webrtc: window.watchers.webrtc.changedAt, mjpeg: window.watchers.mjpeg.changedAt }));
      } while ((seen.webrtc === null || seen.mjpeg === null) && Date.now() < deadline);
      await page.mouse.up();
      const since = (t) => (t === null || seen.pressed === null ? -1 : t - seen.pressed);
      console.log('move ' + i + ' webrtc ' + since(seen.webrtc).toFixed(1) + ' mjpeg ' + since(seen.mjpeg).toFixed(1));
      // The camera stops, and what was on its way is shown, before the next.
      await sleep(1500);
    }
    console.log('done');
  } catch (e) {
    console.log('failed: ' + (e && e.stack ? e.stack : e));
    status = 1;
  } finally {
    await browser.close();
  }
  process.exit(status);
})();
