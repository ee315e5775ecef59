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
  liveMode: 'off',  // 'webrtc', 'stream', 'snapshot', 'lost' (waiting to retry) or 'off'
  webrtc: null,     // the WebRTC viewer: {pc, resource}
  retryTimer: null, // the next try after a lost picture
  retryDelay: 0,    // the wait before that try, ms (0: none yet)
  liveAttempt: 0,   // counts the tries, so that a late answer is known
  streamChoice: 'auto',  // 'auto' (WebRTC, then Motion JPEG), 'webrtc' or 'mjpeg'
  shown: null,      // the camera state and lock holder the events were told from
  zoomDragging: false,
  dragEnded: false,     // a drag on the picture just ended: its click centres nothing
  gamepadFrame: null,   // the next gamepad reading, while one is connected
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
  $('box-zoom').hidden = !session.mayControl;
  $('view').classList.toggle('may-centre', !!session.mayControl);
  const administers = loggedIn && session.level === 'Administrator';
  $('admin-panel').hidden = !administers;
  if (administers) loadAdmin();
  if (session.mayWatch) {
    startLive();
    connectEvents();
    loadAddresses();
  } else {
    stopLive('Log in to see the picture.');
    disconnectEvents();
    $('address-list').replaceChildren();
    $('snapshot-download').hidden = true;
    state.shown = null;
    // No stream is asked for until a login: "connecting" would never end.
    $('connection').textContent = 'signed out';
    $('connection').className = 'badge';
  }
}

function setControlsEnabled(enabled) {
  document.querySelectorAll('#control-panel button, #control-panel input, #preset-panel button, ' +
    '#image-panel button, #image-panel input, #image-panel select')
    .forEach((element) => { element.disabled = !enabled; });
  $('speed').disabled = false;
  // Names stay readable (and selectable) but cannot be typed into by those
  // who may not rename.
  document.querySelectorAll('#presets .preset-name').forEach((name) => {
    name.readOnly = !enabled;
    if (!enabled) delete name.dataset.edited;
  });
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
// A WebRTC picture that shows no new frame this long has lost its
// connection, whatever the peer connection says yet.
const WEBRTC_STALL_MS = 4000;
// After a lost picture the page tries again, WebRTC first, after 1 s, then
// twice as long each time the picture does not come back, at most this.
const RETRY_MAX_MS = 16000;

function startLive() {
  if (state.liveMode !== 'off' && state.liveMode !== 'lost') return;
  clearTimeout(state.retryTimer);
  state.retryTimer = null;
  if (state.liveMode === 'off') $('view-error').hidden = true;
  state.liveMode = 'webrtc';
  // An earlier try that answers late must not start Motion JPEG beside this.
  const attempt = ++state.liveAttempt;
  if (state.streamChoice === 'mjpeg') return startMjpeg('chosen');
  showLiveMode('Connecting (WebRTC)…');
  startWebRtc().then((why) => {
    if (!why || state.liveMode !== 'webrtc' || state.liveAttempt !== attempt) return;
    // WebRTC chosen: no other stream stands in for it; it is tried again.
    if (state.streamChoice === 'webrtc') liveLost('WebRTC ' + why, 'WebRTC ' + why + '; retrying…');
    else startMjpeg('WebRTC ' + why);
  });
}

// Starts the picture again from the beginning, as the stream chosen says.
function restartLive() {
  if (state.liveMode === 'off') return;
  resetLive();
  $('view-error').hidden = true;
  startLive();
}

// A picture that plays again clears the trouble and the backoff.
function pictureShown() {
  state.retryDelay = 0;
  const error = $('view-error');
  if (error.dataset.kind === 'lost') {
    error.hidden = true;
    delete error.dataset.kind;
  }
}

// The picture's connection went (the server restarted, the network or a
// proxy dropped it): say so over the picture and start again, WebRTC then
// Motion JPEG, after a delay that grows while it does not come back.
function liveLost(why, message = 'Connection lost, retrying…') {
  if (state.liveMode === 'off' || state.liveMode === 'lost') return;
  resetLive();
  state.liveMode = 'lost';
  showViewError(message, 'lost');
  showLiveMode('Picture lost (' + why + ')');
  const delay = state.retryDelay ? Math.min(state.retryDelay * 2, RETRY_MAX_MS) : 1000;
  state.retryDelay = delay;
  state.retryTimer = setTimeout(startLive, delay);
}

// The server answers again (its event stream is back): a lost picture need
// not wait out its backoff.
function retryLiveNow() {
  if (state.liveMode !== 'lost') return;
  state.retryDelay = 0;
  startLive();
}

// Ends the viewer when its video shows no new frame for WEBRTC_STALL_MS.
function watchWebRtcFrames(viewer, video) {
  let last = performance.now();
  const seen = () => {
    if (state.webrtc !== viewer) return;
    last = performance.now();
    video.requestVideoFrameCallback(seen);
  };
  if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(seen);
  viewer.stallTimer = setInterval(() => {
    if (state.webrtc !== viewer) return clearInterval(viewer.stallTimer);
    // A page in the background is shown no frames: that is no stall.
    if (document.hidden) {
      last = performance.now();
      return;
    }
    if (video.requestVideoFrameCallback && performance.now() - last > WEBRTC_STALL_MS) {
      liveLost('WebRTC sent no frame for ' + WEBRTC_STALL_MS / 1000 + ' s');
    }
  }, 1000);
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
    pictureShown();
    pc.onconnectionstatechange = () => {
      if (state.webrtc !== viewer) return;
      const now = pc.connectionState;
      if (now === 'failed' || now === 'disconnected' || now === 'closed') {
        liveLost('WebRTC ' + now);
      }
    };
    watchWebRtcFrames(viewer, video);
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
  clearInterval(viewer.stallTimer);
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
      // Not even a snapshot: the whole chain is tried again, with backoff.
      liveLost('no snapshot either');
    }
  };
  img.onload = () => {
    $('view-error').hidden = true;
    delete $('view-error').dataset.kind;
    pictureShown();
    img.classList.remove('no-picture');
    if (state.liveMode === 'snapshot') setTimeout(refreshSnapshot, SNAPSHOT_MS);
  };
  img.src = '/stream.mjpeg';
}

