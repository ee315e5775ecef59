// Steering on the picture and from a gamepad, in Chromium, the camera's
// position read from the server's status: a drag aims the camera at a speed
// that follows it and stops on release (mouse on a desktop, a finger on a
// phone), a box drawn with Shift or in box zoom zooms into it, and a
// gamepad (one the test puts in the page: this browser has no device) pans,
// tilts and zooms while its sticks are out and is read only while it is
// connected; a home set here is where Home goes; a stored preset is deleted.
//   VZCAM_WEB_URL   a server with --users
'use strict';

const { run, waitFor, sleep, cameraPosition, shownPosition, stillPosition, assert, env, testUsers } =
  require('./harness');
const { execFile } = require('child_process');

const operator = testUsers().find((u) => u.level === 'Operator');
const PHONE = {
  viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true,
};

function moveWithTool(pan, tilt, zoom) {
  return new Promise((resolve, reject) => {
    execFile(env('VZCAM_TOOL'), ['--camera', env('VZCAM_CAMERA'), 'move', String(pan), String(tilt),
      String(zoom), '--wait'], { timeout: 30000 }, (error, stdout, stderr) => {
      if (error) reject(new Error('vzcam move: ' + error.message + ' ' + stderr));
      else resolve();
    });
  });
}

async function logIn(page, url) {
  await page.goto(url + '/');
  await page.fill('#login-user', operator.name);
  await page.fill('#login-password', operator.password);
  await page.click('#login-submit');
  await page.waitForSelector('#who:not([hidden])');
  await page.waitForSelector('#pad-right:not([disabled])');
  await waitFor('the read-out', async () => (await page.textContent('#pan')) !== '–');
  await waitFor('a picture', () => page.evaluate(() => document.getElementById('live').naturalWidth > 0 ||
    document.getElementById('live-video').videoWidth > 0));
}

// The moves the page asks for, as their bodies, from when this is called.
function recordMoves(page) {
  const moves = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/move')) moves.push(JSON.parse(request.postData()));
  });
  return moves;
}

// Waits until read gives a position whose axis has gone the way of sign.
const goneWay = (read, before, axis, sign) => waitFor(axis + ' to go ' + (sign > 0 ? 'up' : 'down'),
  async () => {
    const now = await read();
    return sign * (now[axis] - before[axis]) > 0 ? now : null;
  }, 8000);

// After a release: the camera stands, and a second later is where it stood.
async function staysStopped(read) {
  const stopped = await stillPosition(read);
  await sleep(1000);
  const later = await read();
  assert(later.pan === stopped.pan && later.tilt === stopped.tilt && later.zoom === stopped.zoom,
    'moved on after the release: ' + JSON.stringify(stopped) + ' -> ' + JSON.stringify(later));
  return stopped;
}

// A drag from the picture's centre by (dx, dy) of its smaller side, held
// until the axes named have gone their ways; the moves it asked for.
async function dragHeld(page, moves, read, dx, dy, ways, speed) {
  const box = await page.locator('#view').boundingBox();
  const side = Math.min(box.width, box.height);
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  const before = await stillPosition(read);
  const from = moves.length;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i) await page.mouse.move(x + (dx * side * i) / 5, y + (dy * side * i) / 5);
  for (const [axis, sign] of ways) await goneWay(read, before, axis, sign);
  await waitFor('a move at ' + speed, async () => moves.length > from &&
    Math.abs(moves[moves.length - 1].speed - speed) < 0.02);
  await page.mouse.up();
  await staysStopped(read);
  return moves.slice(from);
}

