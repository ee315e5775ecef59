// Administration on the page in Chromium, on a desktop and on a phone: only
// an Administrator sees it; it shows the server's version, uptime, front
// ends and log; users added, changed and removed there are in the users
// file and sign in (or no longer) at once, a changed user's sessions end,
// and the last Administrator stays.
//   VZCAM_WEB_URL     a server with --users VZCAM_USERS_FILE and --log-file
//   VZCAMD            the built vzcamd (for its --version)
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const { run, waitFor, artifact, assert, env, testUsers } = require('./harness');

const users = testUsers();
const ada = users.find((u) => u.level === 'Administrator');
const olga = users.find((u) => u.level === 'Operator');
const vera = users.find((u) => u.level === 'User');
const PHONE = {
  viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true,
};

async function logIn(page, url, name, password) {
  await page.goto(url + '/');
  await page.fill('#login-user', name);
  await page.fill('#login-password', password);
  await page.click('#login-submit');
  return waitFor('the login to be answered', async () =>
    (await page.textContent('#who')).startsWith(name) ? 'in'
      : ((await page.isVisible('#login-error')) ? 'refused' : null));
}

// A login from node, as a script would: the status of the answer.
async function loginStatus(url, name, password) {
  const reply = await fetch(url + '/api/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ user: name, password }) });
  return reply.status;
}

const fileLines = () => fs.readFileSync(env('VZCAM_USERS_FILE'), 'utf8').split('\n');
const rowOf = (page, name) => page.locator('#users tr.user[data-user="' + name + '"]');

run(async ({ step, newPage, url }) => {
  await step('a User and an Operator see no administration and are refused it', async () => {
    for (const who of [vera, olga]) {
      const page = await newPage();
      assert(await logIn(page, url, who.name, who.password) === 'in', who.name + ' did not log in');
      assert(await page.isHidden('#admin-panel'), who.name + ' sees the administration');
      const status = await page.evaluate(async () => (await fetch('/api/admin')).status);
      assert(status === 403, who.name + ': GET /api/admin answered ' + status);
      await page.context().close();
    }
  });

  for (const [what, options] of [['desktop', undefined], ['phone', PHONE]]) {
    const page = await newPage(options);
    const nina = { name: 'nina-' + what, password: 'nina-pass-9' };

    await step(what + ': an Administrator sees the version, uptime, front ends and log', async () => {
      assert(await logIn(page, url, ada.name, ada.password) === 'in', 'ada did not log in');
      await waitFor('the administration', async () => (await page.textContent('#server-version')) !== '–');
      const version = execFileSync(env('VZCAMD'), ['--version'], { encoding: 'utf8' }).trim();
      assert(version === 'vzcamd ' + await page.textContent('#server-version'),
        'the page says ' + await page.textContent('#server-version') + ', vzcamd ' + version);
      assert(/\d+ s$/.test(await page.textContent('#server-uptime')), 'uptime ' + await page.textContent('#server-uptime'));
      const frontEnds = await page.textContent('#front-ends');
      const cameraPort = env('VZCAM_CAMERA').split(':').pop();
      assert(frontEnds.includes('camera protocol: 127.0.0.1:' + cameraPort), 'front ends: ' + frontEnds);
      assert(frontEnds.includes('HTTP (this page, the pictures): ' + url + '/'), 'front ends: ' + frontEnds);
      assert(frontEnds.includes('ONVIF: ' + url + '/onvif/device_service'), 'front ends: ' + frontEnds);
      await page.click('#admin-refresh');
      await waitFor('the login in the log', async () =>
        (await page.textContent('#log-lines')).includes('web: ' + ada.name + ' logged in'));
    });

    await step(what + ': a user added signs in, and is in the users file', async () => {
      await page.fill('#user-add-name', nina.name);
      await page.fill('#user-add-password', nina.password);
      await page.selectOption('#user-add-level', 'Operator');
      await page.click('#user-add-submit');
      await waitFor('the new row', () => rowOf(page, nina.name).count());
      assert(fileLines().includes(nina.name + ' ' + nina.password + ' Operator'), 'not in the file: ' + fileLines().join(' | '));
      assert(await loginStatus(url, nina.name, nina.password) === 200, 'the new user cannot log in');
    });

    await step(what + ': a changed level ends the user\'s session at once; the new one holds', async () => {
      const ninaPage = await newPage();
      assert(await logIn(ninaPage, url, nina.name, nina.password) === 'in', 'nina did not log in');
      await rowOf(page, nina.name).locator('.user-level').selectOption('User');
      await rowOf(page, nina.name).getByRole('button', { name: 'Save ' + nina.name }).click();
      await waitFor('the save', async () => (await page.textContent('#admin-done')) === 'Saved ' + nina.name + '.');
      await waitFor('nina signed out', () => ninaPage.evaluate(() => document.getElementById('who').hidden &&
        !document.getElementById('login').hidden), 5000);
      assert(await logIn(ninaPage, url, nina.name, nina.password) === 'in', 'nina cannot log in again');
      assert(await ninaPage.textContent('#who') === nina.name + ' (User)', 'now ' + await ninaPage.textContent('#who'));
      await ninaPage.context().close();
    });

    await step(what + ': a new password replaces the old one', async () => {
      await rowOf(page, nina.name).locator('.user-password').fill('nina-new-7');
      await rowOf(page, nina.name).getByRole('button', { name: 'Save ' + nina.name }).click();
      await waitFor('the save', async () => (await page.textContent('#admin-done')) === 'Saved ' + nina.name + '.' &&
        fileLines().includes(nina.name + ' nina-new-7 User'));
      assert(await loginStatus(url, nina.name, nina.password) === 401, 'the old password still works');
      assert(await loginStatus(url, nina.name, 'nina-new-7') === 200, 'the new password does not work');
    });

    await step(what + ': a removed user is gone from the file and cannot sign in', async () => {
      await page.getByRole('button', { name: 'Remove ' + nina.name }).click();
      await waitFor('the row gone', async () => (await rowOf(page, nina.name).count()) === 0);
      assert(!fileLines().some((l) => l.startsWith(nina.name + ' ')), 'still in the file');
      assert(await loginStatus(url, nina.name, 'nina-new-7') === 401, 'the removed user logs in');
    });

    await step(what + ': the last Administrator can be neither removed nor demoted', async () => {
      await page.getByRole('button', { name: 'Remove ' + ada.name }).click();
      await waitFor('the refusal', async () => /last Administrator/.test(await page.textContent('#admin-error')));
      await rowOf(page, ada.name).locator('.user-level').selectOption('Operator');
      await page.getByRole('button', { name: 'Save ' + ada.name }).click();
      await waitFor('the refusal', async () => /last Administrator/.test(await page.textContent('#admin-error')) &&
        (await page.textContent('#admin-done')) === '');
      assert(fileLines().includes(ada.name + ' ' + ada.password + ' Administrator'), 'ada changed in the file');
      await waitFor('the refused level put back', async () =>
        (await rowOf(page, ada.name).locator('.user-level').inputValue()) === 'Administrator');
      assert(await page.isVisible('#admin-panel'), 'ada lost the administration');
    });

    await step(what + ': Tab reaches the administration\'s controls, each named', async () => {
      const names = [];
      await page.focus('#user-add-name');
      for (let i = 0; i < 4; ++i) {
        names.push(await page.evaluate(() => document.activeElement.getAttribute('aria-label') ||
          document.activeElement.textContent));
        await page.keyboard.press('Tab');
      }
      assert(names.join('|') === "New user's name|New user's password|New user's level|Add user",
        'Tab goes ' + names.join(' | '));
      const labels = await page.$$eval('#users tr.user', (rows) => rows.map((r) =>
        [...r.querySelectorAll('select, input, button')].map((e) => e.getAttribute('aria-label')).join(',')));
      assert(labels.every((l) => !l.includes('null')) && labels.length === users.length,
        'unnamed controls: ' + labels.join(' | '));
      const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert(!wide, 'the page is wider than the screen');
      await page.locator('#admin-panel').screenshot({ path: artifact('page-admin-' + what + '.png') });
    });
    await page.context().close();
  }
});