function refreshSnapshot() {
  if (state.liveMode !== 'snapshot') return;
  $('live').src = '/snapshot.jpg?t=' + Date.now();
}

// Ends whatever plays or waits to be tried again.
function resetLive() {
  state.liveMode = 'off';
  clearTimeout(state.retryTimer);
  state.retryTimer = null;
  endWebRtc(state.webrtc);
  const img = $('live');
  img.onload = img.onerror = null;
  img.removeAttribute('src');
  img.classList.add('no-picture');
}

function stopLive(message) {
  resetLive();
  state.retryDelay = 0;
  showLiveMode('');
  showViewError(message);
}

// kind 'lost' marks the trouble a picture that plays again clears.
function showViewError(message, kind) {
  const error = $('view-error');
  error.textContent = message;
  if (kind) error.dataset.kind = kind; else delete error.dataset.kind;
  error.hidden = false;
}

// A click on the picture turns the camera so that the clicked point comes
// to the centre; the server converts the offset with its field of view.
async function centreOnClick(event) {
  const { x, y } = picturePoint(event.clientX, event.clientY);
  if (Math.abs(x) > 1 || Math.abs(y) > 1) return;
  const result = await post('/api/center', { x, y, speed: speed() });
  showError('control-error', result);
}

// A press on the picture that moves farther than DRAG_PX before its release
// is a drag, not a click: it aims the camera as a joystick does, the offset
// from the press point setting the directions and the speed (full speed at
// JOYSTICK_REACH of the picture's smaller side), until released. Shift held
// at the press, or the box zoom mode, draws a box to zoom into instead.
const DRAG_PX = 8;
const JOYSTICK_REACH = 0.25;
// Within this share of the reach an axis stands still, so that a drag
// mostly sideways does not tilt.
const JOYSTICK_DEAD = 0.15;

// The point's place across the picture shown (bars of object-fit: contain
// left out): x from -1 (left) to 1, y from -1 (bottom) to 1.
function picturePoint(clientX, clientY) {
  const video = $('live-video');
  const img = video.hidden ? $('live') : video;
  const box = img.getBoundingClientRect();
  const [w, h] = video.hidden ? [img.naturalWidth, img.naturalHeight] : [video.videoWidth, video.videoHeight];
  const natural = w && h ? w / h : 4 / 3;
  let width = box.width, height = box.height;
  if (width / height > natural) width = height * natural; else height = width / natural;
  const left = box.left + (box.width - width) / 2;
  const top = box.top + (box.height - height) / 2;
  return { x: ((clientX - left) / width) * 2 - 1, y: 1 - ((clientY - top) / height) * 2 };
}

