// The control page in Chromium against vzcamd and the simulated camera:
// logging in, the pad, the keyboard, a lost focus, click to centre, the
// zoom slider, home, presets, the live picture and the control lock.
'use strict';

const {
  run, waitFor, sleep, cameraPosition, shownPosition, stillPosition, movedFrom, artifact, assert,
  testUsers,
} = require('./harness');

const users = testUsers();
const operators = users.filter((u) => u.level === 'Operator');
const viewer = users.find((u) => u.level === 'User');

async function logIn(page, user, password) {
  await page.fill('#login-user', user);
  await page.fill('#login-password', password);
  await page.click('#login-submit');
}

async function logInAs(page, user) {
  await logIn(page, user.name, user.password);
  await page.waitForSelector('#who:not([hidden])');
}

// Holds a pad button with the mouse for ms, then lets go.
async function holdButton(page, selector, ms) {
  // The mouse goes to where the button is on the screen: the page may have
  // scrolled it away (to the presets, below the picture's tools).
  await page.locator(selector).scrollIntoViewIfNeeded();
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await sleep(ms);
  await page.mouse.up();
}

async function holdKey(page, key, ms) {
  await page.keyboard.down(key);
  await sleep(ms);
  await page.keyboard.up(key);
}

const pageStatus = (page) => page.evaluate(async () => (await fetch('/api/status')).json());

