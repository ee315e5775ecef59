// Around the picture in Chromium, on a desktop and on a phone: full screen,
// the choice of stream (kept across a reload), the stream addresses to copy
// (each answered by its own protocol), a snapshot download, the events as
// they happen (the control lock taken and released by others and oneself),
// and every new control reachable by the keyboard and named.
//   VZCAM_WEB_URL   a server with --users and --rtsp-listen
'use strict';

const fs = require('fs');
const net = require('net');
const { run, waitFor, artifact, assert, testUsers } = require('./harness');

const [olga, otto] = testUsers().filter((u) => u.level === 'Operator');
const PHONE = {
  viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true,
};

async function logIn(page, url, who) {
  await page.goto(url + '/');
  await page.fill('#login-user', who.name);
  await page.fill('#login-password', who.password);
  await page.click('#login-submit');
  await waitFor('the login', async () => (await page.textContent('#who')).startsWith(who.name));
}

const liveMode = (page) => page.textContent('#live-mode');

// The first line of an RTSP server's answer to OPTIONS at the address.
function rtspOptions(address) {
  const { hostname, port } = new URL(address.replace(/^rtsp:/, 'http:'));
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    let text = '';
    socket.setTimeout(5000, () => { socket.destroy(); reject(new Error('no RTSP answer')); });
    socket.on('connect', () => socket.write('OPTIONS ' + address + ' RTSP/1.0\r\nCSeq: 1\r\n\r\n'));
    socket.on('data', (d) => {
      text += d;
      if (text.includes('\r\n')) { socket.destroy(); resolve(text.split('\r\n')[0]); }
    });
    socket.on('error', reject);
  });
}

const GET_TIME = '<?xml version="1.0" encoding="UTF-8"?><s:Envelope ' +
  'xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><GetSystemDateAndTime ' +
  'xmlns="http://www.onvif.org/ver10/device/wsdl"/></s:Body></s:Envelope>';

// The names of what Tab reaches, in order, once round the page.
async function tabStops(page) {
  await page.evaluate(() => {
    if (document.activeElement) document.activeElement.blur();
    document.querySelectorAll('[data-tabbed]').forEach((e) => { delete e.dataset.tabbed; });
  });
  const names = [];
  for (let i = 0; i < 120; ++i) {
    await page.keyboard.press('Tab');
    const name = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      if (e.dataset.tabbed) return 'again';
      e.dataset.tabbed = '1';
      const label = e.getAttribute('aria-label') || (e.labels && e.labels[0] && e.labels[0].textContent) ||
        e.textContent;
      return e.tagName.toLowerCase() + ':' + (e.id || '') + ':' + label.replace(/\s+/g, ' ').trim();
    });
    if (name === 'again') break;
    if (name) names.push(name);
  }
  return names;
}