function joystickHold(press, event) {
  const box = $('view').getBoundingClientRect();
  const reach = Math.min(box.width, box.height) * JOYSTICK_REACH;
  const dx = (event.clientX - press.x) / reach;
  const dy = (press.y - event.clientY) / reach;
  const axis = (d) => (Math.abs(d) < JOYSTICK_DEAD ? 0 : Math.sign(d));
  const pan = axis(dx), tilt = axis(dy);
  const drag = Math.min(1, Math.max(Math.abs(dx), Math.abs(dy)));
  $('joystick').hidden = false;
  $('joystick').style.left = (press.x - box.left) + 'px';
  $('joystick').style.top = (press.y - box.top) + 'px';
  if (!pan && !tilt) {
    if (state.hold && state.hold.source === 'drag') stopHold();
    return;
  }
  startHold(pan, tilt, 0, Math.max(0.05, drag), 'drag');
}

function showZoomBox(press, event) {
  const box = $('view').getBoundingClientRect();
  const frame = $('zoom-box');
  frame.hidden = false;
  frame.style.left = (Math.min(press.x, event.clientX) - box.left) + 'px';
  frame.style.top = (Math.min(press.y, event.clientY) - box.top) + 'px';
  frame.style.width = Math.abs(event.clientX - press.x) + 'px';
  frame.style.height = Math.abs(event.clientY - press.y) + 'px';
}

// The box from corner to corner, as its centre and its share of the
// picture's width and height.
async function zoomIntoBox(press, event) {
  const a = picturePoint(press.x, press.y);
  const b = picturePoint(event.clientX, event.clientY);
  const clamp = (v) => Math.max(-1, Math.min(1, v));
  const [x0, x1] = [clamp(Math.min(a.x, b.x)), clamp(Math.max(a.x, b.x))];
  const [y0, y1] = [clamp(Math.min(a.y, b.y)), clamp(Math.max(a.y, b.y))];
  const result = await post('/api/zoombox', {
    x: (x0 + x1) / 2, y: (y0 + y1) / 2, width: (x1 - x0) / 2, height: (y1 - y0) / 2, speed: speed(),
  });
  showError('control-error', result);
}

function bindPicture() {
  const view = $('view');
  let press = null;
  view.addEventListener('pointerdown', (event) => {
    if (event.button > 0 || !state.session || !state.session.mayControl) return;
    press = {
      x: event.clientX, y: event.clientY, id: event.pointerId, dragging: false,
      box: event.shiftKey || $('box-zoom').getAttribute('aria-pressed') === 'true',
    };
    view.setPointerCapture(event.pointerId);
  });
  view.addEventListener('pointermove', (event) => {
    if (!press || event.pointerId !== press.id) return;
    if (!press.dragging && Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_PX) return;
    press.dragging = true;
    if (press.box) showZoomBox(press, event); else joystickHold(press, event);
  });
  const end = (event, released) => {
    if (!press || event.pointerId !== press.id) return;
    const ended = press;
    press = null;
    $('joystick').hidden = true;
    $('zoom-box').hidden = true;
    if (!ended.dragging) return;
    // The click that follows a drag's release is no click to centre.
    state.dragEnded = true;
    setTimeout(() => { state.dragEnded = false; }, 0);
    if (ended.box) {
      if (released) zoomIntoBox(ended, event);
    } else if (state.hold && state.hold.source === 'drag') {
      stopHold();
    }
  };
  view.addEventListener('pointerup', (event) => end(event, true));
  view.addEventListener('pointercancel', (event) => end(event, false));
  view.addEventListener('lostpointercapture', (event) => end(event, false));
  view.addEventListener('click', (event) => {
    if (state.dragEnded) return;
    centreOnClick(event);
  });
  $('box-zoom').addEventListener('click', () => {
    const on = $('box-zoom').getAttribute('aria-pressed') !== 'true';
    $('box-zoom').setAttribute('aria-pressed', on ? 'true' : 'false');
  });
}

// ---- a gamepad -----------------------------------------------------------

// The first stick (axes 0 and 1) pans and tilts at a speed that follows
// it; the triggers (buttons 6 and 7), or else the second stick's vertical
// (axis 3), zoom. Read each frame only while a gamepad is connected.
const STICK_DEAD = 0.2;

function gamepadHold(pad) {
  const axis = (i) => (pad.axes.length > i ? pad.axes[i] : 0);
  const live = (v) => (Math.abs(v) < STICK_DEAD ? 0 : v);
  const x = live(axis(0)), y = live(-axis(1));
  const trigger = (i) => (pad.buttons.length > i ? pad.buttons[i].value || 0 : 0);
  let z = live(trigger(7) - trigger(6));
  if (!z) z = live(-axis(3));
  const magnitude = Math.min(1, Math.max(Math.abs(x), Math.abs(y)));
  return {
    pan: Math.sign(x), tilt: Math.sign(y), zoom: Math.sign(z),
    speed: magnitude ? magnitude : Math.min(1, Math.abs(z)),
  };
}

