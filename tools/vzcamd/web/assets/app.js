// The control page of vzcamd: the live picture, the pad, zoom, presets, the
// control lock and the read-out, on the server's JSON API and its event
// stream. Nothing is fetched from anywhere but the server itself.
'use strict';

// A held move is sent again this often; the server stops a move whose last
// renewal is older than its timeout (about three renewals), so a page that
// goes away or loses its connection stops the camera by itself.
const RENEW_MS = 250;
// While the MJPEG stream is unavailable the picture is refreshed from
// single snapshots, at most this often.
const SNAPSHOT_MS = 250;

const $ = (id) => document.getElementById(id);

const state = {
  session: null,  // what /api/session answered
  status: null,   // the last status event
  hold: null,     // the continuous move being held: {pan, tilt, zoom, timer}
  heldKeys: new Set(),
  events: null,
  liveMode: 'off',  // 'webrtc', 'stream', 'snapshot' or 'off'
  webrtc: null,     // the WebRTC viewer: {pc, resource}
  zoomDragging: false,
};

// ---- the JSON API ------------------------------------------------------

async function call(method, path, body) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (method === 'POST' && state.session && state.session.csrf) {
    headers['X-CSRF-Token'] = state.session.csrf;
  }
  let response;
  try {
    response = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: 'same-origin',
      cache: 'no-store',
    });
  } catch (e) {
    return { ok: false, error: 'network', message: 'The server cannot be reached.' };
  }
  let data = {};
  try {
    data = await response.json();
  } catch (e) {
    data = {};
  }
  if (response.ok) return { ok: true, data };
  // The session ended on the server (idle too long, or logged out in
  // another tab): show the login again.
  if (data.error === 'login_required' && state.session && state.session.user && path !== '/api/session') {
    loadSession();
  }
  return {
    ok: false,
    status: response.status,
    error: data.error || 'http_' + response.status,
    message: data.message || response.statusText || 'The request failed.',
  };
}

const post = (path, body) => call('POST', path, body === undefined ? {} : body);

function showError(id, result) {
  const element = $(id);
  if (!result || result.ok) {
    element.hidden = true;
    element.textContent = '';
    return;
  }
  element.textContent = result.message;
  element.dataset.error = result.error;
  element.hidden = false;
}

// ---- session and login -------------------------------------------------

async function loadSession() {
  const result = await call('GET', '/api/session');
  if (!result.ok) {
    showError('login-error', result);
    return;
  }
  applySession(result.data);
}

function applySession(session) {
  state.session = session;
  const loggedIn = !!session.user;
  $('who').hidden = !loggedIn;
  $('who').textContent = loggedIn ? session.user + ' (' + session.level + ')' : '';
  $('logout').hidden = !loggedIn;
  $('login').hidden = loggedIn || !session.usersConfigured;
  const mode = $('mode');
  mode.hidden = !session.notice;
  mode.textContent = session.notice || '';
  setControlsEnabled(session.mayControl);
  // Centring on a click is for those who may move the camera.
  $('centre-hint').hidden = !session.mayControl;
  $('crosshair').hidden = !session.mayControl;
  $('view').classList.toggle('may-centre', !!session.mayControl);
  if (session.mayWatch) {
    startLive();
    connectEvents();
  } else {
    stopLive('Log in to see the picture.');
    disconnectEvents();
    // No stream is asked for until a login: "connecting" would never end.
    $('connection').textContent = 'signed out';
    $('connection').className = 'badge';
  }
}

function setControlsEnabled(enabled) {
  document.querySelectorAll('#control-panel button, #control-panel input, #preset-panel button')
    .forEach((element) => { element.disabled = !enabled; });
  $('speed').disabled = false;
}

async function logIn(event) {
  event.preventDefault();
  const result = await post('/api/login', {
    user: $('login-user').value,
    password: $('login-password').value,
  });
  $('login-password').value = '';
  showError('login-error', result);
  if (result.ok) applySession(result.data);
}

