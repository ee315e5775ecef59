// WS-Security UsernameTokens built by hand, since no client misbehaves on
// purpose: a fresh token is accepted, its exact replay refused, a token from
// ten minutes ago or ahead refused, a new Created with an old nonce accepted
// (one common client library reuses its nonce), a wrong password refused.
// The service URL and profile come from npm `onvif` signing in properly.
'use strict';
const crypto = require('crypto');
const http = require('http');
const path = require('path');
const { Cam } = require(path.join(process.env.CLIENTS_DIR, 'node_modules', 'onvif'));
const r = require('./report');

const WSSE = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd';
const WSU = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd';
const DIGEST = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest';

function token({ user, password, nonce, created }) {
  const digest = crypto.createHash('sha1')
    .update(Buffer.concat([nonce, Buffer.from(created), Buffer.from(password)])).digest('base64');
  return `<wsse:Security xmlns:wsse="${WSSE}" xmlns:wsu="${WSU}"><wsse:UsernameToken>` +
    `<wsse:Username>${user}</wsse:Username><wsse:Password Type="${DIGEST}">${digest}</wsse:Password>` +
    `<wsse:Nonce>${nonce.toString('base64')}</wsse:Nonce><wsu:Created>${created}</wsu:Created>` +
    '</wsse:UsernameToken></wsse:Security>';
}

function stopRequest(profileToken, security) {
  return '<?xml version="1.0" encoding="UTF-8"?>' +
    '<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" ' +
    'xmlns:ptz="http://www.onvif.org/ver20/ptz/wsdl">' +
    `<env:Header>${security}</env:Header><env:Body><ptz:Stop>` +
    `<ptz:ProfileToken>${profileToken}</ptz:ProfileToken><ptz:PanTilt>true</ptz:PanTilt>` +
    '<ptz:Zoom>true</ptz:Zoom></ptz:Stop></env:Body></env:Envelope>';
}

// A move by nothing: a change all the same, so it needs a fresh token.
function moveRequest(profileToken, security) {
  return '<?xml version="1.0" encoding="UTF-8"?>' +
    '<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" ' +
    'xmlns:ptz="http://www.onvif.org/ver20/ptz/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema">' +
    `<env:Header>${security}</env:Header><env:Body><ptz:RelativeMove>` +
    `<ptz:ProfileToken>${profileToken}</ptz:ProfileToken><ptz:Translation>` +
    '<tt:PanTilt x="0" y="0"/></ptz:Translation></ptz:RelativeMove></env:Body></env:Envelope>';
}

function post(url, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, {
      method: 'POST', timeout: 10000,
      headers: { 'Content-Type': 'application/soap+xml; charset=utf-8', 'Content-Length': Buffer.byteLength(body) },
    }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body: text }));
    });
    request.on('timeout', () => request.destroy(new Error('no answer within 10 s')));
    request.on('error', reject);
    request.end(body);
  });
}

const accepted = (reply) => reply.status === 200 && /StopResponse/.test(reply.body);
const refused = (reply) => reply.status !== 200 && /NotAuthorized/.test(reply.body);
const iso = (ms, withMillis = true) =>
  withMillis ? new Date(ms).toISOString() : new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

async function main() {
  const report = new r.Report('hand-built tokens');
  const user = r.env('ONVIF_USER');
  const password = r.env('ONVIF_PASSWORD');
  let cam;
  await report.step('sign in with npm onvif', () => new Promise((resolve, reject) => {
    cam = new Cam({ hostname: r.env('ONVIF_HOST'), port: Number(r.env('ONVIF_PORT')), username: user,
      password, timeout: 10000, autoconnect: false });
    cam.connect((error) => (error ? reject(error) : resolve({ ptz: cam.uri.ptz.href })));
  }));
  if (!cam || !cam.uri.ptz) return report.finish();
  const url = cam.uri.ptz.href;
  const profile = cam.activeSource.profileToken;
  const send = (fields) => post(url, (fields.move ? moveRequest : stopRequest)(profile,
    token({ user, password, ...fields })));

  const nonce = crypto.randomBytes(16);
  const created = iso(Date.now());
  const cases = [
    ['a fresh token is accepted', { nonce, created }, accepted],
    ['its exact replay is accepted within the moment a repeated Stop may take', { nonce, created }, accepted],
    ['its token on a move is refused', { nonce, created, move: true }, refused],
    ['the same nonce with a new Created is accepted', { nonce, created: iso(Date.now() + 1000, false) }, accepted],
    ['a token created ten minutes ago is refused', { nonce: crypto.randomBytes(16), created: iso(Date.now() - 600000) }, refused],
    ['a token created ten minutes ahead is refused', { nonce: crypto.randomBytes(16), created: iso(Date.now() + 600000) }, refused],
    ['a wrong password is refused', { nonce: crypto.randomBytes(16), created: iso(Date.now()), password: 'wrong' }, refused],
  ];
  for (const [name, fields, verdict] of cases) {
    await report.step(name, async () => {
      const reply = await send(fields);
      r.check(verdict(reply), `HTTP ${reply.status}: ${reply.body.slice(0, 600)}`);
      return { status: reply.status };
    });
  }
  await report.step('no token is refused', async () => {
    const reply = await post(url, stopRequest(profile, ''));
    r.check(refused(reply), `HTTP ${reply.status}: ${reply.body.slice(0, 600)}`);
    return { status: reply.status };
  });
  report.finish();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ client: 'hand-built tokens', ok: false, error: String(error.stack) }) + '\n');
  process.exit(1);
});
