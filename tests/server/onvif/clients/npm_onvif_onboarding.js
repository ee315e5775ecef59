// npm `onvif` (0.8) as a recorder onboards a camera: the clock, the
// capabilities, the services, the profiles, a stream URI for each profile,
// the event properties, a pull point and a pull. Each step is one of the
// library's own calls; the stream URIs are reported for the test to play.
'use strict';
const path = require('path');
const { Cam } = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'onvif'));
const r = require('./report');

const call = (cam, method, ...args) => new Promise((resolve, reject) => {
  cam[method](...args, (error, result) => (error ? reject(error) : resolve(result)));
});

async function main() {
  const report = new r.Report('npm-onvif onboarding');
  let cam;
  await report.step('connect', () => new Promise((resolve, reject) => {
    cam = new Cam({
      hostname: r.env('ONVIF_HOST'), port: Number(r.env('ONVIF_PORT')),
      username: r.env('ONVIF_USER'), password: r.env('ONVIF_PASSWORD'), timeout: 10000,
      autoconnect: false,
    });
    cam.connect((error) => (error ? reject(error) : resolve({ media2: !!cam.media2Support })));
  }));
  if (!cam) return report.finish();

  await report.step('getSystemDateAndTime', async () => {
    const time = await call(cam, 'getSystemDateAndTime');
    r.check(Math.abs(time.getTime() - Date.now()) < 60000, `the camera's clock says ${time}`);
    return { time };
  });
  await report.step('getCapabilities', async () => {
    const capabilities = await call(cam, 'getCapabilities');
    for (const service of ['device', 'media', 'events', 'PTZ']) {
      r.check(capabilities[service] && capabilities[service].XAddr, `no ${service} address`);
    }
    return { events: capabilities.events.XAddr };
  });
  await report.step('getServices', async () => {
    const services = await call(cam, 'getServices', true);
    const names = services.map((s) => s.namespace);
    r.check(names.includes('http://www.onvif.org/ver10/events/wsdl'), `services ${names}`);
    return { count: services.length };
  });
  let tokens = [];
  await report.step('getProfiles', async () => {
    const profiles = await call(cam, 'getProfiles');
    tokens = profiles.map((p) => p.$.token);
    r.check(tokens.includes('prof0') && tokens.includes('prof1'), `profiles ${tokens}`);
    return { tokens };
  });
  for (const [token, wanted] of [['prof0', /\/live$/], ['prof1', /\/sub$/]]) {
    await report.step(`getStreamUri ${token}`, async () => {
      const uri = await call(cam, 'getStreamUri', { protocol: 'RTSP', profileToken: token });
      r.check(/^rtsp:\/\/127\.0\.0\.1:\d+\//.test(uri.uri) && wanted.test(uri.uri),
        `stream uri ${uri.uri}`);
      return { uri: uri.uri };
    });
  }
  await report.step('getEventProperties', async () => {
    const properties = await call(cam, 'getEventProperties');
    r.check(properties.topicSet !== undefined, `no topic set: ${JSON.stringify(properties)}`);
    return { topics: Object.keys(properties.topicSet) };
  });
  await report.step('createPullPointSubscription', async () => {
    const subscription = await call(cam, 'createPullPointSubscription');
    const address = subscription.subscriptionReference.address;
    r.check(address && address.href, `no address: ${JSON.stringify(subscription)}`);
    return { address: address.href };
  });
  await report.step('pullMessages', async () => {
    const pulled = await call(cam, 'pullMessages', { timeout: 'PT1S', messageLimit: 10 });
    r.check(pulled.currentTime !== undefined && pulled.terminationTime !== undefined,
      `no times: ${JSON.stringify(pulled)}`);
    return { messages: [].concat(pulled.notificationMessage || []).length };
  });
  await report.step('unsubscribe', async () => {
    await call(cam, 'unsubscribe');
  });
  report.finish();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ client: 'npm-onvif onboarding', ok: false, error: String(error.stack) }) + '\n');
  process.exit(1);
});
