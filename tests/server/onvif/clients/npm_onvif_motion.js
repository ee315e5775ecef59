// npm `onvif` (0.8) finds vzcamd's motion topic in the topic set, listens
// with its own pull-point loop (cam.on('event')) and hears the alarm of a
// picture that moves while the camera stands still, its end when the camera
// moves, and the alarm again once the move has stopped.
'use strict';
const path = require('path');
const { Cam } = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'onvif'));
const r = require('./report');

const call = (cam, method, ...args) => new Promise((resolve, reject) => {
  cam[method](...args, (error, result) => (error ? reject(error) : resolve(result)));
});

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
  const report = new r.Report('npm-onvif-motion');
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
    return {};
  });
  if (!cam) return report.finish();

  await report.step('the topic set has the motion alarm', async () => {
    const properties = await call(cam, 'getEventProperties');
    const topics = JSON.stringify(properties.topicSet || {});
    r.check(/otionAlarm/.test(topics), `topics ${topics}`);
    return {};
  });

  const heard = [];
  cam.on('eventsError', (error) => heard.push({ error: String(error) }));
  await report.step('motion is heard', async () => {
    cam.on('event', (message) => heard.push(describe(message)));
    const alarm = () => heard.some((m) => m.topic && m.topic.endsWith('VideoSource/MotionAlarm')
      && String(m.data.State) === 'true');
    const deadline = Date.now() + 30000;
    while (!alarm() && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    r.check(alarm(), `heard ${JSON.stringify(heard)}`);
    return { heard: heard.length };
  });

  // A move ends the motion under way (the detector is blind while the
  // camera moves); once it has stopped, the changed scene is learnt afresh
  // and the ball moving across it is motion again.
  await report.step('after a move has stopped, motion is heard again', async () => {
    const from = heard.length;
    const state = (m) => m.topic && m.topic.endsWith('VideoSource/MotionAlarm') && String(m.data.State);
    await call(cam, 'absoluteMove', { x: 0.2, y: 0.1, zoom: 0.1 });
    const stopped = await r.waitForStill();
    r.check(stopped.still, `the camera did not come to rest: ${JSON.stringify(stopped.at)}`);
    const over = () => heard.slice(from).findIndex((m) => state(m) === 'false');
    const again = () => over() >= 0 && heard.slice(from + over()).some((m) => state(m) === 'true');
    const deadline = Date.now() + 30000;
    while (!again() && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    r.check(over() >= 0, `the move did not end the motion: ${JSON.stringify(heard.slice(from))}`);
    r.check(again(), `no motion after the move: ${JSON.stringify(heard.slice(from))}`);
    return { at: stopped.at, heard: heard.length - from };
  });

  await report.step('stop listening', async () => {
    await new Promise((resolve) => {
      cam.removeAllListeners('event');
      cam.unsubscribe(() => resolve());
    });
    return {};
  });
  report.finish();
}

main();