async function logOut() {
  stopHold();
  stopLive('Log in to see the picture.');
  await post('/api/logout');
  await loadSession();
}

// ---- the live picture --------------------------------------------------

// WebRTC first (the shared H.264 over WHEP, /whep), then the MJPEG stream,
// then single snapshots; the line under the picture says which plays.
const WEBRTC_FIRST_FRAME_MS = 8000;

function startLive() {
  if (state.liveMode !== 'off') return;
  $('view-error').hidden = true;
  state.liveMode = 'webrtc';
  showLiveMode('Connecting (WebRTC)…');
  startWebRtc().then((why) => {
    if (why && state.liveMode === 'webrtc') startMjpeg('WebRTC ' + why);
  });
}

// Resolves to null once WebRTC plays, or to why it does not.
async function startWebRtc() {
  if (!window.RTCPeerConnection) return 'is not supported by this browser';
  const pc = new RTCPeerConnection();
  const viewer = { pc, resource: null };
  state.webrtc = viewer;
  try {
    pc.addTransceiver('video', { direction: 'recvonly' });
    const video = $('live-video');
    pc.ontrack = (event) => { video.srcObject = event.streams[0] || new MediaStream([event.track]); };
    await pc.setLocalDescription(await pc.createOffer());
    const reply = await fetch('/whep', {
      method: 'POST', headers: { 'Content-Type': 'application/sdp' }, body: pc.localDescription.sdp,
    });
    const answer = await reply.text();
    if (reply.status !== 201) return 'is unavailable (' + reply.status + ': ' + answer.trim() + ')';
    viewer.resource = reply.headers.get('Location');
    if (state.webrtc !== viewer) { endWebRtc(viewer); return null; }
    await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    const playing = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), WEBRTC_FIRST_FRAME_MS);
      const shown = () => { clearTimeout(timer); resolve(true); };
      if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(shown);
      else video.addEventListener('playing', shown, { once: true });
      video.play().catch(() => {});
    });
    if (state.webrtc !== viewer) return null;
    if (!playing) { endWebRtc(viewer); return 'sent no picture'; }
    video.hidden = false;
    $('live').hidden = true;
    showLiveMode('Live: WebRTC');
    pc.onconnectionstatechange = () => {
      if (state.webrtc !== viewer) return;
      if (pc.connectionState === 'failed' || pc.connectionState === 'disconnected') {
        endWebRtc(viewer);
        startMjpeg('WebRTC lost its connection');
      }
    };
    return null;
  } catch (e) {
    if (state.webrtc === viewer) endWebRtc(viewer);
    return 'failed (' + e.message + ')';
  }
}

// Closes the peer connection and ends its viewer on the server (keepalive:
// the request outlives a page that is closing).
function endWebRtc(viewer) {
  if (!viewer) return;
  if (state.webrtc === viewer) state.webrtc = null;
  viewer.pc.close();
  if (viewer.resource) fetch(viewer.resource, { method: 'DELETE', keepalive: true }).catch(() => {});
  viewer.resource = null;
  const video = $('live-video');
  video.srcObject = null;
  video.hidden = true;
  $('live').hidden = false;
}

function showLiveMode(text) {
  $('live-mode').textContent = text;
}

function startMjpeg(why) {
  const img = $('live');
  state.liveMode = 'stream';
  showLiveMode('Live: Motion JPEG (' + why + ')');
  img.onerror = () => {
    if (state.liveMode === 'stream') {
      state.liveMode = 'snapshot';
      showLiveMode('Live: snapshots (' + why + '; no Motion JPEG stream)');
      refreshSnapshot();
    } else if (state.liveMode === 'snapshot') {
      img.classList.add('no-picture');
      showViewError('No picture from the camera; trying again.');
      setTimeout(refreshSnapshot, 2000);
    }
  };
  img.onload = () => {
    $('view-error').hidden = true;
    img.classList.remove('no-picture');
    if (state.liveMode === 'snapshot') setTimeout(refreshSnapshot, SNAPSHOT_MS);
  };
  img.src = '/stream.mjpeg';
}