// The box from (x0, y0) to (x1, y1), shares of the picture's width and
// height from its top left corner, drawn with the mouse.
async function drawBox(page, [x0, y0], [x1, y1], shift) {
  const box = await page.locator('#view').boundingBox();
  const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(...at(x0, y0));
  await page.mouse.down();
  for (let i = 1; i <= 4; ++i) {
    await page.mouse.move(...at(x0 + ((x1 - x0) * i) / 4, y0 + ((y1 - y0) * i) / 4));
  }
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

run(async ({ step, newPage, url }) => {
  const page = await newPage();
  // The gamepad the page will find: navigator.getGamepads answers from a
  // list the test fills, and counts how often it is asked.
  await page.addInitScript(() => {
    const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
    window.testPad = { id: 'test pad', index: 0, connected: true, mapping: 'standard',
      axes: [0, 0, 0, 0], buttons };
    window.testPads = [];
    window.padReadings = 0;
    navigator.getGamepads = () => { ++window.padReadings; return window.testPads; };
  });
  await logIn(page, url);
  const read = shownPosition(page);
  const moves = recordMoves(page);

  await step('a drag to the right pans right at the drag\'s speed and stops on release', async () => {
    await moveWithTool(0, 0, 0);
    // 0.1 of the side is 0.4 of the full speed's reach; 0.4 is past it.
    const near = await dragHeld(page, moves, read, 0.1, 0, [['pan', 1]], 0.4);
    const far = await dragHeld(page, moves, read, 0.4, 0, [['pan', 1]], 1);
    assert(near.length > 0 && far.length > 0, 'no moves asked for');
    for (const m of near.concat(far)) {
      assert(m.pan === 1 && m.tilt === 0 && m.zoom === 0, 'not a pan right: ' + JSON.stringify(m));
    }
    // The speed grew with the drag and never passed the full speed.
    const speeds = near.concat(far).map((m) => m.speed);
    assert(speeds.every((v, i) => i === 0 || v >= speeds[i - 1] - 1e-9 || i === near.length),
      'the speed did not follow the drag: ' + speeds.join(' '));
    assert(speeds.every((v) => v > 0 && v <= 1), 'speeds ' + speeds.join(' '));
  });

  await step('a drag up and to the left goes both ways at once', async () => {
    const moved = await dragHeld(page, moves, read, -0.3, -0.3, [['pan', -1], ['tilt', 1]], 1);
    assert(moved.some((m) => m.pan === -1 && m.tilt === 1), 'no diagonal: ' + JSON.stringify(moved));
  });

  // Half the view spans 320 pan and 240 tilt units at zoom 0; a box a
  // quarter of the picture's width and height magnifies 4 x (zoom 55).
  await step('Shift and a box on the picture centre it there and zoom by the box\'s share', async () => {
    await moveWithTool(0, 0, 0);
    const start = await stillPosition(read);
    await drawBox(page, [0.5, 0.25], [0.75, 0.5], true);
    const after = await waitFor('the box zoom', async () => {
      const now = await stillPosition(read);
      return now.zoom !== start.zoom ? now : null;
    });
    assert(Math.abs(after.zoom - 55) <= 1, 'zoom ' + after.zoom);
    assert(Math.abs(after.pan - start.pan - 80) <= 2, 'pan ' + start.pan + ' -> ' + after.pan);
    assert(Math.abs(after.tilt - start.tilt - 60) <= 2, 'tilt ' + start.tilt + ' -> ' + after.tilt);
    assert(await page.isHidden('#zoom-box'), 'the box stays drawn');
  });

  await step('box zoom, turned on from the keyboard, draws a box without Shift', async () => {
    const start = await stillPosition(read);
    await page.focus('#box-zoom');
    await page.keyboard.press('Space');
    assert(await page.getAttribute('#box-zoom', 'aria-pressed') === 'true', 'box zoom not on');
    // A box of 0.25 x 0.2 at zoom 55 (4 x) asks for 16 x: the zoom's end
    // bounds it.
    await drawBox(page, [0.25, 0.4], [0.5, 0.6], false);
    const after = await waitFor('the box zoom', async () => {
      const now = await stillPosition(read);
      return now.zoom !== start.zoom ? now : null;
    });
    assert(after.zoom === 128, 'zoom ' + after.zoom + ', not the end of its range');
    // 0.25 of the half width left, at 4 x: 20 units.
    assert(Math.abs(after.pan - start.pan + 20) <= 2, 'pan ' + start.pan + ' -> ' + after.pan);
    assert(Math.abs(after.tilt - start.tilt) <= 2, 'tilt ' + start.tilt + ' -> ' + after.tilt);
    await page.focus('#box-zoom');
    await page.keyboard.press('Enter');
    assert(await page.getAttribute('#box-zoom', 'aria-pressed') === 'false', 'box zoom stays on');
    assert(await page.getAttribute('#box-zoom', 'title'), 'box zoom has no description');
  });

  await step('a gamepad is read only while connected; its first stick pans and tilts', async () => {
    await moveWithTool(0, 0, 64);
    await sleep(300);
    assert(await page.evaluate(() => window.padReadings) === 0, 'the page read a gamepad before one came');
    await page.evaluate(() => {
      window.testPads = [window.testPad];
      const connected = new Event('gamepadconnected');
      Object.defineProperty(connected, 'gamepad', { value: window.testPad });
      window.dispatchEvent(connected);
    });
    await waitFor('the gamepad named', async () => (await page.textContent('#gamepad-state')).includes('test pad'));
    const cases = [
      { axes: [0.9, 0, 0, 0], ways: [['pan', 1]] },
      { axes: [0, -0.9, 0, 0], ways: [['tilt', 1]] },
      { axes: [-0.7, 0.7, 0, 0], ways: [['pan', -1], ['tilt', -1]] },
      { axes: [0, 0, 0, -0.9], ways: [['zoom', 1]] },
      { trigger: 6, ways: [['zoom', -1]] },
    ];
    for (const c of cases) {
      const before = await stillPosition(read);
      await page.evaluate((c) => {
        if (c.axes) window.testPad.axes = c.axes;
        if (c.trigger !== undefined) window.testPad.buttons[c.trigger] = { pressed: true, touched: true, value: 1 };
      }, c);
      for (const [axis, sign] of c.ways) await goneWay(read, before, axis, sign);
      // Let go: the sticks back in the middle, the triggers up.
      await page.evaluate(() => {
        window.testPad.axes = [0.05, -0.05, 0, 0];
        window.testPad.buttons[6] = { pressed: false, touched: false, value: 0 };
      });
      await staysStopped(read);
    }
  });

  await step('a gamepad that goes stops its move and is read no more', async () => {
    const before = await stillPosition(read);
    await page.evaluate(() => { window.testPad.axes = [0.9, 0, 0, 0]; });
    await goneWay(read, before, 'pan', 1);
    await page.evaluate(() => {
      window.testPads = [];
      const gone = new Event('gamepaddisconnected');
      Object.defineProperty(gone, 'gamepad', { value: window.testPad });
      window.dispatchEvent(gone);
    });
    await staysStopped(read);
    const readings = await page.evaluate(() => window.padReadings);
    await sleep(500);
    assert(await page.evaluate(() => window.padReadings) === readings, 'the page still reads the gamepad');
    assert(await page.textContent('#gamepad-state') === '', 'the gamepad is still named');
  });

  await step('Set home here keeps the pose, zoom included, and Home goes there', async () => {
    const status = () => page.evaluate(async () => (await fetch('/api/status')).json());
    assert((await status()).home === null, 'a home before one was set');
    await moveWithTool(100, 50, 40);
    const pose = await stillPosition(read);
    await page.focus('#home-set');
    await page.keyboard.press('Enter');
    await waitFor('the home kept', async () => {
      const home = (await status()).home;
      return home && home.pan === 100 && home.tilt === 50 && home.zoom === 40;
    });
    await waitFor('the home shown', async () =>
      (await page.textContent('#home-at')) === 'pan 100, tilt 50, zoom 40');
    await moveWithTool(-100, -20, 0);
    await stillPosition(read);
    await page.click('#home');
    const back = await waitFor('the camera at home', async () => {
      const now = await stillPosition(read);
      return now.pan === pose.pan && now.tilt === pose.tilt && now.zoom === pose.zoom ? now : null;
    });
    // The same from the Home key, read by vzcam.
    await moveWithTool(0, 0, 0);
    await stillPosition(read);
    await page.locator('#event-log').focus().catch(() => {});
    await page.keyboard.press('Home');
    await waitFor('vzcam to read the home', async () => {
      const p = await cameraPosition();
      return p.pan === 100 && p.tilt === 50 && p.zoom === 40;
    });
    assert(back.zoom === 40, 'zoom ' + back.zoom);
  });

  await step('a stored preset is deleted, from the mouse and from the keyboard', async () => {
    const preset = (index) => page.evaluate(async (i) =>
      (await (await fetch('/api/status')).json()).presets[i], index);
    for (const [index, how] of [[4, 'click'], [5, 'keyboard']]) {
      const row = page.locator('#presets .preset').nth(index);
      assert(await row.locator('.preset-remove').isHidden(), 'an empty preset offers a delete');
      await row.locator('.preset-name').fill('Gate ' + index);
      await row.locator('.preset-store').click();
      await waitFor('preset ' + (index + 1) + ' stored', async () => (await preset(index)).name === 'Gate ' + index);
      const remove = row.locator('.preset-remove');
      await remove.waitFor({ state: 'visible' });
      assert(await remove.getAttribute('aria-label') === 'Delete preset ' + (index + 1), 'the delete is not named');
      if (how === 'click') {
        await remove.click();
      } else {
        await remove.focus();
        await page.keyboard.press('Enter');
      }
      const gone = await waitFor('preset ' + (index + 1) + ' gone', async () => {
        const p = await preset(index);
        return p.stored === false ? p : null;
      });
      assert(gone.name === '', 'the name stayed: ' + gone.name);
      await waitFor('the row to read empty', async () =>
        (await row.getAttribute('data-stored')) === 'no' && (await row.locator('.preset-name').inputValue()) === '');
      assert(await remove.isHidden(), 'a deleted preset still offers a delete');
    }
  });

  await step('on a phone a finger dragged on the picture steers the camera until lifted', async () => {
    const phone = await newPage(PHONE);
    await logIn(phone, url);
    const cdp = await phone.context().newCDPSession(phone);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map(([x, y]) => ({ x, y, id: 0 })),
    });
    const shown = shownPosition(phone);
    await moveWithTool(0, 0, 0);
    const before = await stillPosition(shown);
    const box = await phone.locator('#view').boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await touch('touchStart', [[x, y]]);
    for (let i = 1; i <= 5; ++i) {
      await touch('touchMove', [[x - box.width * 0.06 * i, y]]);
      await sleep(16);
    }
    await goneWay(shown, before, 'pan', -1);
    await touch('touchEnd', []);
    const stopped = await staysStopped(shown);
    assert(Math.abs(stopped.tilt - before.tilt) <= 1, 'tilt ' + before.tilt + ' -> ' + stopped.tilt);
  });
});
