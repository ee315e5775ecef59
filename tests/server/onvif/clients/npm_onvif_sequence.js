// npm `onvif` (0.8) against vzcamd: connect, profiles, stream and snapshot
// URIs, absolute, relative and continuous moves, stop, status and presets,
// each move checked against the camera's own position. A wrong password is
// refused and moves nothing.
'use strict';
const path = require('path');
const { Cam } = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'onvif'));
const r = require('./report');

const call = (cam, method, ...args) => new Promise((resolve, reject) => {
  cam[method](...args, (error, result) => (error ? reject(error) : resolve(result)));
});

const connect = (password) => new Promise((resolve, reject) => {
  const cam = new Cam({
    hostname: r.env('ONVIF_HOST'), port: Number(r.env('ONVIF_PORT')),
    username: r.env('ONVIF_USER'), password, timeout: 10000, autoconnect: false,
  });
  cam.connect((error) => (error ? reject(error) : resolve(cam)));
});

async function moveAndCheck(cam, method, options, wanted) {
  await call(cam, method, options);
  const seen = await r.waitForPosition(wanted);
  r.check(r.near(seen, wanted), `camera at ${JSON.stringify(seen)}, wanted ${JSON.stringify(wanted)}`);
  return seen;
}

async function main() {
  const report = new r.Report('npm-onvif');
  let cam;
  await report.step('connect', async () => {
    cam = await connect(r.env('ONVIF_PASSWORD'));
    return { media: !!cam.uri.media, ptz: !!cam.uri.ptz };
  });
  if (!cam) return report.finish();

  await report.step('getProfiles', async () => {
    const profiles = await call(cam, 'getProfiles');
    r.check(profiles.length >= 1, 'no profile');
    const parts = Object.keys(profiles[0]).map((k) => k.toLowerCase());
    for (const part of ['videosourceconfiguration', 'videoencoderconfiguration', 'ptzconfiguration']) {
      r.check(parts.includes(part), `the profile has no ${part}: ${parts}`);
    }
    return { count: profiles.length, token: profiles[0].$.token };
  });
  // The server runs with --rtsp-listen: the stream is its RTSP server's, the
  // snapshot its own HTTP server's.
  await report.step('getStreamUri', async () => {
    const uri = await call(cam, 'getStreamUri', { protocol: 'RTSP' });
    r.check(/^rtsp:\/\/127\.0\.0\.1:\d+\/live$/.test(uri.uri), `stream uri ${uri.uri}`);
    return { uri: uri.uri };
  });
  await report.step('getSnapshotUri', async () => {
    const uri = await call(cam, 'getSnapshotUri', {});
    const wanted = `http://${r.env('ONVIF_HOST')}:${r.env('ONVIF_PORT')}/snapshot.jpg`;
    r.check(uri.uri === wanted, `snapshot uri ${uri.uri}`);
    return { uri: uri.uri };
  });

  await report.step('absoluteMove', async () => moveAndCheck(cam, 'absoluteMove',
    { x: 0.5, y: -0.5, zoom: 0.25 }, r.expectedPosition(0.5, -0.5, 0.25)));
  await report.step('getStatus', async () => {
    const status = await call(cam, 'getStatus', {});
    const p = status.position;
    r.check(Math.abs(p.x - 0.5) < 0.02 && Math.abs(p.y + 0.5) < 0.02 && Math.abs(p.zoom - 0.25) < 0.02,
      `status position ${JSON.stringify(p)}`);
    return status;
  });
  await report.step('relativeMove', async () => moveAndCheck(cam, 'relativeMove',
    { x: -0.25, y: 0.25, zoom: 0.25 }, r.expectedPosition(0.25, -0.25, 0.5)));

  await report.step('continuousMove with Timeout', async () => {
    const start = r.cameraPosition();
    // 0.1 of the head's speed, about 100 units a second: the end of the range
    // is seconds away, so a stop short of it is the 1 s timeout's.
    await call(cam, 'continuousMove', { x: 0.1, y: 0, zoom: 0, timeout: 1000 });
    const moved = await r.waitForCamera((p) => p.pan > start.pan + 5);
    r.check(moved.pan > start.pan + 5, `did not move from ${JSON.stringify(start)}`);
    const end = await r.waitForStill();
    r.check(end.still, 'still moving after its timeout');
    r.check(end.at.pan < 500, 'ran to the end of its range');
    return { start, end: end.at };
  });
  await report.step('continuousMove and stop', async () => {
    const start = r.cameraPosition();
    await call(cam, 'continuousMove', { x: -0.2, y: 0, zoom: 0 });
    const moved = await r.waitForCamera((p) => p.pan < start.pan - 5);
    r.check(moved.pan < start.pan - 5, `did not move from ${JSON.stringify(start)}`);
    await call(cam, 'stop', { panTilt: true, zoom: true });
    const end = await r.waitForStill();
    r.check(end.still && end.at.pan > -500, `not stopped: ${JSON.stringify(end)}`);
    const status = await call(cam, 'getStatus', {});
    return { start, end: end.at, moveStatus: status.moveStatus };
  });

  let token;
  let stored;
  await report.step('setPreset', async () => {
    stored = r.cameraPosition();
    const reply = await call(cam, 'setPreset', { presetName: 'door' });
    // The library hands SetPresetResponse over as xml2js parsed it: arrays.
    const response = Array.isArray(reply) ? reply[0].setPresetResponse[0] : reply.setPresetResponse;
    token = response ? [].concat(response.presetToken)[0] : reply.presetToken;
    r.check(token !== undefined, `no token in ${JSON.stringify(reply)}`);
    return { token, stored };
  });
  await report.step('getPresets', async () => {
    const presets = await call(cam, 'getPresets', {});
    r.check(String(presets.door) === String(token), `presets ${JSON.stringify(presets)}`);
    return presets;
  });
  await report.step('gotoPreset', async () => {
    await moveAndCheck(cam, 'absoluteMove', { x: 0, y: 0, zoom: 0 }, r.expectedPosition(0, 0, 0));
    await call(cam, 'gotoPreset', { preset: token });
    const seen = await r.waitForPosition(stored);
    r.check(r.near(seen, stored), `camera at ${JSON.stringify(seen)}, preset ${JSON.stringify(stored)}`);
    return seen;
  });
  await report.step('removePreset', async () => {
    await call(cam, 'removePreset', { presetToken: token });
    const presets = await call(cam, 'getPresets', {});
    r.check(presets.door === undefined, `still there: ${JSON.stringify(presets)}`);
    return presets;
  });

  await report.step('wrong password refused', async () => {
    // The preset's move may still be finishing its last units (the wait
    // above allows a few): the camera must stand still before "did not
    // move" means anything.
    const settled = await r.waitForStill();
    r.check(settled.still, `the camera did not come to rest: ${JSON.stringify(settled.at)}`);
    const before = settled.at;
    let refused = false;
    try {
      const intruder = await connect('not-the-password');
      await call(intruder, 'absoluteMove', { x: -0.9, y: 0.9, zoom: 1 });
    } catch (error) {
      refused = true;
    }
    r.check(refused, 'a move with a wrong password was accepted');
    const after = r.cameraPosition();
    r.check(r.near(before, after, 0), `the camera moved: ${JSON.stringify(after)}`);
    return { before, after };
  });
  report.finish();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ client: 'npm-onvif', ok: false, error: String(error.stack) }) + '\n');
  process.exit(1);
});