function refreshSnapshot() {
  if (state.liveMode !== 'snapshot') return;
  $('live').src = '/snapshot.jpg?t=' + Date.now();
}

function stopLive(message) {
  state.liveMode = 'off';
  endWebRtc(state.webrtc);
  const img = $('live');
  img.onload = img.onerror = null;
  img.removeAttribute('src');
  img.classList.add('no-picture');
  showLiveMode('');
  showViewError(message);
}

function showViewError(message) {
  $('view-error').textContent = message;
  $('view-error').hidden = false;
}

// A click on the picture turns the camera so that the clicked point comes
// to the centre; the server converts the offset with its field of view.
async function centreOnClick(event) {
  const video = $('live-video');
  const img = video.hidden ? $('live') : video;
  const box = img.getBoundingClientRect();
  const [w, h] = video.hidden ? [img.naturalWidth, img.naturalHeight] : [video.videoWidth, video.videoHeight];
  const natural = w && h ? w / h : 4 / 3;
  // object-fit: contain leaves bars on two sides; measure within the picture.
  let width = box.width, height = box.height;
  if (width / height > natural) width = height * natural; else height = width / natural;
  const left = box.left + (box.width - width) / 2;
  const top = box.top + (box.height - height) / 2;
  const x = ((event.clientX - left) / width) * 2 - 1;
  const y = 1 - ((event.clientY - top) / height) * 2;
  if (Math.abs(x) > 1 || Math.abs(y) > 1) return;
  const result = await post('/api/center', { x, y, speed: speed() });
  showError('control-error', result);
}

// ---- continuous moves --------------------------------------------------

const speed = () => Number($('speed').value) / 100;

// Moves and stops go out one after the other, so that a renewal still on
// its way can never overtake the stop that follows it and start the camera
// again.
let driveChain = Promise.resolve();
function drive(path, body) {
  const sent = driveChain.then(() => post(path, body));
  driveChain = sent.catch(() => {});
  return sent;
}

function startHold(pan, tilt, zoom) {
  const held = state.hold;
  if (held && held.pan === pan && held.tilt === tilt && held.zoom === zoom) return;
  if (!pan && !tilt && !zoom) return stopHold();
  // A new direction replaces the old one on the server (an axis group left
  // at 0 stops there), so no stop goes between them.
  if (held) stopHold(false);
  const hold = { pan, tilt, zoom, timer: null, waiting: false };
  state.hold = hold;
  const send = async () => {
    if (hold.waiting) return;  // the last renewal has not been answered yet
    hold.waiting = true;
    const result = await drive('/api/move', { pan, tilt, zoom, speed: speed() });
    hold.waiting = false;
    if (state.hold !== hold) return;
    showError('control-error', result);
    if (!result.ok) stopHold(false);
  };
  send();
  hold.timer = setInterval(send, RENEW_MS);
}

function stopHold(tellServer = true) {
  const hold = state.hold;
  document.querySelectorAll('.held').forEach((b) => b.classList.remove('held'));
  if (!hold) return;
  clearInterval(hold.timer);
  state.hold = null;
  if (tellServer) drive('/api/stop', { panTilt: !!(hold.pan || hold.tilt), zoom: !!hold.zoom });
}