function pollGamepad() {
  state.gamepadFrame = null;
  const pads = navigator.getGamepads ? Array.from(navigator.getGamepads()).filter((p) => p) : [];
  if (!pads.length) {
    if (state.hold && state.hold.source === 'gamepad') stopHold();
    return;
  }
  if (state.session && state.session.mayControl) {
    const want = gamepadHold(pads[0]);
    if (want.pan || want.tilt || want.zoom) {
      if (!state.hold || state.hold.source === 'gamepad') {
        startHold(want.pan, want.tilt, want.zoom, Math.max(0.05, want.speed), 'gamepad');
      }
    } else if (state.hold && state.hold.source === 'gamepad') {
      stopHold();
    }
  }
  state.gamepadFrame = requestAnimationFrame(pollGamepad);
}

function bindGamepad() {
  window.addEventListener('gamepadconnected', (event) => {
    $('gamepad-state').textContent = 'Gamepad: ' + ((event.gamepad && event.gamepad.id) || 'connected');
    if (!state.gamepadFrame) state.gamepadFrame = requestAnimationFrame(pollGamepad);
  });
  window.addEventListener('gamepaddisconnected', () => {
    $('gamepad-state').textContent = '';
    // The next frame finds no gamepad, stops what it held and polls no more.
  });
}

// ---- around the picture: full screen, the stream, addresses, snapshot ---

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else $('view').requestFullscreen().catch((e) => showViewError('Full screen refused: ' + e.message));
}

function showFullscreenState() {
  const on = document.fullscreenElement === $('view');
  $('fullscreen').textContent = on ? 'Leave full screen' : 'Full screen';
  $('fullscreen').setAttribute('aria-pressed', on ? 'true' : 'false');
}

function chooseStream() {
  state.streamChoice = $('stream-choice').value;
  keep('vzcam.stream', state.streamChoice);
  state.retryDelay = 0;
  restartLive();
}

// An RTSP address of a server listening on every interface names the host
// this page was reached at instead.
function reachableUrl(url) {
  const m = /^(rtsp:\/\/)(0\.0\.0\.0|\[::\])(:\d+.*)$/.exec(url);
  if (!m) return url;
  const host = location.hostname.includes(':') && !location.hostname.startsWith('[')
    ? '[' + location.hostname + ']' : location.hostname;
  return m[1] + host + m[3];
}

async function loadAddresses() {
  const result = await call('GET', '/api/streams');
  const list = $('address-list');
  list.replaceChildren();
  if (!result.ok) return;
  const streams = result.data;
  $('snapshot-download').href = streams.snapshot;
  $('snapshot-download').hidden = false;
  const here = location.protocol + '//' + location.host;
  const rows = [];
  if (streams.rtsp) {
    rows.push(['RTSP, H.264', reachableUrl(streams.rtsp.h264)]);
    rows.push(['RTSP, Motion JPEG', reachableUrl(streams.rtsp.mjpeg)]);
  }
  rows.push(['ONVIF device service', here + streams.onvif]);
  rows.push(['Motion JPEG over HTTP', here + streams.mjpeg]);
  rows.push(['Snapshot', here + streams.snapshot]);
  const template = $('address-row');
  for (const [name, url] of rows) {
    const row = template.content.firstElementChild.cloneNode(true);
    row.querySelector('.address-name').textContent = name;
    const value = row.querySelector('.address-value');
    value.value = url;
    const copy = row.querySelector('.address-copy');
    copy.setAttribute('aria-label', 'Copy the ' + name + ' address');
    copy.addEventListener('click', () => copyAddress(name, value));
    list.appendChild(row);
  }
}

// The clipboard API where the browser grants it (a secure context), the
// selection otherwise.
async function copyAddress(name, input) {
  let copied = false;
  try {
    await navigator.clipboard.writeText(input.value);
    copied = true;
  } catch (e) {
    input.select();
    try { copied = document.execCommand('copy'); } catch (e2) { copied = false; }
  }
  $('copy-state').textContent = copied ? 'Copied the ' + name + ' address.'
    : 'The browser does not let the page copy: the address is selected, copy it by hand.';
}

