// npm `onvif` against a server whose camera answers slowly: a Stop sent a
// moment after a ContinuousMove, before the move has gone out on the link,
// must still end it (it once overtook the move, which then ran to the end).
'use strict';
const path = require('path');
const { Cam } = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'onvif'));
const r = require('./report');

const call = (cam, method, ...args) => new Promise((resolve, reject) => {
  cam[method](...args, (error, result) => (error ? reject(error) : resolve(result)));
});

async function main() {
  const report = new r.Report('stop after move');
  let cam;
  await report.step('connect', () => new Promise((resolve, reject) => {
    cam = new Cam({ hostname: r.env('ONVIF_HOST'), port: Number(r.env('ONVIF_PORT')),
      username: r.env('ONVIF_USER'), password: r.env('ONVIF_PASSWORD'), timeout: 20000,
      autoconnect: false });
    cam.connect((error) => (error ? reject(error) : resolve({})));
  }));
  if (!cam) return report.finish();
  await report.step('a Stop right after a ContinuousMove ends it', async () => {
    const start = r.cameraPosition();
    const move = call(cam, 'continuousMove', { x: 0.3, y: 0, zoom: 0 });
    await r.sleep(5);
    await Promise.all([move, call(cam, 'stop', { panTilt: true, zoom: true })]);
    const end = await r.waitForStill();
    // At 0.3 of the head's speed the end of the range is over a second and a half away.
    r.check(end.still && end.at.pan < 450, `not stopped: ${JSON.stringify({ start, end })}`);
    return { start, end: end.at };
  });
  report.finish();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ client: 'stop after move', ok: false, error: String(error.stack) }) + '\n');
  process.exit(1);
});
