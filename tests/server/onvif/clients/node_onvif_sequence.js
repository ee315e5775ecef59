// node-onvif (0.1.7) against vzcamd: init, a JPEG snapshot fetched through
// the URI the server gives (with HTTP Digest), a timed move and a stop, and
// the presets, each checked against the camera's own position.
'use strict';
const path = require('path');
const onvif = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'node-onvif'));
const r = require('./report');

function presetList(result) {
  let presets = result.data.GetPresetsResponse.Preset || [];
  if (!Array.isArray(presets)) presets = [presets];
  return presets.map((p) => ({ token: String(p.$.token), name: p.Name }));
}

async function main() {
  const report = new r.Report('node-onvif');
  const device = new onvif.OnvifDevice({
    xaddr: `http://${r.env('ONVIF_HOST')}:${r.env('ONVIF_PORT')}/onvif/device_service`,
    user: r.env('ONVIF_USER'), pass: r.env('ONVIF_PASSWORD'),
  });
  let profile;
  await report.step('init', async () => {
    const info = await device.init();
    profile = device.getCurrentProfile();
    r.check(profile && profile.token, 'no profile');
    return { info, profile: profile.token };
  });
  if (!profile) return report.finish();
  const ptz = device.services.ptz;

  await report.step('fetchSnapshot', async () => {
    const snapshot = await device.fetchSnapshot();
    const body = snapshot.body;
    r.check(body[0] === 0xff && body[1] === 0xd8, 'not a JPEG');
    return { bytes: body.length, type: snapshot.headers['content-type'] };
  });

  await report.step('ptzMove with timeout', async () => {
    const start = r.cameraPosition();
    // At 0.3 of the head's speed the tilt needs more than the 1 s timeout to
    // reach its end from the middle, so a stop short of it is the timeout's.
    await device.ptzMove({ speed: { x: 0, y: 0.3, z: 0 }, timeout: 1 });
    const moved = await r.waitForCamera((p) => p.tilt > start.tilt + 5);
    r.check(moved.tilt > start.tilt + 5, `did not move from ${JSON.stringify(start)}`);
    const end = await r.waitForStill();
    r.check(end.still && end.at.tilt < 200, `still moving: ${JSON.stringify(end)}`);
    return { start, end: end.at };
  });
  await report.step('ptzMove and ptzStop', async () => {
    const start = r.cameraPosition();
    await device.ptzMove({ speed: { x: 0, y: 0, z: 0.5 }, timeout: 30 });
    const moved = await r.waitForCamera((p) => p.zoom > start.zoom + 3);
    r.check(moved.zoom > start.zoom + 3, `did not zoom from ${JSON.stringify(start)}`);
    await device.ptzStop();
    const end = await r.waitForStill();
    r.check(end.still && end.at.zoom < 128, `not stopped: ${JSON.stringify(end)}`);
    return { start, end: end.at };
  });

  let token;
  let stored;
  await report.step('setPreset', async () => {
    stored = r.cameraPosition();
    const result = await ptz.setPreset({ ProfileToken: profile.token, PresetName: 'window' });
    token = String(result.data.SetPresetResponse.PresetToken);
    return { token, stored };
  });
  await report.step('getPresets', async () => {
    const list = presetList(await ptz.getPresets({ ProfileToken: profile.token }));
    r.check(list.some((p) => p.token === token && p.name === 'window'), JSON.stringify(list));
    return list;
  });
  await report.step('gotoPreset', async () => {
    await ptz.absoluteMove({ ProfileToken: profile.token, Position: { x: -0.2, y: 0.2, z: 0 } });
    const away = await r.waitForPosition(r.expectedPosition(-0.2, 0.2, 0));
    r.check(!r.near(away, stored), 'the preset is where the camera already is');
    await ptz.gotoPreset({ ProfileToken: profile.token, PresetToken: token });
    const seen = await r.waitForPosition(stored);
    r.check(r.near(seen, stored), `camera at ${JSON.stringify(seen)}, preset ${JSON.stringify(stored)}`);
    return seen;
  });
  await report.step('removePreset', async () => {
    await ptz.removePreset({ ProfileToken: profile.token, PresetToken: token });
    const list = presetList(await ptz.getPresets({ ProfileToken: profile.token }));
    r.check(!list.some((p) => p.name === 'window'), JSON.stringify(list));
    return list;
  });
  report.finish();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ client: 'node-onvif', ok: false, error: String(error.stack) }) + '\n');
  process.exit(1);
});