// The snapshot is saved under the time it was taken.
function nameSnapshot() {
  const stamp = new Date().toISOString().replace(/[:.]/g, '-').replace(/-\d+Z$/, 'Z');
  $('snapshot-download').download = 'vzcam-' + stamp + '.jpg';
}

// ---- administration ------------------------------------------------------

function duration(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24;
  const m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return (d ? d + ' d ' : '') + (d || h ? h + ' h ' : '') + (d || h || m ? m + ' min ' : '') + s + ' s';
}

async function loadAdmin() {
  const result = await call('GET', '/api/admin');
  showError('admin-error', result);
  if (!result.ok) return;
  const info = result.data;
  $('server-version').textContent = info.version;
  $('server-uptime').textContent = duration(info.uptimeSeconds);
  $('front-ends').replaceChildren(...info.frontEnds.map((f) => {
    const item = document.createElement('li');
    const name = document.createElement('strong');
    name.textContent = f.name + ': ';
    item.append(name, f.address);
    return item;
  }));
  showUsers(info.users || []);
  $('log-none').hidden = info.log !== null;
  $('log-lines').hidden = info.log === null;
  $('log-lines').textContent = (info.log || []).join('\n');
}

function showUsers(users) {
  const body = $('users').tBodies[0];
  body.replaceChildren();
  const template = $('user-row');
  for (const user of users) {
    const row = template.content.firstElementChild.cloneNode(true);
    row.dataset.user = user.name;
    row.querySelector('.user-name').textContent = user.name;
    const level = row.querySelector('.user-level');
    level.value = user.level;
    level.setAttribute('aria-label', 'Level of ' + user.name);
    const password = row.querySelector('.user-password');
    password.setAttribute('aria-label', 'New password for ' + user.name);
    const save = row.querySelector('.user-save');
    save.setAttribute('aria-label', 'Save ' + user.name);
    save.addEventListener('click', () => {
      const body = { name: user.name, level: level.value };
      if (password.value) body.password = password.value;
      changeUsers('set', body, 'Saved ' + user.name + '.');
    });
    const remove = row.querySelector('.user-remove');
    remove.setAttribute('aria-label', 'Remove ' + user.name);
    remove.addEventListener('click', () => changeUsers('remove', { name: user.name }, 'Removed ' + user.name + '.'));
    body.appendChild(row);
  }
}

async function changeUsers(action, body, done) {
  const result = await post('/api/admin/users/' + action, body);
  showError('admin-error', result);
  $('admin-done').textContent = result.ok ? done : '';
  if (result.ok) {
    showUsers(result.data.users || []);
    // A change to one's own account may have ended this session.
    checkSession();
  } else {
    // The rows show what the file holds, not the refused choice.
    const now = await call('GET', '/api/admin');
    if (now.ok) showUsers(now.data.users || []);
  }
  return result;
}

async function addUser(event) {
  event.preventDefault();
  const name = $('user-add-name').value;
  const result = await changeUsers('add', {
    name, password: $('user-add-password').value, level: $('user-add-level').value,
  }, 'Added ' + name + '.');
  if (result.ok) {
    $('user-add-name').value = '';
    $('user-add-password').value = '';
  }
}

// ---- events, as they happen --------------------------------------------

const EVENT_LOG_SIZE = 50;

function logEvent(text, kind) {
  const item = document.createElement('li');
  if (kind) item.className = kind;
  const time = document.createElement('time');
  const now = new Date();
  time.dateTime = now.toISOString();
  time.textContent = now.toLocaleTimeString();
  item.append(time, text);
  const log = $('event-log');
  log.prepend(item);
  while (log.children.length > EVENT_LOG_SIZE) log.lastElementChild.remove();
}

const CAMERA_EVENTS = {
  ok: ['The camera link is back', 'good'],
  no_camera: ['The camera link is lost', 'bad'],
  silent: ['The camera does not answer', 'bad'],
};

