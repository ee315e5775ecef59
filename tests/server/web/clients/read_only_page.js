// The page of a vzcamd without a users file (read-only for everybody), and
// the API's guards against forgery, guessing and watch-only clients.
//   VZCAM_WEB_URL         a server without --users
//   VZCAM_WATCH_ONLY_URL  a server with --users whose --control-from leaves
//                         out the loopback address
//   VZCAM_NO_CAMERA_URL   a server with --users whose camera cannot be opened
//   VZCAM_USERS_FILE      their users file
'use strict';

const { run, waitFor, assert, env, testUsers } = require('./harness');

const operator = testUsers().find((user) => user.level === 'Operator');

async function post(base, path, body, headers = {}) {
  const response = await fetch(base + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
  let json = {};
  try { json = await response.json(); } catch (e) { json = {}; }
  return { status: response.status, body: json, headers: response.headers };
}

run(async ({ step, newPage, url }) => {
  const page = await newPage();

  await step('without a users file the page shows the camera and says it is read-only', async () => {
    await page.goto(url + '/');
    await page.waitForSelector('#mode:not([hidden])');
    assert(/read-only/i.test(await page.textContent('#mode')), await page.textContent('#mode'));
    assert(!(await page.isVisible('#login')), 'a login form without users');
    await waitFor('the read-out', async () => (await page.textContent('#pan')) !== '–');
    assert(await page.isDisabled('#pad-right'), 'the pad is open');
    assert(await page.isDisabled('.preset-store >> nth=0'), 'the presets are open');
    assert(!(await page.isVisible('#centre-hint')) && !(await page.isVisible('#crosshair')),
      'a read-only page tells to click to centre');
    assert((await page.textContent('#connection')) === 'live', 'badge: ' + await page.textContent('#connection'));
  });

  await step('a move asked of the API is refused as read-only', async () => {
    const refused = await page.evaluate(async () => {
      const r = await fetch('/api/move', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"pan":1}' });
      return { status: r.status, body: await r.json() };
    });
    assert(refused.status === 403 && refused.body.error === 'read_only', JSON.stringify(refused));
  });

  const watchOnly = env('VZCAM_WATCH_ONLY_URL');
  let cookie = '';
  let csrf = '';

  await step('the session cookie is HttpOnly and SameSite=Strict; credentials only in a POST body', async () => {
    const inUrl = await fetch(watchOnly + '/api/login?user=' + operator.name + '&password=' + operator.password);
    assert(inUrl.status === 405, 'a GET login answered ' + inUrl.status);
    const login = await post(watchOnly, '/api/login', { user: operator.name, password: operator.password });
    assert(login.status === 200, 'login ' + login.status + ' ' + JSON.stringify(login.body));
    const setCookie = login.headers.get('set-cookie') || '';
    assert(/HttpOnly/.test(setCookie) && /SameSite=Strict/.test(setCookie), setCookie);
    const id = /vzcam_session=([0-9a-f]+)/.exec(setCookie);
    assert(id && id[1].length === 64, 'session id: ' + setCookie);
    cookie = 'vzcam_session=' + id[1];
    csrf = login.body.csrf;
    assert(typeof csrf === 'string' && csrf.length === 64, 'csrf token ' + csrf);
  });

  await step('a state change without the right CSRF token is refused', async () => {
    const none = await post(watchOnly, '/api/home', {}, { Cookie: cookie });
    assert(none.status === 403 && none.body.error === 'csrf', JSON.stringify(none));
    const wrong = await post(watchOnly, '/api/home', {}, { Cookie: cookie, 'X-CSRF-Token': csrf.replace(/.$/, (c) => (c === '0' ? '1' : '0')) });
    assert(wrong.status === 403 && wrong.body.error === 'csrf', JSON.stringify(wrong));
  });

  await step('an Operator outside the control list is refused as watch-only', async () => {
    const refused = await post(watchOnly, '/api/move', { pan: 1 }, { Cookie: cookie, 'X-CSRF-Token': csrf });
    assert(refused.status === 403 && refused.body.error === 'watch_only', JSON.stringify(refused));
  });

  await step('login attempts from one address are limited', async () => {
    let last;
    for (let i = 0; i < 8; ++i) {
      last = await post(watchOnly, '/api/login', { user: operator.name, password: 'wrong' });
      if (last.status === 429) break;
      assert(last.status === 401, 'a wrong password answered ' + last.status);
    }
    assert(last.status === 429 && last.body.error === 'rate_limited', JSON.stringify(last.body));
    assert(Number(last.headers.get('retry-after')) > 0, 'no Retry-After');
  });

  await step('a server without a camera says so, and refuses a move with the reason', async () => {
    const noCamera = env('VZCAM_NO_CAMERA_URL');
    const other = await newPage();
    await other.goto(noCamera + '/');
    await other.fill('#login-user', operator.name);
    await other.fill('#login-password', operator.password);
    await other.click('#login-submit');
    await other.waitForSelector('#camera-state[data-state="no_camera"]');
    const box = await other.locator('#pad-right').boundingBox();
    await other.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await other.mouse.down();
    await other.waitForSelector('#control-error:not([hidden])');
    await other.mouse.up();
    const text = await other.textContent('#control-error');
    assert(/no camera/i.test(text), 'error says: ' + text);
  });
});
