// The live view over WebRTC (WHEP at /whep) in Chromium: the page plays it
// by default at the asked rate, many viewers at once from the one encoder,
// a viewer that leaves, DELETE, the bounds and who may watch; a server
// without WebRTC makes the page fall back to Motion JPEG and say so.
//   VZCAM_WEB_URL         a server with --users, --webrtc-max-viewers and
//                         --webrtc-max-per-address VZCAM_MAX_VIEWERS, and
//                         --idle-timeout VZCAM_IDLE_S
//   VZCAM_NO_WEBRTC_URL   a server with --webrtc false
//   VZCAM_RATE            the servers' --video-rate
'use strict';

const { run, waitFor, sleep, assert, env, testUsers } = require('./harness');

const rate = Number(env('VZCAM_RATE'));
const maxViewers = Number(env('VZCAM_MAX_VIEWERS'));
const idleSeconds = Number(env('VZCAM_IDLE_S'));
const VIEWERS = 20;
const user = testUsers().find((u) => u.level === 'User');

// In the page: viewers of its own, each a peer connection, a <video> and a
// count of the frames shown (requestVideoFrameCallback), with the media
// times of the first and the last.
function installViewers() {
  window.viewers = [];
  window.openViewer = async (answerIt = true) => {
    const pc = new RTCPeerConnection();
    pc.addTransceiver('video', { direction: 'recvonly' });
    const video = document.createElement('video');
    video.muted = true;
    video.width = 64;
    document.body.appendChild(video);
    const viewer = { pc, video, frames: 0, first: null, last: null, resource: null, status: 0 };
    pc.ontrack = (e) => { video.srcObject = e.streams[0] || new MediaStream([e.track]); video.play().catch(() => {}); };
    const count = (now, meta) => {
      viewer.frames++;
      if (viewer.first === null) viewer.first = meta.mediaTime;
      viewer.last = meta.mediaTime;
      video.requestVideoFrameCallback(count);
    };
    video.requestVideoFrameCallback(count);
    await pc.setLocalDescription(await pc.createOffer());
    const reply = await fetch('/whep', { method: 'POST', headers: { 'Content-Type': 'application/sdp' }, body: pc.localDescription.sdp });
    viewer.status = reply.status;
    const text = await reply.text();
    if (reply.status === 201) {
      viewer.resource = reply.headers.get('Location');
      if (answerIt) await pc.setRemoteDescription({ type: 'answer', sdp: text });
    } else {
      pc.close();
    }
    window.viewers.push(viewer);
    return window.viewers.length - 1;
  };
  window.viewerFrames = () => window.viewers.map((v) => v.frames);
}