function bindPad() {
  document.querySelectorAll('#pad .pad, .zoom-step').forEach((button) => {
    const pan = Number(button.dataset.pan || 0);
    const tilt = Number(button.dataset.tilt || 0);
    const zoom = Number(button.dataset.zoom || 0);
    button.addEventListener('pointerdown', (event) => {
      if (button.disabled || event.button > 0) return;
      event.preventDefault();
      button.setPointerCapture(event.pointerId);
      startHold(pan, tilt, zoom);
      button.classList.add('held');
    });
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      button.addEventListener(end, () => stopHold());
    }
    button.addEventListener('contextmenu', (event) => event.preventDefault());
    // Space and Enter hold a focused button as a press does, for those who
    // drive the page from the keyboard.
    button.addEventListener('keydown', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      event.stopPropagation();
      if (button.disabled || event.repeat) return;
      startHold(pan, tilt, zoom);
      button.classList.add('held');
    });
    button.addEventListener('keyup', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      stopHold();
    });
    button.addEventListener('blur', () => { if (button.classList.contains('held')) stopHold(); });
  });
}

// Arrow keys pan and tilt while held (two at once go diagonally); + and -
// zoom while held.
const KEY_VECTORS = {
  ArrowLeft: [-1, 0, 0], ArrowRight: [1, 0, 0], ArrowUp: [0, 1, 0], ArrowDown: [0, -1, 0],
  '+': [0, 0, 1], '=': [0, 0, 1], '-': [0, 0, -1], '_': [0, 0, -1],
};

const SLIDER_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End',
  'PageUp', 'PageDown']);

function holdFromKeys() {
  let pan = 0, tilt = 0, zoom = 0;
  for (const key of state.heldKeys) {
    const v = KEY_VECTORS[key];
    pan += v[0]; tilt += v[1]; zoom += v[2];
  }
  const clamp = (n) => Math.max(-1, Math.min(1, n));
  if (state.heldKeys.size === 0) stopHold(); else startHold(clamp(pan), clamp(tilt), clamp(zoom));
}

function bindKeys() {
  document.addEventListener('keydown', (event) => {
    if (event.target.closest && event.target.closest('input:not([type=range]), form')) return;
    // A focused slider moves with the arrows, Home, End and the page keys.
    if (event.target.matches && event.target.matches('input[type=range]') &&
        SLIDER_KEYS.has(event.key)) return;
    if (event.key === 'Home') {
      event.preventDefault();
      goHome();
      return;
    }
    if (!(event.key in KEY_VECTORS) || !state.session || !state.session.mayControl) return;
    event.preventDefault();
    if (event.repeat || state.heldKeys.has(event.key)) return;
    state.heldKeys.add(event.key);
    holdFromKeys();
  });
  document.addEventListener('keyup', (event) => {
    if (!state.heldKeys.delete(event.key)) return;
    holdFromKeys();
  });
}

// A page that is no longer in front stops what it holds: its keys and
// pointer releases would never arrive.
function releaseEverything() {
  state.heldKeys.clear();
  stopHold();
}

// ---- single requests ---------------------------------------------------

async function goHome() {
  showError('control-error', await post('/api/home', { speed: speed() }));
}

async function zoomTo() {
  state.zoomDragging = false;
  showError('control-error', await post('/api/position', { zoom: Number($('zoom').value) }));
}

async function setLock(take) {
  showError('lock-error', await post('/api/lock', { take }));
}

async function presetAction(action, index, name) {
  const body = { index };
  if (name !== undefined) body.name = name;
  showError('preset-error', await post('/api/presets/' + action, body));
}

function buildPresetRows() {
  const list = $('presets');
  const template = $('preset-row');
  for (let index = 0; index < 8; ++index) {
    const row = template.content.firstElementChild.cloneNode(true);
    row.dataset.index = index;
    row.querySelector('.preset-number').textContent = index + 1;
    const name = row.querySelector('.preset-name');
    name.addEventListener('input', () => { name.dataset.edited = '1'; });
    row.querySelector('.preset-recall').addEventListener('click', () => presetAction('recall', index));
    const keepName = (action) => async () => {
      await presetAction(action, index, name.value);
      delete name.dataset.edited;
    };
    row.querySelector('.preset-store').addEventListener('click', keepName('store'));
    row.querySelector('.preset-rename').addEventListener('click', keepName('rename'));
    list.appendChild(row);
  }
}

// ---- the read-out, pushed by the server --------------------------------

