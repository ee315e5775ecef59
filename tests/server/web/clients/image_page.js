// The page's Image section in Chromium, against two servers: one on a
// VISCA head (focus, white balance, backlight, exposure: all there) and one
// on an ONVIF camera that has no focus steps and no image setting it could
// switch both ways. Each control is shown only where the camera has it,
// named for the keyboard and reached by it, and shows the setting stored.
// The test program reads the VISCA head afterwards: the focus went farther
// under the page's presses, and the settings the page changed reached it.
// The screenshot page-image.png shows the section.
//   VZCAM_WEB_URL      a server with --users on the VISCA head
//   VZCAM_LACKING_URL  a server with --users on the ONVIF camera
'use strict';

const { run, waitFor, assert, env, testUsers, artifact } = require('./harness');

const operator = testUsers().find((u) => u.level === 'Operator');
const watcher = testUsers().find((u) => u.level === 'User');

async function logIn(page, url, who) {
  await page.goto(url + '/');
  await page.fill('#login-user', who.name);
  await page.fill('#login-password', who.password);
  await page.click('#login-submit');
  await waitFor('the login', async () => (await page.textContent('#who')).startsWith(who.name));
  await waitFor('the read-out', async () => (await page.textContent('#pan')) !== '–');
}

const status = (page) => page.evaluate(async () => (await fetch('/api/status')).json());

const imageShows = (page, what, want) => waitFor('the status to read ' + what + ' ' + want,
  async () => (await status(page)).image[what] === want);

// Tab from the picture's first button until the element has the focus: it
// is in the keyboard's reach.
async function tabTo(page, selector) {
  await page.focus('#fullscreen');
  for (let i = 0; i < 80; ++i) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement === document.querySelector(s), selector)) return;
  }
  throw new Error(selector + ' is not reached with Tab');
}

const imageAnswer = (page) => page.waitForResponse((r) => r.url().endsWith('/api/image'));

run(async ({ step, newPage, url }) => {
  const page = await newPage();
  await logIn(page, url, operator);

  await step('a head with focus shows the Image section with each of its controls, named', async () => {
    await page.waitForSelector('#image-panel:not([hidden])');
    const caps = (await status(page)).capabilities;
    assert(caps.controls.focusNear && caps.controls.focusFar && caps.options.autoFocus,
      'capabilities: ' + JSON.stringify(caps));
    for (const name of ['Focus nearer', 'Focus farther']) {
      assert(await page.getByRole('button', { name }).isVisible(), name + ' is not shown');
    }
    for (const name of ['Auto focus', 'Backlight compensation']) {
      assert(await page.getByRole('checkbox', { name }).isVisible(), name + ' is not shown');
    }
    for (const name of ['White balance', 'Exposure']) {
      assert(await page.getByRole('combobox', { name }).isVisible(), name + ' is not shown');
    }
    // The head takes no wide converter: the page offers none.
    assert(!(await page.isVisible('#wide-converter')), 'a wide converter is offered');
    assert(await page.isChecked('#focus-auto'), 'auto focus reads off');
    await page.screenshot({ path: artifact('page-image.png') });
  });

  await step('from the keyboard: auto focus off, one step near, white balance held, backlight on', async () => {
    await tabTo(page, '#focus-auto');
    await page.keyboard.press('Space');
    await imageShows(page, 'autoFocus', false);
    await tabTo(page, '#focus-near');
    const answered = imageAnswer(page);
    await page.keyboard.press('Enter');
    assert((await answered).ok(), 'the focus step was refused');
    await tabTo(page, '#white-balance');
    await page.selectOption('#white-balance', 'hold');
    await imageShows(page, 'whiteBalance', 'hold');
    await tabTo(page, '#backlight');
    await page.keyboard.press('Space');
    await imageShows(page, 'backlight', true);
  });

  await step('focus far held steps on until released', async () => {
    const box = await page.locator('#focus-far').boundingBox();
    let answers = 0;
    const count = (r) => { if (r.url().endsWith('/api/image') && r.ok()) ++answers; };
    page.on('response', count);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitFor('three focus steps while held', async () => answers >= 3);
    await page.mouse.up();
    const after = answers;
    await waitFor('the hold to end', async () => !(await page.isVisible('#focus-far.held')));
    page.off('response', count);
    // At most the one already on its way when the button was let go.
    assert(answers <= after + 1, 'steps went on after the release: ' + answers + ' > ' + after);
    assert(await page.isHidden('#image-error'), await page.textContent('#image-error'));
  });

  await step('a User sees the settings but cannot change them', async () => {
    const other = await newPage();
    await logIn(other, url, watcher);
    await other.waitForSelector('#image-panel:not([hidden])');
    assert(await other.isDisabled('#focus-far'), 'focus far is open to a User');
    assert(await other.isDisabled('#white-balance'), 'white balance is open to a User');
    await waitFor('the held white balance shown',
      async () => (await other.inputValue('#white-balance')) === 'hold');
  });

  await step('a camera without focus steps shows none of them, and the API refuses them', async () => {
    const lacking = await newPage();
    await logIn(lacking, env('VZCAM_LACKING_URL'), operator);
    const caps = (await status(lacking)).capabilities;
    assert(!caps.controls.focusNear && !caps.controls.focusFar, 'capabilities: ' + JSON.stringify(caps));
    assert(!(await lacking.isVisible('#focus-near')) && !(await lacking.isVisible('#focus-far')),
      'focus steps are shown');
    assert(!(await lacking.isVisible('#image-panel')), 'an Image section with nothing to set');
    const refused = await lacking.evaluate(async () => {
      const session = await (await fetch('/api/session')).json();
      const r = await fetch('/api/image', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': session.csrf },
        body: JSON.stringify({ setting: 'focus', value: 'far' }),
      });
      return { status: r.status, body: await r.json() };
    });
    assert(refused.status === 409 && refused.body.error === 'lacking', JSON.stringify(refused));
  });
});
