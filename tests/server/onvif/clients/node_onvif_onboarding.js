// node-onvif (0.1.7) as a recorder onboards a camera, as far as its calls
// go: the clock, the capabilities, the services, the profiles, a stream URI
// for each profile and the event properties. It has no call to subscribe
// or pull. The stream URIs are reported for the test to play.
'use strict';
const path = require('path');
const onvif = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'node-onvif'));
const r = require('./report');

const asList = (value) => (value === undefined ? [] : [].concat(value));

async function main() {
  const report = new r.Report('node-onvif onboarding');
  const device = new onvif.OnvifDevice({
    xaddr: `http://${r.env('ONVIF_HOST')}:${r.env('ONVIF_PORT')}/onvif/device_service`,
    user: r.env('ONVIF_USER'), pass: r.env('ONVIF_PASSWORD'),
  });
  let ready = false;
  await report.step('init', async () => {
    await device.init();
    ready = true;
  });
  if (!ready) return report.finish();
  const { device: service, media, events } = device.services;

  await report.step('getSystemDateAndTime', async () => {
    const result = await service.getSystemDateAndTime();
    r.check(result.data.GetSystemDateAndTimeResponse !== undefined, JSON.stringify(result.data));
    return { timeDiff: service.getTimeDiff() };
  });
  await report.step('getCapabilities', async () => {
    const result = await service.getCapabilities();
    const capabilities = result.data.GetCapabilitiesResponse.Capabilities;
    for (const part of ['Device', 'Media', 'Events', 'PTZ']) {
      r.check(capabilities[part] && capabilities[part].XAddr, `no ${part} address`);
    }
    return { events: capabilities.Events.XAddr };
  });
  await report.step('getServices', async () => {
    const result = await service.getServices({ IncludeCapability: true });
    const names = asList(result.data.GetServicesResponse.Service).map((s) => s.Namespace);
    r.check(names.includes('http://www.onvif.org/ver10/events/wsdl'), `services ${names}`);
    return { count: names.length };
  });
  await report.step('getProfiles', async () => {
    const result = await media.getProfiles();
    const tokens = asList(result.data.GetProfilesResponse.Profiles).map((p) => p.$.token);
    r.check(tokens.includes('prof0') && tokens.includes('prof1'), `profiles ${tokens}`);
    return { tokens };
  });
  for (const [token, wanted] of [['prof0', /\/live$/], ['prof1', /\/sub$/]]) {
    await report.step(`getStreamUri ${token}`, async () => {
      const result = await media.getStreamUri({ ProfileToken: token, Protocol: 'RTSP' });
      const uri = result.data.GetStreamUriResponse.MediaUri.Uri;
      r.check(/^rtsp:\/\/127\.0\.0\.1:\d+\//.test(uri) && wanted.test(uri), `stream uri ${uri}`);
      return { uri };
    });
  }
  await report.step('getEventProperties', async () => {
    r.check(events, 'no event service');
    const result = await events.getEventProperties();
    const topics = result.data.GetEventPropertiesResponse.TopicSet;
    r.check(topics !== undefined, `no topic set: ${JSON.stringify(result.data)}`);
    return { topics: Object.keys(topics) };
  });
  report.finish();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ client: 'node-onvif onboarding', ok: false, error: String(error.stack) }) + '\n');
  process.exit(1);
});