run(async ({ step, newPage, url }) => {
  for (const [what, options] of [['desktop', undefined], ['phone', PHONE]]) {
    const page = await newPage(options);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
    await logIn(page, url, olga);
    await waitFor('a picture', async () => (await liveMode(page)).startsWith('Live:'), 20000);

    await step(what + ': every new control is reached by Tab and named', async () => {
      await page.click('#addresses summary');
      await waitFor('the addresses', () => page.locator('.address-copy').count());
      const stops = await tabStops(page);
      for (const want of ['button:fullscreen:Full screen', 'select:stream-choice:Stream',
        'a:snapshot-download:Download a snapshot', 'button::Copy the RTSP, H.264 address',
        'button::Copy the ONVIF device service address']) {
        assert(stops.some((s) => s.startsWith(want)), 'Tab does not reach ' + want + ': ' + stops.join(' | '));
      }
    });

    await step(what + ': the arrow keys on the focused stream list choose in it, not move the camera', async () => {
      const moves = [];
      const seen = (request) => { if (/\/api\/(move|stop)$/.test(request.url())) moves.push(request.url()); };
      page.on('request', seen);
      await page.focus('#stream-choice');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowLeft');
      // Anything the keys sent has gone out by the time this answer is in.
      await page.evaluate(() => fetch('/api/session'));
      page.off('request', seen);
      assert(moves.length === 0, 'the keys drove the camera: ' + moves.join(' '));
      assert(await page.inputValue('#stream-choice') === 'auto', 'the choice changed');
    });

    await step(what + ': full screen shows the picture alone, and leaves it', async () => {
      await page.getByRole('button', { name: 'Full screen' }).click();
      // The button says so once the browser has told the page (fullscreenchange).
      await waitFor('full screen', () => page.evaluate(() =>
        document.fullscreenElement && document.fullscreenElement.id === 'view' &&
        document.getElementById('fullscreen').textContent === 'Leave full screen'));
      await page.screenshot({ path: artifact('page-fullscreen-' + what + '.png') });
      await page.evaluate(() => document.exitFullscreen());
      await waitFor('full screen to end', () => page.evaluate(() => !document.fullscreenElement &&
        document.getElementById('fullscreen').textContent === 'Full screen'));
    });

    await step(what + ': the stream chosen plays, and is kept across a reload', async () => {
      await page.selectOption('#stream-choice', 'mjpeg');
      await waitFor('Motion JPEG', async () => (await liveMode(page)) === 'Live: Motion JPEG (chosen)' &&
        page.evaluate(() => document.getElementById('live').naturalWidth > 0 &&
          document.getElementById('live-video').hidden));
      await page.reload();
      await waitFor('Motion JPEG after the reload',
        async () => (await liveMode(page)) === 'Live: Motion JPEG (chosen)', 20000);
      assert(await page.inputValue('#stream-choice') === 'mjpeg', 'the choice is not kept');
      await page.selectOption('#stream-choice', 'webrtc');
      await waitFor('WebRTC', async () => (await liveMode(page)) === 'Live: WebRTC', 20000);
      await page.selectOption('#stream-choice', 'auto');
      await waitFor('WebRTC, automatically', async () => (await liveMode(page)) === 'Live: WebRTC', 20000);
    });

    await step(what + ': each address answers in its protocol, and Copy copies it', async () => {
      if (!(await page.isVisible('.address-copy'))) await page.click('#addresses summary');
      const rows = await page.$$eval('.address', (items) => items.map((li) => ({
        name: li.querySelector('.address-name').textContent,
        value: li.querySelector('.address-value').value,
      })));
      const named = (n) => {
        const row = rows.find((r) => r.name === n);
        assert(row, 'no address ' + n + ': ' + JSON.stringify(rows));
        return row.value;
      };
      for (const n of ['RTSP, H.264', 'RTSP, Motion JPEG']) {
        const first = await rtspOptions(named(n));
        assert(/^RTSP\/1\.0 (200|401)/.test(first), n + ' answered ' + first);
      }
      const onvif = await fetch(named('ONVIF device service'), {
        method: 'POST', headers: { 'Content-Type': 'application/soap+xml' }, body: GET_TIME });
      const soap = await onvif.text();
      assert(onvif.status === 200 && soap.includes('GetSystemDateAndTimeResponse'),
        'ONVIF answered ' + onvif.status + ' ' + soap.slice(0, 200));
      assert(named('Snapshot') === url + '/snapshot.jpg', 'snapshot at ' + named('Snapshot'));
      await page.getByRole('button', { name: 'Copy the RTSP, H.264 address' }).click();
      await waitFor('the copy', async () => (await page.textContent('#copy-state')).startsWith('Copied'));
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert(copied === named('RTSP, H.264'), 'the clipboard holds ' + copied);
    });

    await step(what + ': the snapshot downloads as a JPEG named by its time', async () => {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('link', { name: 'Download a snapshot' }).click(),
      ]);
      const name = download.suggestedFilename();
      assert(/^vzcam-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.jpg$/.test(name), 'saved as ' + name);
      const bytes = fs.readFileSync(await download.path());
      assert(bytes.length > 1000 && bytes[0] === 0xff && bytes[1] === 0xd8, 'not a JPEG: ' + bytes.length + ' bytes');
    });

    await step(what + ': the lock taken and released, by another and by oneself, shows as events', async () => {
      const other = await newPage();
      await logIn(other, url, otto);
      const events = () => page.$$eval('#event-log li', (items) => items.map((li) => li.lastChild.textContent));
      const logged = (text) => waitFor('the event "' + text + '"', async () => (await events()).includes(text));
      await other.click('#lock-take');
      await logged('The control lock was taken by otto (web page)');
      await other.click('#lock-release');
      await logged('The control lock was released by otto (web page)');
      await page.click('#lock-take');
      await logged('You took the control lock');
      await page.click('#lock-release');
      await logged('You released the control lock');
      const first = await page.$eval('#event-log li', (li) => li.lastChild.textContent);
      assert(first === 'You released the control lock', 'the newest event is not first: ' + first);
      await page.screenshot({ path: artifact('page-tools-' + what + '.png'), fullPage: true });
      await other.context().close();
    });
    await page.context().close();
  }
});