// What changed since the status before: the camera's link and the lock.
function tellChanges(status) {
  const now = { camera: status.camera, holder: status.lock.holder };
  const was = state.shown;
  state.shown = now;
  if (!was) return;
  if (was.camera !== now.camera) {
    const [text, kind] = CAMERA_EVENTS[now.camera] || ['The camera is ' + now.camera, 'bad'];
    logEvent(was.camera === 'silent' && now.camera === 'ok' ? 'The camera answers again' : text, kind);
  }
  if (was.holder !== now.holder) {
    if (!now.holder) logEvent(was.holder === 'you' ? 'You released the control lock' : 'The control lock was released by ' + was.holder);
    else if (now.holder === 'you') logEvent('You took the control lock');
    else logEvent('The control lock was taken by ' + now.holder);
  }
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

// holdSpeed (0..1) stands for the speed slider while a drag or a stick
// sets the speed itself; source names what holds, so that it stops only
// its own move.
function startHold(pan, tilt, zoom, holdSpeed = null, source = 'pad') {
  const held = state.hold;
  if (held && held.pan === pan && held.tilt === tilt && held.zoom === zoom) {
    held.source = source;
    // A new speed goes out at once (one request at a time), not with the
    // next renewal: the camera follows the drag as it goes.
    if (held.speed !== holdSpeed) {
      held.speed = holdSpeed;
      held.send();
    }
    return;
  }
  if (!pan && !tilt && !zoom) return stopHold();
  // A new direction replaces the old one on the server (an axis group left
  // at 0 stops there), so no stop goes between them.
  if (held) stopHold(false);
  const hold = { pan, tilt, zoom, timer: null, waiting: false, speed: holdSpeed, source };
  state.hold = hold;
  const send = async () => {
    if (hold.waiting) return;  // the last renewal has not been answered yet
    hold.waiting = true;
    const sentSpeed = hold.speed;
    const result = await drive('/api/move', { pan, tilt, zoom, speed: sentSpeed ?? speed() });
    hold.waiting = false;
    if (state.hold !== hold) return;
    showError('control-error', result);
    if (!result.ok) return stopHold(false);
    // The speed changed while that one was on its way.
    if (hold.speed !== sentSpeed) send();
  };
  hold.send = send;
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

// A press of a pad or zoom button shorter than CLICK_MS is a click: the
// camera goes one step from where it stood at the press, whatever the short
// continuous move did meanwhile. A longer press moves until released.
const CLICK_MS = 300;
// One step, in the units the page shows.
const STEP = { pan: 10, tilt: 10, zoom: 8 };

// Centred units to the device units of the API, as the library converts
// them (the truncation included).
const panToDevice = (pan) => Math.trunc(((pan + 500) * 650) / 500);
const tiltToDevice = (tilt) => Math.trunc(((tilt + 200) * 289) / 200);

function pressStart(timeStamp) {
  const status = state.status;
  const from = status && status.centred && status.centred.position;
  return { at: timeStamp, from: from ? { ...from } : null };
}

function pressEnd(press, timeStamp, pan, tilt, zoom) {
  stopHold();
  if (!press || !press.from || timeStamp - press.at >= CLICK_MS) return;
  const limits = state.status.centred.limits;
  const clamp = (value, [low, high]) => Math.max(low, Math.min(high, value));
  const target = { speed: speed() };
  if (pan) target.pan = panToDevice(clamp(press.from.pan + pan * STEP.pan, limits.pan));
  if (tilt) target.tilt = tiltToDevice(clamp(press.from.tilt + tilt * STEP.tilt, limits.tilt));
  if (zoom) target.zoom = clamp(press.from.zoom + zoom * STEP.zoom, limits.zoom);
  drive('/api/position', target).then((result) => showError('control-error', result));
}

function bindPad() {
  document.querySelectorAll('#pad .pad, .zoom-step').forEach((button) => {
    const pan = Number(button.dataset.pan || 0);
    const tilt = Number(button.dataset.tilt || 0);
    const zoom = Number(button.dataset.zoom || 0);
    let press = null;
    button.addEventListener('pointerdown', (event) => {
      if (button.disabled || event.button > 0) return;
      event.preventDefault();
      button.setPointerCapture(event.pointerId);
      press = pressStart(event.timeStamp);
      startHold(pan, tilt, zoom);
      button.classList.add('held');
    });
    button.addEventListener('pointerup', (event) => {
      const ended = press;
      press = null;
      pressEnd(ended, event.timeStamp, pan, tilt, zoom);
    });
    for (const end of ['pointercancel', 'lostpointercapture']) {
      button.addEventListener(end, () => { press = null; stopHold(); });
    }
    button.addEventListener('contextmenu', (event) => event.preventDefault());
    // Space and Enter hold a focused button as a press does, for those who
    // drive the page from the keyboard.
    button.addEventListener('keydown', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      event.stopPropagation();
      if (button.disabled || event.repeat) return;
      press = pressStart(event.timeStamp);
      startHold(pan, tilt, zoom);
      button.classList.add('held');
    });
    button.addEventListener('keyup', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      const ended = press;
      press = null;
      pressEnd(ended, event.timeStamp, pan, tilt, zoom);
    });
    button.addEventListener('blur', () => {
      press = null;
      if (button.classList.contains('held')) stopHold();
    });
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
    // Typing, choosing in a list and the administration's fields keep
    // their keys.
    if (event.target.closest &&
        event.target.closest('input:not([type=range]), select, textarea, form, #admin-panel')) return;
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

async function setHome() {
  showError('control-error', await post('/api/home/set'));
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

// ---- image settings ---------------------------------------------------

async function imageSetting(setting, value) {
  const result = await post('/api/image', { setting, value });
  showError('image-error', result);
  return result;
}

// Near and far go one focus step a press, and step on while held: each
// step waits for the last one's answer, so a slow camera is never sent a
// queue of them.
function bindFocus() {
  document.querySelectorAll('.focus-step').forEach((button) => {
    const way = button.dataset.focus;
    let held = null;
    const begin = () => {
      if (button.disabled || held) return;
      const hold = { timer: null, waiting: false };
      held = hold;
      button.classList.add('held');
      const send = async () => {
        if (hold.waiting) return;
        hold.waiting = true;
        const result = await imageSetting('focus', way);
        hold.waiting = false;
        if (!result.ok) end();
      };
      send();
      hold.timer = setInterval(send, RENEW_MS);
    };
    const end = () => {
      if (!held) return;
      clearInterval(held.timer);
      held = null;
      button.classList.remove('held');
    };
    button.addEventListener('pointerdown', (event) => {
      if (event.button > 0) return;
      event.preventDefault();
      button.setPointerCapture(event.pointerId);
      begin();
    });
    for (const name of ['pointerup', 'pointercancel', 'lostpointercapture', 'blur']) {
      button.addEventListener(name, end);
    }
    button.addEventListener('contextmenu', (event) => event.preventDefault());
    button.addEventListener('keydown', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) begin();
    });
    button.addEventListener('keyup', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      end();
    });
  });
  $('focus-auto').addEventListener('change', (event) => imageSetting('autoFocus', event.target.checked));
  $('backlight').addEventListener('change', (event) => imageSetting('backlight', event.target.checked));
  $('wide-converter').addEventListener('change',
    (event) => imageSetting('wideConverter', event.target.checked));
  $('white-balance').addEventListener('change', (event) => imageSetting('whiteBalance', event.target.value));
  $('shutter').addEventListener('change', (event) => imageSetting('shutter', Number(event.target.value)));
}

// Each image control is there only when the camera has it, and shows the
// setting as the camera was last told it.
function renderImage(status) {
  const can = status.capabilities || { controls: {}, options: {}, shutterModes: [] };
  const image = status.image || {};
  const show = (id, shown) => { $(id).hidden = !shown; return shown; };
  const setIdle = (element, apply) => { if (document.activeElement !== element) apply(element); };
  const near = show('focus-near', !!can.controls.focusNear);
  const far = show('focus-far', !!can.controls.focusFar);
  // Auto focus as a switch needs both ways; a camera with one of them has
  // no switch to offer.
  const autoSwitch = show('focus-auto-box',
    !!(can.options.autoFocus && can.controls.focusAuto && can.controls.focusManual));
  if (autoSwitch) setIdle($('focus-auto'), (e) => { e.checked = !!image.autoFocus; });
  const focus = show('focus-box', near || far || autoSwitch);
  const white = show('white-balance-box', !!can.options.autoWhiteBalance);
  if (white) setIdle($('white-balance'), (e) => { e.value = image.whiteBalance; });
  const backlight = show('backlight-box', !!can.options.lightAdjust);
  if (backlight) setIdle($('backlight'), (e) => { e.checked = !!image.backlight; });
  const modes = can.shutterModes || [];
  const shutter = show('shutter-box', !!can.options.shutterSpeed && modes.length > 0);
  if (shutter) {
    for (const option of $('shutter').options) option.hidden = !modes.includes(Number(option.value));
    setIdle($('shutter'), (e) => { e.value = String(image.shutter); });
  }
  const wide = show('wide-converter-box', !!can.options.wideConverter);
  if (wide) setIdle($('wide-converter'), (e) => { e.checked = !!image.wideConverter; });
  $('image-panel').hidden = !(focus || white || backlight || shutter || wide);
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
    const remove = row.querySelector('.preset-remove');
    remove.setAttribute('aria-label', 'Delete preset ' + (index + 1));
    remove.addEventListener('click', async () => {
      await presetAction('remove', index);
      delete name.dataset.edited;
    });
    list.appendChild(row);
  }
}