function connectEvents() {
  disconnectEvents();
  const source = new EventSource('/events');
  state.events = source;
  source.addEventListener('status', (event) => {
    $('connection').textContent = 'live';
    $('connection').className = 'badge live';
    render(JSON.parse(event.data));
  });
  source.onerror = () => {
    $('connection').textContent = 'connection lost';
    $('connection').className = 'badge lost';
    // The server stops a move whose renewals stop; stop asking as well.
    releaseEverything();
  };
}

function disconnectEvents() {
  if (state.events) state.events.close();
  state.events = null;
}

const CAMERA_TEXT = {
  ok: 'ready',
  no_camera: 'no camera link',
  silent: 'does not answer',
};

function render(status) {
  state.status = status;
  const p = status.position;
  $('pan').textContent = p ? p.pan : '–';
  $('tilt').textContent = p ? p.tilt : '–';
  $('zoom-value').textContent = p ? p.zoom : '–';
  if (p && !state.zoomDragging) $('zoom').value = p.zoom;
  const moving = [];
  if (status.moving.panTilt) moving.push('pan/tilt');
  if (status.moving.zoom) moving.push('zoom');
  $('moving').textContent = moving.length ? moving.join(', ') : 'no';
  $('camera-state').textContent = CAMERA_TEXT[status.camera] || status.camera;
  $('camera-state').dataset.state = status.camera;
  const lock = status.lock;
  $('lock-state').textContent = !lock.holder ? 'free' : 'held by ' + lock.holder;
  $('lock-state').dataset.holder = lock.holder ? (lock.mine ? 'me' : 'other') : 'none';
  const mayControl = state.session && state.session.mayControl;
  $('lock-take').disabled = !mayControl || lock.mine;
  $('lock-release').disabled = !mayControl || !lock.mine;
  document.querySelectorAll('#presets .preset').forEach((row) => {
    const preset = status.presets[Number(row.dataset.index)];
    if (!preset) return;
    const name = row.querySelector('.preset-name');
    if (!name.dataset.edited && document.activeElement !== name) name.value = preset.name;
    row.querySelector('.preset-recall').title = preset.name
      ? 'pan ' + preset.pan + ', tilt ' + preset.tilt + ', zoom ' + preset.zoom : 'empty';
  });
}

// ---- start -------------------------------------------------------------

// localStorage may be refused (private windows, cookies off): the page
// works the same without it.
function readKept(name) {
  try { return window.localStorage.getItem(name); } catch (e) { return null; }
}

function keep(name, value) {
  try { window.localStorage.setItem(name, value); } catch (e) { /* not kept */ }
}

function start() {
  buildPresetRows();
  bindPad();
  bindKeys();
  $('login').addEventListener('submit', logIn);
  $('logout').addEventListener('click', logOut);
  $('home').addEventListener('click', goHome);
  $('lock-take').addEventListener('click', () => setLock(true));
  $('lock-release').addEventListener('click', () => setLock(false));
  $('view').addEventListener('click', centreOnClick);
  const zoom = $('zoom');
  zoom.addEventListener('input', () => { state.zoomDragging = true; });
  zoom.addEventListener('change', zoomTo);
  // The speed is the user's choice, kept across reloads in this browser.
  const showSpeed = () => { $('speed-value').textContent = $('speed').value + ' %'; };
  const kept = Number(readKept('vzcam.speed'));
  if (kept >= Number($('speed').min) && kept <= Number($('speed').max) && kept > 0) {
    $('speed').value = String(kept);
  }
  showSpeed();
  $('speed').addEventListener('input', () => {
    showSpeed();
    keep('vzcam.speed', $('speed').value);
  });
  window.addEventListener('blur', releaseEverything);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') releaseEverything();
  });
  window.addEventListener('pagehide', releaseEverything);
  window.addEventListener('pagehide', () => endWebRtc(state.webrtc));
  loadSession();
}

start();
