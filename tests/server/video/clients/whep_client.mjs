// An outside WHEP client against vzcamd: npm's whip-whep (its WHEPClient,
// written for browsers) on werift's RTCPeerConnection, in node. It views
// /whep, trickles its candidates by PATCH, counts the frames that arrive
// (RTP marker bits) by their RTP timestamps, and ends with DELETE.
//   VZCAM_WHEP_URL   http://127.0.0.1:PORT/whep
//   VZCAM_RATE       the server's --video-rate
//   VZCAM_CLIENT_MODULES  tests/clients/node_modules
// Prints "frames N span S rate R middle step T" and "deleted STATUS"; exit
// 0 when the rate is near the asked one, 1 otherwise, 77 when a client is missing.
import { createRequire } from 'module';
import { pathToFileURL } from 'url';

const SKIP = 77;
const modules = process.env.VZCAM_CLIENT_MODULES;
let werift, WHEPClient;
try {
  werift = createRequire(modules + '/')('werift');
  // An ES module in a package that does not say so: node is run with
  // --experimental-detect-module.
  ({ WHEPClient } = await import(pathToFileURL(modules + '/whip-whep/whep.js').href));
} catch (e) {
  console.log('skip: werift or whip-whep is not installed (scripts/install-clients.sh): ' + e.message);
  process.exit(SKIP);
}
const { RTCPeerConnection, RTCRtpCodecParameters } = werift;
const url = process.env.VZCAM_WHEP_URL;
const rate = Number(process.env.VZCAM_RATE);

const pc = new RTCPeerConnection({
  codecs: {
    video: [new RTCRtpCodecParameters({
      mimeType: 'video/H264', clockRate: 90000,
      parameters: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
      rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }],
    })],
  },
  // Loopback only, as the server offers: nothing leaves the machine.
  iceInterfaceAddresses: { udp4: '127.0.0.1' },
  iceAdditionalHostAddresses: ['127.0.0.1'],
  iceUseIpv6: false,
  iceUseTcp: false,
});
pc.addTransceiver('video', { direction: 'recvonly' });

const times = [];
const seen = new Promise((resolve) => {
  pc.onTrack.subscribe((track) => {
    track.onReceiveRtp.subscribe((rtp) => {
      if (!rtp.header.marker) return;
      times.push(rtp.header.timestamp);
      if (times.length === 31) resolve();
    });
  });
});

// whip-whep edits the offer it is given, which werift hands out frozen: a
// plain copy instead.
const adapted = new Proxy(pc, {
  get(target, name) {
    if (name === 'createOffer') {
      return async () => {
        const offer = await target.createOffer();
        return { type: offer.type, sdp: offer.sdp };
      };
    }
    const value = target[name];
    return typeof value === 'function' ? value.bind(target) : value;
  },
  set(target, name, value) {
    target[name] = value;
    return true;
  },
});

const whep = new WHEPClient();
const timeout = setTimeout(() => {
  console.log('no 30 frames within 15 s: ' + times.length);
  process.exit(1);
}, 15000);
await whep.view(adapted, url);
console.log('resource ' + whep.resourceURL.pathname);
await seen;
clearTimeout(timeout);
const span = ((times[30] - times[0]) >>> 0) / 90000;
const measured = 30 / span;
// A frame lost on a loaded machine (a packet, or one the server's queue
// dropped for a slow viewer) lengthens the span, so the rate is told from
// the steps between frames received one after the other: the stream's own
// period, whatever was lost between (the middle one: frames are stamped as
// they reach the server's sender, a little unevenly).
const steps = times.slice(1).map((t, i) => ((t - times[i]) >>> 0) / 90000).sort((a, b) => a - b);
const middleStep = steps[Math.floor(steps.length / 2)];
console.log('frames 30 span ' + span.toFixed(2) + ' rate ' + measured.toFixed(1) +
  ' middle step ' + middleStep.toFixed(3));
const resource = whep.resourceURL.href;
await whep.stop();
// whip-whep's stop sent DELETE; the resource is gone.
const again = await fetch(resource, { method: 'DELETE' });
console.log('deleted, again ' + again.status);
await pc.close();
const atRate = measured < rate * 1.25 && middleStep > 0.8 / rate && middleStep < 1.25 / rate;
process.exit(atRate && again.status === 404 ? 0 : 1);