run(async ({ step, newPage, url }) => {
  const page = await newPage();
  const login = async (p) => {
    await p.goto(url + '/');
    await p.fill('#login-user', user.name);
    await p.fill('#login-password', user.password);
    await p.click('#login-submit');
  };

  await step('without a session or Digest, WHEP is refused (401 with a Digest challenge)', async () => {
    // From node: a browser would hold the request for a password prompt.
    const reply = await fetch(url + '/whep', {
      method: 'POST', headers: { 'Content-Type': 'application/sdp' }, body: 'v=0\r\n' });
    assert(reply.status === 401 && /Digest/.test(reply.headers.get('www-authenticate')),
      'answered ' + reply.status);
  });

  await step('after a login the page plays WebRTC at the asked rate and says so', async () => {
    await login(page);
    await waitFor('WebRTC', async () => (await page.textContent('#live-mode')) === 'Live: WebRTC', 15000);
    assert(await page.isHidden('#live'), 'the MJPEG picture is still shown');
    const measured = await page.evaluate(() => new Promise((resolve) => {
      const video = document.getElementById('live-video');
      const times = [];
      const count = (now, meta) => {
        times.push(meta.mediaTime);
        if (times.length < 31) video.requestVideoFrameCallback(count);
        else {
          const steps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
          resolve({ frames: times.length - 1, span: times[times.length - 1] - times[0], width: video.videoWidth,
                    middleStep: steps[Math.floor(steps.length / 2)] });
        }
      };
      video.requestVideoFrameCallback(count);
    }));
    const fps = measured.frames / measured.span;
    console.log('# the page: ' + measured.frames + ' frames in ' + measured.span.toFixed(2) + ' s of media time (' + fps.toFixed(1) + '/s), ' + measured.width + ' wide');
    assert(measured.width === 640, 'width ' + measured.width);
    // A loaded machine's compositor leaves frames out, so the frames seen
    // may come slower than sent, never faster; the middle step between two
    // frames seen one after the other is the stream's own period.
    assert(fps < rate * 1.25, 'rate ' + fps + ', asked ' + rate);
    assert(measured.middleStep > 0.8 / rate && measured.middleStep < 1.25 / rate,
      'frames ' + measured.middleStep.toFixed(3) + ' s apart, asked ' + rate + '/s');
  });

  const viewers = await newPage();
  await step(VIEWERS + ' more viewers play at once, and one beyond the bound is answered 503', async () => {
    await login(viewers);
    await viewers.waitForSelector('#live-mode');
    await waitFor('the second page on WebRTC', async () => (await viewers.textContent('#live-mode')) === 'Live: WebRTC', 15000);
    await viewers.evaluate(installViewers);
    // Two pages already watch; these fill the places left but one.
    const more = maxViewers - 2 - 1;
    assert(more >= VIEWERS, 'bound ' + maxViewers + ' too low');
    await viewers.evaluate((n) => Promise.all(Array.from({ length: n }, () => window.openViewer())), more);
    const statuses = await viewers.evaluate(() => window.viewers.map((v) => v.status));
    assert(statuses.every((s) => s === 201), 'statuses ' + statuses);
    await waitFor('every viewer showing frames', async () =>
      (await viewers.evaluate(() => window.viewerFrames())).every((n) => n >= 5), 20000, 200);
    // The last place, then one beyond it.
    await viewers.evaluate(() => window.openViewer());
    const beyond = await viewers.evaluate(async () => window.viewers[await window.openViewer()].status);
    assert(beyond === 503, 'beyond the bound: ' + beyond);
  });

  await step('trickled candidates are taken (PATCH 204); a viewer leaving mid-stream (DELETE) stops its pictures, not the others\'', async () => {
    const before = await viewers.evaluate(() => window.viewerFrames());
    const patched = await viewers.evaluate(async () => {
      const v = window.viewers[0];
      const patch = (type, body) => fetch(v.resource, { method: 'PATCH', headers: { 'Content-Type': type }, body }).then((r) => r.status);
      return {
        fragment: await patch('application/trickle-ice-sdpfrag', 'a=ice-ufrag:x\r\na=mid:0\r\na=end-of-candidates\r\n'),
        other: await patch('text/plain', 'x'),
      };
    });
    assert(patched.fragment === 204 && patched.other === 415, 'PATCH: ' + JSON.stringify(patched));
    const deleted = await viewers.evaluate(async () => {
      const v = window.viewers[0];
      const first = (await fetch(v.resource, { method: 'DELETE' })).status;
      const again = (await fetch(v.resource, { method: 'DELETE' })).status;
      return { first, again };
    });
    assert(deleted.first === 200 && deleted.again === 404, JSON.stringify(deleted));
    await sleep(1500);  // what was on its way is shown, then nothing
    const stopped = await viewers.evaluate(() => window.viewerFrames()[0]);
    await sleep(1500);
    const after = await viewers.evaluate(() => window.viewerFrames());
    assert(after[0] === stopped, 'the ended viewer still gets frames: ' + stopped + ' then ' + after[0]);
    const playing = before.map((n, i) => ({ n, i })).filter(({ n, i }) => i > 0 && n > 0 && after[i] !== undefined);
    const stalled = playing.filter(({ n, i }) => after[i] < n + rate);
    assert(stalled.length === 0, 'viewers that stopped with it: ' + JSON.stringify(stalled));
  });

  await step('a peer connection that never connects is removed after --idle-timeout and its place is taken again', async () => {
    // The place DELETE gave back, taken by an offer whose answer is never used.
    const idle = await viewers.evaluate(async () => window.viewers[await window.openViewer(false)].status);
    assert(idle === 201, 'the idle offer: ' + idle);
    const full = await viewers.evaluate(async () => window.viewers[await window.openViewer()].status);
    assert(full === 503, 'with the idle one in its place: ' + full);
    await sleep(idleSeconds * 1000 + 1000);
    const again = await viewers.evaluate(async () => window.viewers[await window.openViewer()].status);
    assert(again === 201, 'after the idle one was removed: ' + again);
  });

  await step('a viewer that goes without a word is removed after --idle-timeout, the others playing on', async () => {
    const before = await viewers.evaluate(() => window.viewerFrames());
    // Its peer connection closes: no DELETE, no more receiver reports.
    await viewers.evaluate(() => window.viewers[1].pc.close());
    const full = await viewers.evaluate(async () => window.viewers[await window.openViewer()].status);
    assert(full === 503, 'while it is still counted: ' + full);
    await sleep(idleSeconds * 1000 + 2000);
    const again = await viewers.evaluate(async () => window.viewers[await window.openViewer()].status);
    assert(again === 201, 'after it was removed: ' + again);
    const after = await viewers.evaluate(() => window.viewerFrames());
    const stalled = before.map((n, i) => ({ n, i }))
      .filter(({ n, i }) => i > 1 && n > 0 && after[i] < n + rate * idleSeconds);
    assert(stalled.length === 0, 'viewers held up meanwhile: ' + JSON.stringify(stalled));
  });

  await step('the page still plays after all that', async () => {
    const a = await page.evaluate(() => document.getElementById('live-video').getVideoPlaybackQuality().totalVideoFrames);
    await sleep(1000);
    const b = await page.evaluate(() => document.getElementById('live-video').getVideoPlaybackQuality().totalVideoFrames);
    assert(b > a, 'the first page stopped: ' + a + ' then ' + b);
  });

  await step('without WebRTC the page falls back to Motion JPEG and says why', async () => {
    const other = await newPage();
    await other.goto(env('VZCAM_NO_WEBRTC_URL') + '/');
    await waitFor('Motion JPEG', async () => /^Live: Motion JPEG \(WebRTC is unavailable \(503/.test(await other.textContent('#live-mode')), 15000);
    await waitFor('a picture', () => other.evaluate(() => document.getElementById('live').naturalWidth > 0));
    console.log('# ' + await other.textContent('#live-mode'));
  });
});
