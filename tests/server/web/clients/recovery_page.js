// The page across a server restart in Chromium: the picture says its
// connection is lost and comes back by itself (WebRTC, and Motion JPEG from
// a server without WebRTC), on a desktop and on a phone; a page whose
// session has gone (the restart, a logout in another tab) shows the
// signed-out state without being clicked; the events say when the server
// went and came back.
//   VZCAMD        the built vzcamd, started and restarted here on one port
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { run, waitFor, artifact, assert, env, testUsers } = require('./harness');

const operator = testUsers().find((u) => u.level === 'Operator');
const PHONE = {
  viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true,
};

// A vzcamd on the simulated camera; port 0 picks a free one, which the
// restart then asks for again. Resolves once it serves HTTP.
function startServer(args, port = 0) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vzcam-page-'));
  const child = spawn(env('VZCAMD'), ['--listen', '127.0.0.1:0', '--camera', 'sim', '--http-listen',
    '127.0.0.1:' + port, '--video-rate', '10', '--log-level', 'debug', ...args],
  { env: { ...process.env, VZCAM_PROFILE_DIR: profile }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('vzcamd did not start: ' + log)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^http 127\.0\.0\.1:(\d+)$/m.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const server = {
        port: Number(m[1]),
        url: 'http://127.0.0.1:' + m[1],
        log: () => log,
        stop: () => new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done();
          child.once('exit', () => done());
          child.kill('SIGTERM');
        }),
      };
      resolve(server);
    });
    child.once('exit', (code) => reject(new Error('vzcamd exited ' + code + ': ' + log)));
  });
}

async function restarted(server, args) {
  await server.stop();
  return startServer(args, server.port);
}

// What the page shows of the picture: the line under it, the message over
// it, and how many frames the WebRTC video and Motion JPEG image showed.
const pictureState = (page) => page.evaluate(() => {
  const error = document.getElementById('view-error');
  const video = document.getElementById('live-video');
  return {
    mode: document.getElementById('live-mode').textContent,
    message: error.hidden ? '' : error.textContent,
    frames: video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality().totalVideoFrames : 0,
    videoShown: !video.hidden,
    loads: window.liveLoads || 0,
  };
});

// WebRTC plays: the page says so, nothing over the picture, and the frame
// count goes on.
async function playsWebRtc(page, limit) {
  await waitFor('WebRTC to play', async () => {
    const s = await pictureState(page);
    return s.mode === 'Live: WebRTC' && s.message === '' && s.videoShown && s.frames > 0;
  }, limit);
  const before = (await pictureState(page)).frames;
  await waitFor('new WebRTC frames', async () => (await pictureState(page)).frames > before, 5000);
}

const sayingLost = (page, limit = 10000) => waitFor('"connection lost, retrying" over the picture',
  async () => /connection lost, retrying/i.test((await pictureState(page)).message), limit);

run(async ({ step, newPage }) => {
  const open = [];
  try {
    let server = await startServer([]);
    open.push(server);

    for (const [what, options] of [['desktop', undefined], ['phone', PHONE]]) {
      await step('on the ' + what + ', WebRTC comes back by itself after a restart', async () => {
        const page = await newPage(options);
        await page.goto(server.url + '/');
        await playsWebRtc(page, 20000);
        await server.stop();
        await sayingLost(page);
        await page.screenshot({ path: artifact('page-lost-' + what + '.png') });
        server = await startServer([], server.port);
        open.push(server);
        await playsWebRtc(page, 30000);
        const events = () => page.$$eval('#event-log li', (items) => items.map((li) => li.lastChild.textContent));
        await waitFor('the events to say the server went and came back', async () => {
          const [newest, before] = await events();
          return newest === 'The connection to the server is back' &&
            before === 'The connection to the server is lost';
        });
        await page.context().close();
      });
    }

    await step('Motion JPEG comes back by itself after a restart', async () => {
      await server.stop();
      server = await startServer(['--webrtc', 'false'], server.port);
      open.push(server);
      const page = await newPage();
      await page.goto(server.url + '/');
      await page.evaluate(() => {
        window.liveLoads = 0;
        document.getElementById('live').addEventListener('load', () => { window.liveLoads++; });
      });
      await waitFor('Motion JPEG', async () => {
        const s = await pictureState(page);
        return s.mode.startsWith('Live: Motion JPEG') && s.message === '';
      }, 20000);
      const loads = (await pictureState(page)).loads;
      server = await restarted(server, ['--webrtc', 'false']);
      open.push(server);
      await sayingLost(page);
      await waitFor('a new Motion JPEG picture', async () => {
        const s = await pictureState(page);
        return s.loads > loads && s.mode.startsWith('Live: Motion JPEG') && s.message === '';
      }, 30000);
      await page.context().close();
    });

    await server.stop();
    server = await startServer(['--users', env('VZCAM_USERS_FILE')], server.port);
    open.push(server);
    const logIn = async (page) => {
      await page.goto(server.url + '/');
      await page.fill('#login-user', operator.name);
      await page.fill('#login-password', operator.password);
      await page.click('#login-submit');
      await waitFor('the login', async () => (await page.textContent('#who')).startsWith(operator.name));
    };
    // Signed out: no name, the login form, the controls closed.
    const signedOut = (page, limit) => waitFor('the signed-out state', () => page.evaluate(() =>
      document.getElementById('who').hidden && !document.getElementById('login').hidden &&
      document.getElementById('pad-right').disabled), limit);

    await step('a logout in another tab signs this one out at once', async () => {
      const page = await newPage();
      await logIn(page);
      const other = await page.context().newPage();
      await other.goto(server.url + '/');
      await waitFor('the other tab', async () => (await other.textContent('#who')).startsWith(operator.name));
      await other.click('#logout');
      await signedOut(page, 5000);
      await page.context().close();
    });

    await step('a server restart signs the page out without a click', async () => {
      const page = await newPage();
      await logIn(page);
      server = await restarted(server, ['--users', env('VZCAM_USERS_FILE')]);
      open.push(server);
      await signedOut(page, 10000);
      assert(await page.textContent('#view-error') === 'Log in to see the picture.',
        'over the picture: ' + await page.textContent('#view-error'));
      await page.context().close();
    });
    await step('every server stopped cleanly (no sanitizer report)', async () => {
      for (const s of open) await s.stop();
      for (const s of open) {
        assert(!/Sanitizer|runtime error/.test(s.log()), 'vzcamd on port ' + s.port + ':\n' + s.log());
      }
    });
  } catch (e) {
    for (const s of open) console.log('# vzcamd on port ' + s.port + ':\n' + s.log());
    throw e;
  } finally {
    for (const s of open) await s.stop();
  }
});
