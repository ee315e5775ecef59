// What the browser tests of the control page share: Debian's Chromium
// through playwright-core, the built vzcam as the independent reader of the
// camera, bounded waits, and one line per step on standard output.
//
// Environment (set by the CTest program that starts vzcamd):
//   VZCAM_WEB_URL   the page, http://127.0.0.1:PORT (unless the script starts
//                   its own servers)
//   VZCAM_TOOL      the built vzcam
//   VZCAM_CAMERA    vzcamd's camera protocol address, for vzcam status
//   VZCAM_ARTIFACTS where screenshots go
//   CHROMIUM        the browser (default /usr/bin/chromium)
// Exit status: 0 every step passed, 1 a step failed, 77 skipped (no browser).
'use strict';

const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');

const SKIP = 77;
const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(name + ' is not set');
  return value;
};

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.log('skip: playwright-core is not installed (scripts/install-clients.sh)');
  process.exit(SKIP);
}
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(browserPath)) {
  console.log('skip: no browser at ' + browserPath);
  process.exit(SKIP);
}

// The users file the C++ side wrote ("NAME PASSWORD LEVEL" lines), as
// { name, password, level }.
function testUsers() {
  return fs.readFileSync(env('VZCAM_USERS_FILE'), 'utf8').split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((words) => words.length === 3 && !words[0].startsWith('#'))
    .map(([name, password, level]) => ({ name, password, level }));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check until it gives a truthy value, at most limit ms; the value.
async function waitFor(what, check, limit = 15000, every = 50) {
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(every);
  }
}

function runTool(args) {
  return new Promise((resolve, reject) => {
    execFile(env('VZCAM_TOOL'), args, { timeout: 20000 }, (error, stdout, stderr) => {
      if (error) reject(new Error('vzcam ' + args.join(' ') + ': ' + error.message + ' ' + stderr));
      else resolve(JSON.parse(stdout));
    });
  });
}

// The camera's position as vzcam reads it from vzcamd, not as the page says.
async function cameraPosition() {
  const status = await runTool(['--camera', env('VZCAM_CAMERA'), '--json', 'status']);
  return status.position;
}

const samePosition = (a, b) => a.pan === b.pan && a.tilt === b.tilt && a.zoom === b.zoom;

// The position as the page's own API reports it (device units), with
// whether the camera says it moves: quicker to read than vzcam, for the
// steps that need not read the camera independently.
function shownPosition(page) {
  return () => page.evaluate(async () => {
    const status = await (await fetch('/api/status')).json();
    return { ...status.position, moving: status.moving.panTilt || status.moving.zoom };
  });
}

// Waits until the camera stands still: three readings, each a few of the
// server's polls after the one before, agree (and none says it moves).
async function stillPosition(read = cameraPosition, limit = 15000) {
  let previous = await read();
  let agreeing = 0;
  return waitFor('the camera to stand still', async () => {
    await sleep(200);
    const now = await read();
    agreeing = samePosition(previous, now) && !now.moving ? agreeing + 1 : 0;
    previous = now;
    return agreeing >= 2 ? now : null;
  }, limit, 0);
}

// Waits until the camera has left the position, then until it stands still.
async function movedFrom(position, read = cameraPosition, limit = 15000) {
  await waitFor('the camera to move', async () => !samePosition(await read(), position), limit);
  return stillPosition(read, limit);
}

function artifact(name) {
  const dir = env('VZCAM_ARTIFACTS');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// Runs the steps in order in one browser; the first failure ends the run.
async function run(body) {
  const started = Date.now();
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    // The server offers WebRTC candidates on loopback only, which Chromium
    // leaves out of its own unless told.
    args: ['--allow-loopback-in-peer-connection']
      .concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  let failed = false;
  const step = async (name, fn) => {
    const t = Date.now();
    try {
      await fn();
      console.log('ok - ' + name + ' (' + (Date.now() - t) + ' ms)');
    } catch (e) {
      console.log('not ok - ' + name + ': ' + (e && e.stack ? e.stack : e));
      failed = true;
      throw e;
    }
  };
  // A page in a browser context of its own: a desktop window unless told.
  const newPage = async (options = { viewport: { width: 1100, height: 780 } }) => {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    page.on('pageerror', (e) => console.log('# page error: ' + e.message));
    return page;
  };
  try {
    // A scenario that starts its own servers is given none.
    await body({ step, newPage, url: process.env.VZCAM_WEB_URL });
  } catch (e) {
    if (!failed) console.log('not ok - ' + (e && e.stack ? e.stack : e));
    failed = true;
  } finally {
    await browser.close();
  }
  console.log('# ' + (Date.now() - started) + ' ms in all');
  process.exit(failed ? 1 : 0);
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

module.exports = {
  run, waitFor, sleep, cameraPosition, shownPosition, stillPosition, movedFrom, samePosition, artifact,
  assert, env, testUsers,
};