// ---- the read-out, pushed by the server --------------------------------

function connectEvents() {
  disconnectEvents();
  const source = new EventSource('/events');
  state.events = source;
  let dropped = false;
  source.addEventListener('status', (event) => {
    $('connection').textContent = 'live';
    $('connection').className = 'badge live';
    render(JSON.parse(event.data));
  });
  source.onopen = () => {
    if (!dropped) return;
    dropped = false;
    logEvent('The connection to the server is back', 'good');
    // Back after a drop: the server may have restarted and forgotten the
    // login, and the picture's connection went with this one.
    checkSession();
    retryLiveNow();
  };
  source.onerror = () => {
    if (state.events !== source) return;
    if (!dropped) logEvent('The connection to the server is lost', 'bad');
    dropped = true;
    $('connection').textContent = 'connection lost';
    $('connection').className = 'badge lost';
    // The server stops a move whose renewals stop; stop asking as well.
    releaseEverything();
    // The picture came over the same server: it has gone as well.
    liveLost('the connection to the server dropped');
    // The stream is refused (a 401 once the session is gone) or ended by a
    // logout elsewhere: ask what the session is now, without waiting for
    // the browser's next try.
    checkSession();
    if (source.readyState === EventSource.CLOSED) {
      state.events = null;
      // A stream the server refuses is asked for again, not at once.
      setTimeout(() => { if (!state.events && state.session && state.session.mayWatch) connectEvents(); },
        2000);
    }
  };
}

