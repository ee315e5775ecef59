// The control page on a phone: a touch screen 390 x 844 CSS pixels wide in
// Chromium's mobile emulation, fingers put down through the DevTools
// protocol (playwright's own touch screen only taps), so that the browser's
// own gestures (scrolling, pinch zoom) act on them as on a phone.
'use strict';

const {
  run, waitFor, sleep, cameraPosition, shownPosition, stillPosition, artifact, assert, testUsers,
} = require('./harness');

const PHONE = {
  viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true,
};

const operator = testUsers().find((user) => user.level === 'Operator');

// One finger (or two) on the screen, in CSS pixels of the viewport.
function fingers(cdp) {
  const send = (type, points) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })),
  });
  return {
    down: (...points) => send('touchStart', points),
    move: (...points) => send('touchMove', points),
    up: () => send('touchEnd', []),
    cancel: () => send('touchCancel', []),
  };
}

async function centreOf(page, selector) {
  await page.locator(selector).scrollIntoViewIfNeeded();
  const box = await page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

// What the browser did to the page under the finger: scrolled, zoomed.
const viewState = (page) => page.evaluate(() => ({
  x: window.scrollX, y: window.scrollY, scale: window.visualViewport.scale,
}));
const sameView = (a, b) => a.x === b.x && a.y === b.y && Math.abs(a.scale - b.scale) < 0.01;

// A finger that slides 150 px up in ten steps, as a swipe that scrolls.
async function slideUp(touch, [x, y]) {
  await touch.down([x, y]);
  for (let i = 1; i <= 10; ++i) {
    await touch.move([x, y - 15 * i]);
    await sleep(16);
  }
}

// Two fingers that spread 160 px apart, as a pinch that zooms in.
async function spread(touch, [x, y]) {
  await touch.down([x - 10, y], [x + 10, y]);
  for (let i = 1; i <= 10; ++i) {
    await touch.move([x - 10 - 8 * i, y], [x + 10 + 8 * i, y]);
    await sleep(16);
  }
}

run(async ({ step, newPage, url }) => {
  const page = await newPage(PHONE);
  const touch = fingers(await page.context().newCDPSession(page));
  const shown = shownPosition(page);

  await step('an Operator logs in on the phone; the read-out and the picture come', async () => {
    await page.goto(url + '/');
    await page.waitForSelector('#login:not([hidden])');
    await page.fill('#login-user', operator.name);
    await page.fill('#login-password', operator.password);
    await page.tap('#login-submit');
    await page.waitForSelector('#who:not([hidden])');
    await page.waitForSelector('#pad-right:not([disabled])');
    await waitFor('the read-out', async () => (await page.textContent('#pan')) !== '–');
    await waitFor('a picture', () => page.evaluate(() => document.getElementById('live').naturalWidth > 0 ||
      document.getElementById('live-video').videoWidth > 0));
  });

  await step('at a phone width the picture, the pad and the zoom slider fit on the first screen, no sideways scrolling', async () => {
    const fit = await page.evaluate(() => {
      const width = window.innerWidth;
      const boxes = {};
      for (const id of ['view', 'pad', 'zoom', 'zoom-in', 'zoom-out', 'pad-right', 'pad-left']) {
        const r = document.getElementById(id).getBoundingClientRect();
        boxes[id] = { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
      }
      return { width, height: window.innerHeight, scrollWidth: document.scrollingElement.scrollWidth, boxes };
    });
    assert(fit.width === 390, 'a viewport ' + fit.width + ' px wide');
    assert(fit.scrollWidth <= fit.width, 'the page is ' + fit.scrollWidth + ' px wide: ' + JSON.stringify(fit));
    // All on the first screen as the page opens: aim and move without scrolling.
    for (const [id, box] of Object.entries(fit.boxes)) {
      assert(box.width > 0 && box.height > 0 && box.left >= 0 && box.right <= fit.width &&
        box.top >= 0 && box.bottom <= fit.height, '#' + id + ' is not within the screen: ' + JSON.stringify(box));
    }
    // A finger's width: the pad's buttons are big enough to hit.
    assert(fit.boxes['pad-right'].width >= 44, 'pad buttons ' + fit.boxes['pad-right'].width + ' px');
    // Every visible button and slider at least a finger high.
    const low = await page.evaluate(() => [...document.querySelectorAll('button, input[type=range]')]
      .map((e) => ({ id: e.id || e.className || e.textContent, height: e.getBoundingClientRect().height }))
      .filter((b) => b.height > 0 && b.height < 44));
    assert(low.length === 0, 'lower than 44 px: ' + JSON.stringify(low));
    await page.screenshot({ path: artifact('web-phone.png'), fullPage: true });
  });

  await step('a finger held on the right arrow for half a second pans right, then stops', async () => {
    const before = await stillPosition();
    await touch.down(await centreOf(page, '#pad-right'));
    await sleep(500);
    await touch.up();
    const after = await stillPosition();
    assert(after.pan > before.pan, 'pan ' + before.pan + ' -> ' + after.pan);
    await sleep(1000);  // longer than the server's move timeout: nothing goes on by itself
    const later = await cameraPosition();
    assert(later.pan === after.pan, 'still moving: ' + after.pan + ' -> ' + later.pan);
  });

  await step('a cancelled touch on the left arrow stops the move', async () => {
    const before = await stillPosition();
    await touch.down(await centreOf(page, '#pad-left'));
    await waitFor('the pan to change', async () => (await cameraPosition()).pan < before.pan);
    await touch.cancel();
    assert(!(await page.locator('#pad-left').evaluate((b) => b.classList.contains('held'))),
      'the button still shows a hold');
    const stopped = await stillPosition();
    await sleep(1000);
    const later = await cameraPosition();
    assert(later.pan === stopped.pan, 'moved on after the cancel: ' + stopped.pan + ' -> ' + later.pan);
  });

  // Each axis there and back, so that the pan stays clear of its end stops.
  const gestures = [
    { what: 'a swipe', gesture: slideUp, on: '#pad-right', axis: 'pan', sign: 1 },
    { what: 'a pinch', gesture: spread, on: '#pad-left', axis: 'pan', sign: -1 },
    { what: 'a swipe', gesture: slideUp, on: '#zoom-in', axis: 'zoom', sign: 1 },
    { what: 'a pinch', gesture: spread, on: '#zoom-out', axis: 'zoom', sign: -1 },
  ];
  for (const { what, gesture, on, axis, sign } of gestures) {
    await step(what + ' on ' + on + ' moves the camera, not the page', async () => {
      const view = await viewState(page);
      const before = await stillPosition(shown);
      await gesture(touch, await centreOf(page, on));
      const moved = await waitFor(axis + ' to change', async () => {
        const now = await shown();
        return sign * (now[axis] - before[axis]) > 0 ? now : null;
      }, 5000);
      // A gesture the browser took for itself would have cancelled the
      // pointer, and the page would have stopped the move at once.
      await sleep(600);
      const later = await shown();
      const after = await viewState(page);
      await touch.up();
      assert(sign * (later[axis] - moved[axis]) > 0,
        'the hold ended: ' + axis + ' ' + moved[axis] + ' -> ' + later[axis]);
      assert(sameView(view, after), 'the page moved: ' + JSON.stringify(view) + ' -> ' + JSON.stringify(after));
      await stillPosition(shown);
    });
  }

  await step('a swipe and a pinch on the picture leave the page as it is', async () => {
    for (const [what, gesture] of [['a swipe', slideUp], ['a pinch', spread]]) {
      const view = await viewState(page);
      await gesture(touch, await centreOf(page, '#view'));
      await touch.up();
      await sleep(500);
      const after = await viewState(page);
      assert(sameView(view, after), what + ' on the picture moved the page: ' +
        JSON.stringify(view) + ' -> ' + JSON.stringify(after));
    }
  });

  await step('a tap on the picture centres the camera there', async () => {
    const start = await stillPosition(shown);
    const [x, y] = await centreOf(page, '#view');
    const box = await page.locator('#view').boundingBox();
    await page.touchscreen.tap(x + box.width * 0.3, y);
    const after = await waitFor('the pan to grow', async () => {
      const now = await shown();
      return now.pan > start.pan ? now : null;
    });
    assert(Math.abs(after.tilt - start.tilt) <= 2, 'tilt ' + start.tilt + ' -> ' + after.tilt);
    await stillPosition(shown);
  });

  // Chromium's headless touch screen makes no long press of its own: the
  // context menu a phone opens there comes as the event a phone sends.
  await step('a long press on the pad opens no menu and selects nothing; the hold goes on', async () => {
    const before = await stillPosition();
    await touch.down(await centreOf(page, '#pad-left'));
    await waitFor('the pan to change', async () => (await cameraPosition()).pan < before.pan);
    const opened = await page.locator('#pad-left').evaluate((button) => {
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      return button.dispatchEvent(menu);
    });
    assert(!opened, 'the page let the context menu open');
    const selected = await page.evaluate(() => {
      const selection = window.getSelection();
      selection.selectAllChildren(document.getElementById('pad'));
      const text = selection.toString();
      selection.removeAllRanges();
      return text;
    });
    assert(selected.trim() === '', 'the pad\'s arrows can be selected: ' + JSON.stringify(selected));
    const during = await cameraPosition();
    await sleep(1200);
    const later = await cameraPosition();
    await touch.up();
    assert(later.pan < during.pan, 'the hold ended: pan ' + during.pan + ' -> ' + later.pan);
    const stopped = await stillPosition();
    await sleep(1000);
    assert((await cameraPosition()).pan === stopped.pan, 'moved on after the finger left');
  });

  // The control, last because it leaves the page zoomed: in this browser the
  // same swipe and pinch do scroll and zoom the page elsewhere, so their
  // absence above is the page's doing.
  await step('a swipe scrolls the page and a pinch zooms it over the presets', async () => {
    const start = await viewState(page);
    await slideUp(touch, await centreOf(page, '#preset-panel h2'));
    await touch.up();
    const scrolled = await waitFor('a scroll', async () => {
      const now = await viewState(page);
      return now.y !== start.y ? now : null;
    }, 3000);
    await spread(touch, await centreOf(page, '#preset-panel h2'));
    await touch.up();
    await waitFor('a zoom', async () => (await viewState(page)).scale > scrolled.scale + 0.1, 3000);
  });

});
