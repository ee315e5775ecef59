// WebRTC viewers of vzcamd for video_bench: npm's whip-whep (WHEPClient)
// on werift's RTCPeerConnection in node, each a peer connection of its own
// that takes the stream to its end (DTLS, SRTP, the RTP packets) as a
// player outside a browser does.
//   VZCAM_WHEP_URL        http://127.0.0.1:PORT/whep
//   VZCAM_VIEWERS         how many viewers this process holds
//   VZCAM_CLIENT_MODULES  tests/clients/node_modules
// Prints "ready N" once every viewer has had 10 frames; then each line
// "count" on standard input is answered "frames F" (frames received by
// all viewers so far, by RTP marker bits); at the end of standard input
// every viewer is ended with DELETE and the process leaves. Exit 77 when a
// client library is missing, 1 when the viewers do not start within 30 s.
import { createRequire } from 'module';
import { pathToFileURL } from 'url';
import readline from 'readline';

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
const count = Number(process.env.VZCAM_VIEWERS);

let frames = 0;

// whip-whep edits the offer it is given, which werift hands out frozen: a
// plain copy of it instead.
function offeringCopies(pc) {
  return new Proxy(pc, {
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
}

async function viewer() {
  const pc = new RTCPeerConnection({
    codecs: {
      video: [new RTCRtpCodecParameters({
        mimeType: 'video/H264', clockRate: 90000,
        parameters: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
        rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }],
      })],
    },
    // The server offers loopback candidates only.
    iceInterfaceAddresses: { udp4: '127.0.0.1' },
    iceAdditionalHostAddresses: ['127.0.0.1'],
    iceUseIpv6: false,
    iceUseTcp: false,
  });
  pc.addTransceiver('video', { direction: 'recvonly' });
  let own = 0;
  const started = new Promise((resolve) => {
    pc.onTrack.subscribe((track) => {
      track.onReceiveRtp.subscribe((rtp) => {
        if (!rtp.header.marker) return;
        frames++;
        if (++own === 10) resolve();
      });
    });
  });
  const whep = new WHEPClient();
  await whep.view(offeringCopies(pc), url);
  await started;
  return { pc, whep };
}

const late = setTimeout(() => {
  console.log('the viewers had no 10 frames each within 30 s');
  process.exit(1);
}, 30000);
// All at once, as the viewers of a page opened by many do.
const viewers = await Promise.all(Array.from({ length: count }, viewer));
clearTimeout(late);
console.log('ready ' + viewers.length);

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (line.trim() === 'count') console.log('frames ' + frames);
});
input.on('close', async () => {
  for (const { pc, whep } of viewers) {
    await whep.stop().catch(() => {});
    await pc.close();
  }
  process.exit(0);
});
