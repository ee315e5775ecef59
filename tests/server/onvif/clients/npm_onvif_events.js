// npm `onvif` (0.8) subscribes to vzcamd's events with its own pull-point
// loop (cam.on('event')), moves the camera and hears the move begin and
// end; then it stops listening, which ends the subscription.
'use strict';
const path = require('path');
const { Cam } = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'onvif'));
const r = require('./report');

const call = (cam, method, ...args) => new Promise((resolve, reject) => {
  cam[method](...args, (error, result) => (error ? reject(error) : resolve(result)));
});

// The message's topic and its Data items, from npm onvif's parsed form.
function describe(message) {
  const topic = typeof message.topic === 'object' ? message.topic._ : message.topic;
  const inner = message.message && message.message.message;
  let items = inner && inner.data && inner.data.simpleItem;
  if (items && !Array.isArray(items)) items = [items];
  const data = {};
  for (const item of items || []) data[item.$.Name] = item.$.Value;
  return { topic, data };
}

async function main() {
  const report = new r.Report('npm-onvif-events');
  let cam;
  await report.step('connect', async () => {
    cam = await new Promise((resolve, reject) => {
      const c = new Cam({
        hostname: r.env('ONVIF_HOST'), port: Number(r.env('ONVIF_PORT')),
        username: r.env('ONVIF_USER'), password: r.env('ONVIF_PASSWORD'), timeout: 20000,
        autoconnect: false,
      });
      c.connect((error) => (error ? reject(error) : resolve(c)));
    });
    return { events: !!cam.uri.events };
  });
  if (!cam) return report.finish();

  await report.step('getEventProperties', async () => {
    const properties = await call(cam, 'getEventProperties');
    r.check(!!properties.topicSet, 'no topic set');
    return { topics: Object.keys(properties.topicSet).filter((k) => k !== '$') };
  });

  const heard = [];
  let subscribed = false;
  cam.on('eventsError', (error) => heard.push({ error: String(error) }));
  await report.step('subscribe', async () => {
    cam.on('event', (message) => heard.push(describe(message)));
    // The library subscribes on its first listener; its loop then pulls.
    const deadline = Date.now() + 10000;
    while (!(cam.events && cam.events.subscription) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    r.check(!!(cam.events && cam.events.subscription), `no subscription: ${JSON.stringify(heard)}`);
    subscribed = true;
    return { address: String(cam.events.subscription.subscriptionReference.address.href) };
  });
  if (!subscribed) return report.finish();

  await report.step('a move is heard begun and ended', async () => {
    await call(cam, 'absoluteMove', { x: 0.4, y: 0.2, speed: { x: 1, y: 1 } });
    const ended = () => {
      const moving = heard.findIndex((m) => m.topic && m.topic.endsWith('PTZController/MoveStatus')
        && m.data.PanTilt === 'MOVING');
      return moving >= 0 && heard.slice(moving).some((m) => m.topic
        && m.topic.endsWith('PTZController/MoveStatus') && m.data.PanTilt === 'IDLE');
    };
    const deadline = Date.now() + 30000;
    while (!ended() && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    r.check(ended(), `heard ${JSON.stringify(heard)}`);
    const seen = await r.waitForCamera((p) => Math.abs(p.pan - 200) <= 3 && Math.abs(p.tilt - 40) <= 3);
    r.check(Math.abs(seen.pan - 200) <= 3 && Math.abs(seen.tilt - 40) <= 3, `camera at ${JSON.stringify(seen)}`);
    return { heard: heard.length, at: seen };
  });

  await report.step('stop listening ends the subscription', async () => {
    await new Promise((resolve) => {
      cam.removeAllListeners('event');
      cam.unsubscribe(() => resolve());
    });
    return {};
  });
  report.finish();
}

main();
