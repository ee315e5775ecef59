// npm `onvif`'s Discovery.probe and node-onvif's startProbe, each of which
// sends its own Probes to the discovery group: both must list the server's
// device service URL.
'use strict';
const path = require('path');
const modules = path.join(process.env.CLIENTS_DIR, 'node_modules');
const { Discovery } = require(path.join(modules, 'onvif'));
const nodeOnvif = require(path.join(modules, 'node-onvif'));
const r = require('./report');

const wanted = `http://${r.env('ONVIF_HOST')}:${r.env('ONVIF_PORT')}/onvif/device_service`;

async function main() {
  const report = new r.Report('discovery');
  await report.step('npm onvif Discovery.probe', () => new Promise((resolve, reject) => {
    Discovery.probe({ timeout: 3000, resolve: false }, (error, found) => {
      if (error && !found) return reject(error);
      const xaddrs = (found || []).map((m) => String(m.probeMatches.probeMatch.XAddrs));
      if (!xaddrs.includes(wanted)) return reject(new Error(`found ${JSON.stringify(xaddrs)}`));
      resolve({ xaddrs });
    });
  }));
  await report.step('node-onvif startProbe', async () => {
    const devices = await nodeOnvif.startProbe();
    const xaddrs = devices.flatMap((d) => d.xaddrs);
    r.check(xaddrs.includes(wanted), `found ${JSON.stringify(devices)}`);
    return { devices };
  });
  report.finish();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ client: 'discovery', ok: false, error: String(error.stack) }) + '\n');
  process.exit(1);
});