run(async ({ step, newPage, url }) => {
  const page = await newPage();

  await step('the page loads and asks for a login', async () => {
    const response = await page.goto(url + '/');
    assert(response.status() === 200, 'status ' + response.status());
    assert((await page.title()) === 'vzcam control', 'title ' + (await page.title()));
    await page.waitForSelector('#login:not([hidden])');
    assert(await page.isVisible('#view-error'), 'no word that a login is needed for the picture');
    // Nothing connects before a login: the badge says so rather than "connecting".
    await waitFor('the badge to say signed out', async () =>
      (await page.textContent('#connection')) === 'signed out');
    assert(!(await page.isVisible('#centre-hint')) && !(await page.isVisible('#crosshair')),
      'the hint to centre is shown to nobody signed in');
  });

  await step('a wrong password is refused on the page', async () => {
    await logIn(page, operators[0].name, operators[0].password + 'x');
    await page.waitForSelector('#login-error:not([hidden])');
    const text = await page.textContent('#login-error');
    assert(/password/i.test(text), 'error says: ' + text);
    assert(!(await page.isVisible('#who')), 'logged in all the same');
  });

  await step('a User may watch but the controls are closed to it', async () => {
    await logInAs(page, viewer);
    assert(/may watch/i.test(await page.textContent('#mode')), await page.textContent('#mode'));
    assert(await page.isDisabled('#pad-right'), 'the pad is open to a User');
    assert(!(await page.isVisible('#centre-hint')) && !(await page.isVisible('#crosshair')),
      'a User is told to click to centre');
    const refused = await page.evaluate(async (csrf) => {
      const r = await fetch('/api/move', { method: 'POST', headers: { 'X-CSRF-Token': csrf, 'Content-Type': 'application/json' }, body: '{"pan":1}' });
      return { status: r.status, body: await r.json() };
    }, await page.evaluate(() => state.session.csrf));
    assert(refused.status === 403 && refused.body.error === 'forbidden', JSON.stringify(refused));
    await page.click('#logout');
    await page.waitForSelector('#login:not([hidden])');
  });

  await step('the right password logs in; the read-out and the picture come', async () => {
    await logInAs(page, operators[0]);
    assert(!(await page.isDisabled('#pad-right')), 'the pad is closed to an Operator');
    assert(await page.isVisible('#centre-hint') && await page.isVisible('#crosshair'),
      'an Operator is not told to click to centre');
    await waitFor('the read-out', async () => (await page.textContent('#pan')) !== '–');
    // The MJPEG stream admits the page's session: no Digest prompt.
    await waitFor('a picture', () => page.evaluate(() => document.getElementById('live').naturalWidth > 0 ||
      document.getElementById('live-video').videoWidth > 0));
  });

  let before = await stillPosition();
  await step('holding the right arrow of the pad for half a second pans right, then stops', async () => {
    const shownBefore = (await pageStatus(page)).centred.position.pan;
    await holdButton(page, '#pad-right', 500);
    const after = await stillPosition();
    assert(after.pan > before.pan, 'pan ' + before.pan + ' -> ' + after.pan);
    await sleep(1000);  // longer than the server's move timeout: nothing goes on by itself
    const later = await cameraPosition();
    assert(later.pan === after.pan, 'still moving: ' + after.pan + ' -> ' + later.pan);
    // The page shows vzcam's units, as the status's centred position.
    await waitFor('the read-out to show it', async () =>
      Number(await page.textContent('#pan')) > shownBefore && (await page.textContent('#moving')) === 'no');
    before = later;
  });

  // From here on the page's own read-out (device units) where vzcam is not the point.
  const shown = shownPosition(page);

  await step('the arrow keys and + and - move while held', async () => {
    const start = await stillPosition(shown);
    await page.locator('#live').focus();
    await holdKey(page, 'ArrowLeft', 400);
    let now = await stillPosition(shown);
    assert(now.pan < start.pan, 'left: pan ' + start.pan + ' -> ' + now.pan);
    await holdKey(page, 'ArrowUp', 400);
    const up = await stillPosition(shown);
    assert(up.tilt > now.tilt, 'up: tilt ' + now.tilt + ' -> ' + up.tilt);
    await holdKey(page, '+', 400);
    now = await stillPosition(shown);
    assert(now.zoom > up.zoom, '+: zoom ' + up.zoom + ' -> ' + now.zoom);
    await holdKey(page, '-', 200);
    const out = await stillPosition(shown);
    assert(out.zoom < now.zoom, '-: zoom ' + now.zoom + ' -> ' + out.zoom);
  });

  await step('a focused slider takes the arrows; Space and Enter hold a focused pad button; the speed is kept', async () => {
    for (const [slider, key] of [['#speed', 'ArrowRight'], ['#zoom', 'ArrowUp']]) {
      const start = await stillPosition(shown);
      const value = Number(await page.inputValue(slider));
      await page.locator(slider).focus();
      await holdKey(page, key, 300);
      const now = await stillPosition(shown);
      const moved = Number(await page.inputValue(slider));
      assert(moved > value, slider + ' did not move with ' + key + ': ' + value + ' -> ' + moved);
      assert(now.pan === start.pan && now.tilt === start.tilt,
        key + ' on ' + slider + ' moved the camera: ' + JSON.stringify(start) + ' -> ' + JSON.stringify(now));
    }
    for (const key of [' ', 'Enter']) {
      const start = await stillPosition(shown);
      await page.locator('#pad-right').focus();
      await holdKey(page, key, 400);
      const now = await stillPosition(shown);
      assert(now.pan > start.pan, JSON.stringify(key) + ' on the right button: pan ' + start.pan + ' -> ' + now.pan);
    }
    await page.locator('#speed').fill('35');
    await page.reload();
    await page.waitForSelector('#who:not([hidden])');
    const kept = await page.inputValue('#speed');
    assert(kept === '35', 'the speed after a reload: ' + kept);
    assert((await page.textContent('#speed-value')) === '35 %', 'the speed shown after a reload');
    await page.locator('#speed').fill('50');
  });

  await step('a lost focus during a hold stops the move', async () => {
    before = await cameraPosition();
    const box = await page.locator('#pad-down').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitFor('the tilt to change', async () => (await cameraPosition()).tilt < before.tilt);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const stopped = await stillPosition();
    await sleep(1000);  // the button is still held: renewals would move it on
    const later = await cameraPosition();
    await page.mouse.up();
    assert(later.tilt === stopped.tilt, 'moved on after the blur: ' + stopped.tilt + ' -> ' + later.tilt);
    before = later;
  });

  await step('a connection lost during a hold stops the camera by the server timeout', async () => {
    const box = await page.locator('#pad-up').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitFor('the tilt to change', async () => (await cameraPosition()).tilt > before.tilt);
    // Nothing more reaches the server: no renewal, no stop.
    await page.context().setOffline(true);
    const stopped = await stillPosition();
    await page.mouse.up();
    await page.context().setOffline(false);
    assert(stopped.tilt > before.tilt, 'tilt ' + before.tilt + ' -> ' + stopped.tilt);
    await waitFor('the read-out again', async () => (await page.textContent('#connection')) === 'live');
    before = stopped;
  });

  await step('home, then the zoom slider', async () => {
    const start = await shown();
    await page.click('#home');
    const home = await movedFrom(start, shown);
    await page.locator('#zoom').fill('32');
    const zoomed = await movedFrom(home, shown);
    assert(zoomed.zoom === 32, 'zoom ' + zoomed.zoom);
    assert(zoomed.pan === home.pan && zoomed.tilt === home.tilt,
      'the slider moved pan or tilt: ' + JSON.stringify(home) + ' -> ' + JSON.stringify(zoomed));
  });

  await step('a click on the picture centres the camera there, and the picture changes', async () => {
    const start = await stillPosition(shown);
    const picture = await page.locator('#view').screenshot();
    const box = await page.locator('#view').boundingBox();
    await page.mouse.click(box.x + box.width * 0.8, box.y + box.height * 0.5);
    const after = await movedFrom(start, shown);
    // 0.8 of the width is 0.6 of the half width right of the centre; half
    // the view spans 320 units at zoom 0, 8 x fewer at zoom 128.
    const expected = Math.round(0.6 * 320 / (1 + 7 * start.zoom / 128));
    assert(Math.abs(after.pan - start.pan - expected) <= 4,
      'pan ' + start.pan + ' -> ' + after.pan + ', not +' + expected);
    assert(Math.abs(after.tilt - start.tilt) <= 2, 'tilt ' + start.tilt + ' -> ' + after.tilt);
    await waitFor('a different picture',
      async () => !picture.equals(await page.locator('#view').screenshot()), 10000, 100);
  });

  await step('store the position as a preset, recall it, rename it', async () => {
    const row = page.locator('#presets .preset').nth(2);
    await row.locator('.preset-name').fill('Door');
    await row.locator('.preset-store').click();
    await waitFor('preset 3 stored', async () => (await pageStatus(page)).presets[2].name === 'Door');
    const stored = (await pageStatus(page)).presets[2];
    await holdKey(page, 'ArrowRight', 300);
    const away = await stillPosition(shown);
    assert(away.pan !== stored.pan || away.tilt !== stored.tilt, 'did not move away');
    await row.locator('.preset-recall').click();
    await waitFor('the preset position', async () => {
      const p = (await pageStatus(page)).position;
      return p.pan === stored.pan && p.tilt === stored.tilt && p.zoom === stored.zoom;
    });
    await row.locator('.preset-name').fill('Front door');
    await row.locator('.preset-rename').click();
    await waitFor('the new name', async () => (await pageStatus(page)).presets[2].name === 'Front door');
    const renamed = (await pageStatus(page)).presets[2];
    assert(renamed.pan === stored.pan && renamed.tilt === stored.tilt && renamed.zoom === stored.zoom,
      'the rename moved the preset: ' + JSON.stringify(stored) + ' -> ' + JSON.stringify(renamed));
  });

  await step('a screenshot for the record', async () => {
    await page.screenshot({ path: artifact('web-control.png'), fullPage: true });
  });

  await step('the lock taken in another session is shown, and refuses this one', async () => {
    const other = await newPage();
    await other.goto(url + '/');
    await other.waitForSelector('#login:not([hidden])');
    await logInAs(other, operators[1] || operators[0]);
    await other.waitForSelector('#lock-take:not([disabled])');
    await other.click('#lock-take');
    await other.waitForSelector('#lock-state[data-holder="me"]');
    await page.waitForSelector('#lock-state[data-holder="other"]');
    await holdButton(page, '#pad-left', 300);
    await page.waitForSelector('#control-error:not([hidden])');
    assert(/lock/i.test(await page.textContent('#control-error')), await page.textContent('#control-error'));
    await other.click('#lock-release');
    await page.waitForSelector('#lock-state[data-holder="none"]');
  });

  await step('a page that closes while it holds the lock gives it up', async () => {
    const other = await newPage();
    await other.goto(url + '/');
    await logInAs(other, operators[1] || operators[0]);
    await other.waitForSelector('#lock-take:not([disabled])');
    await other.click('#lock-take');
    await page.waitForSelector('#lock-state[data-holder="other"]');
    await other.context().close();
    await page.waitForSelector('#lock-state[data-holder="none"]');
  });
});
