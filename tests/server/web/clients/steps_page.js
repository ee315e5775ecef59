// The page's units and single steps in Chromium, on a desktop and on a
// phone: the read-out shows what vzcam shows (pan and tilt 0 at the
// centre), a click on a pad or zoom button moves one step of a set size,
// and the presets say which were stored and are read-only to a User.
//   VZCAM_WEB_URL   a server with --users
'use strict';

const { run, waitFor, cameraPosition, stillPosition, artifact, assert, env, testUsers } =
  require('./harness');
const { execFile } = require('child_process');

const operator = testUsers().find((u) => u.level === 'Operator');
const watcher = testUsers().find((u) => u.level === 'User');
const PHONE = {
  viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true,
};
// The step the page documents, in vzcam's units.
const STEP = { pan: 10, tilt: 10, zoom: 8 };

function moveWithTool(pan, tilt, zoom) {
  return new Promise((resolve, reject) => {
    execFile(env('VZCAM_TOOL'), ['--camera', env('VZCAM_CAMERA'), 'move', String(pan), String(tilt),
      String(zoom), '--wait'], { timeout: 30000 }, (error, stdout, stderr) => {
      if (error) reject(new Error('vzcam move: ' + error.message + ' ' + stderr));
      else resolve();
    });
  });
}

async function logIn(page, url, who) {
  await page.goto(url + '/');
  await page.fill('#login-user', who.name);
  await page.fill('#login-password', who.password);
  await page.click('#login-submit');
  await waitFor('the login', async () => (await page.textContent('#who')).startsWith(who.name));
}

const readout = (page) => page.evaluate(() => ({
  pan: Number(document.getElementById('pan').textContent),
  tilt: Number(document.getElementById('tilt').textContent),
  zoom: Number(document.getElementById('zoom-value').textContent),
}));

// Waits until the page shows the position given.
const showing = (page, want) => waitFor('the read-out to show ' + JSON.stringify(want), async () => {
  const shown = await readout(page);
  return shown.pan === want.pan && shown.tilt === want.tilt && shown.zoom === want.zoom;
});

run(async ({ step, newPage, url }) => {
  const page = await newPage();
  await logIn(page, url, operator);

  await step('the read-out shows the position in vzcam\'s units, 0 at the centre', async () => {
    await moveWithTool(0, 0, 0);
    await showing(page, { pan: 0, tilt: 0, zoom: 0 });
    await moveWithTool(120, -40, 30);
    const read = await stillPosition();
    assert(read.pan === 120 && read.tilt === -40 && read.zoom === 30, 'vzcam reads ' + JSON.stringify(read));
    await showing(page, read);
  });

  // Each click from where the last left the camera: one step exactly, the
  // other axes where they were.
  const clicks = [
    { button: '#pad-right', change: { pan: STEP.pan } },
    { button: '#pad-left', change: { pan: -STEP.pan } },
    { button: '#pad-up', change: { tilt: STEP.tilt } },
    { button: '#pad-down', change: { tilt: -STEP.tilt } },
    { button: '#zoom-in', change: { zoom: STEP.zoom } },
    { button: '#zoom-out', change: { zoom: -STEP.zoom } },
    { button: '[aria-label="Up right"]', change: { pan: STEP.pan, tilt: STEP.tilt } },
  ];
  for (const { button, change } of clicks) {
    await step('a click on ' + button + ' moves one step: ' + JSON.stringify(change), async () => {
      const before = await stillPosition();
      await showing(page, before);
      await page.click(button);
      const want = {
        pan: before.pan + (change.pan || 0),
        tilt: before.tilt + (change.tilt || 0),
        zoom: before.zoom + (change.zoom || 0),
      };
      await waitFor('the step to ' + JSON.stringify(want), async () => {
        const now = await cameraPosition();
        return now.pan === want.pan && now.tilt === want.tilt && now.zoom === want.zoom;
      });
      const after = await stillPosition();
      assert(after.pan === want.pan && after.tilt === want.tilt && after.zoom === want.zoom,
        'after the click the camera stands at ' + JSON.stringify(after) + ', not ' + JSON.stringify(want));
    });
  }

  await step('a tap on the phone moves one step as well', async () => {
    const phone = await newPage(PHONE);
    await logIn(phone, url, operator);
    const before = await stillPosition();
    await showing(phone, before);
    await phone.tap('#pad-left');
    const want = { ...before, pan: before.pan - STEP.pan };
    await waitFor('the tapped step', async () => (await cameraPosition()).pan === want.pan);
    const after = await stillPosition();
    assert(after.pan === want.pan && after.tilt === want.tilt && after.zoom === want.zoom,
      'after the tap ' + JSON.stringify(after));
    await phone.screenshot({ path: artifact('page-steps-phone.png'), fullPage: true });
    await phone.context().close();
  });

  await step('an unnamed stored preset reads unlike an empty one', async () => {
    const row = (i) => page.locator('#presets .preset').nth(i);
    assert(await row(2).getAttribute('data-stored') === 'no', 'preset 3 reads as stored before any store');
    assert(await row(2).locator('.preset-name').getAttribute('placeholder') === 'empty', 'no "empty"');
    await row(2).locator('.preset-name').fill('');
    await row(2).locator('.preset-store').click();
    const here = await stillPosition();
    await waitFor('preset 3 stored', async () => await row(2).getAttribute('data-stored') === 'yes');
    const placeholder = await row(2).locator('.preset-name').getAttribute('placeholder');
    assert(placeholder === 'unnamed (pan ' + here.pan + ', tilt ' + here.tilt + ', zoom ' + here.zoom + ')',
      'the stored unnamed preset reads ' + placeholder);
    assert(await row(3).locator('.preset-name').getAttribute('placeholder') === 'empty',
      'preset 4 no longer reads empty');
    await page.screenshot({ path: artifact('page-steps-desktop.png'), fullPage: true });
  });

  await step('a User cannot type into the preset names; an Operator can', async () => {
    const user = await newPage();
    await logIn(user, url, watcher);
    const name = user.locator('#presets .preset').first().locator('.preset-name');
    assert(await name.evaluate((e) => e.readOnly), 'the name field is editable for a User');
    await name.focus();
    await user.keyboard.type('x');
    assert((await name.inputValue()) === '', 'the User typed into the name');
    await user.context().close();
    const mine = page.locator('#presets .preset').first().locator('.preset-name');
    assert(!(await mine.evaluate((e) => e.readOnly)), 'the Operator cannot edit the name');
  });
});