// Shows the signed-out state as soon as the server no longer knows this
// page's login; a server that cannot be reached changes nothing (the event
// stream tries again).
async function checkSession() {
  const result = await call('GET', '/api/session');
  if (!result.ok) return;
  const was = state.session;
  const now = result.data;
  if (!was || was.user !== now.user || was.mayControl !== now.mayControl ||
      was.mayWatch !== now.mayWatch) {
    applySession(now);
  }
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
  tellChanges(status);
  // Shown in vzcam's units (pan and tilt 0 at the centre); the zoom slider
  // and the requests stay in the device units the API takes (zoom is the
  // same in both).
  const p = status.centred ? status.centred.position : status.position;
  $('pan').textContent = p ? p.pan : '–';
  $('tilt').textContent = p ? p.tilt : '–';
  $('zoom-value').textContent = p ? p.zoom : '–';
  if (status.position && !state.zoomDragging) $('zoom').value = status.position.zoom;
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
  renderImage(status);
  const home = status.home;
  $('home-at').textContent = home
    ? 'pan ' + home.pan + ', tilt ' + home.tilt + ', zoom ' + home.zoom : 'the camera\'s own';
  document.querySelectorAll('#presets .preset').forEach((row) => {
    const preset = status.presets[Number(row.dataset.index)];
    if (!preset) return;
    const name = row.querySelector('.preset-name');
    if (!name.dataset.edited && document.activeElement !== name) name.value = preset.name;
    // A record that was never stored reads "empty"; one stored without a
    // name says so, with where it goes.
    const stored = preset.stored !== false;
    const at = preset.centred || preset;
    const where = 'pan ' + at.pan + ', tilt ' + at.tilt + ', zoom ' + at.zoom;
    row.dataset.stored = stored ? 'yes' : 'no';
    name.placeholder = stored ? 'unnamed (' + where + ')' : 'empty';
    row.querySelector('.preset-recall').title = stored ? where : 'empty';
    // Nothing to delete in an empty record (disabled already for a page
    // that may not change the presets).
    const remove = row.querySelector('.preset-remove');
    remove.hidden = !stored;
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
  bindFocus();
  bindKeys();
  $('login').addEventListener('submit', logIn);
  $('logout').addEventListener('click', logOut);
  $('home').addEventListener('click', goHome);
  $('home-set').addEventListener('click', setHome);
  $('lock-take').addEventListener('click', () => setLock(true));
  $('lock-release').addEventListener('click', () => setLock(false));
  bindPicture();
  bindGamepad();
  $('fullscreen').addEventListener('click', toggleFullscreen);
  document.addEventListener('fullscreenchange', showFullscreenState);
  const chosen = readKept('vzcam.stream');
  if (['auto', 'webrtc', 'mjpeg'].includes(chosen)) state.streamChoice = chosen;
  $('stream-choice').value = state.streamChoice;
  $('stream-choice').addEventListener('change', chooseStream);
  $('snapshot-download').addEventListener('click', nameSnapshot);
  $('user-add').addEventListener('submit', addUser);
  $('admin-refresh').addEventListener('click', loadAdmin);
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
