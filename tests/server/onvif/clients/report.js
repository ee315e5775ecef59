// What every client script shares: the steps it reports as one JSON object
// on standard output, the camera's own position read through the library
// (`vzcam status` against the same vzcamd), and bounded waits.
'use strict';
const { execFileSync } = require('child_process');

const env = (name) => {
  const value = process.env[name];
  if (value === undefined) throw new Error(`${name} is not set`);
  return value;
};

// The server's camera as the library sees it, in caller units
// (pan -500..500, tilt -200..200, zoom 0..128).
function cameraPosition() {
  const out = execFileSync(env('VZCAM'), ['--camera', env('VZCAM_CAMERA'), '--json', 'status'],
    { timeout: 10000, encoding: 'utf8' });
  return JSON.parse(out).position;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The library's units for ONVIF's normalised ones: -1..1 spans the pan and
// tilt ranges, 0..1 the zoom range.
const expectedPosition = (x, y, zoom) => ({ pan: x * 500, tilt: y * 200, zoom: zoom * 128 });

// Within the two units a move may end short of its target, and one more for
// the conversions on the way.
const near = (a, b, units = 3) =>
  Math.abs(a.pan - b.pan) <= units && Math.abs(a.tilt - b.tilt) <= units &&
  Math.abs(a.zoom - b.zoom) <= units;

// Polls the camera until it is at the position, or the limit passes.
async function waitForPosition(wanted, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  let seen = cameraPosition();
  while (!near(seen, wanted) && Date.now() < deadline) {
    await sleep(100);
    seen = cameraPosition();
  }
  return seen;
}

// Polls until the condition holds for the camera's position, bounded.
async function waitForCamera(condition, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  let seen = cameraPosition();
  while (!condition(seen) && Date.now() < deadline) {
    await sleep(100);
    seen = cameraPosition();
  }
  return seen;
}

// Waits until the readings agree for over a second: the camera has
// stopped. (The server refreshes its status at its poll interval, so two
// close readings may be one old reading twice.)
async function waitForStill(limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  let before = cameraPosition();
  let agreeing = 0;
  for (;;) {
    await sleep(400);
    const now = cameraPosition();
    agreeing = near(before, now, 0) ? agreeing + 1 : 0;
    before = now;
    if (agreeing >= 3 || Date.now() >= deadline) return { still: agreeing >= 3, at: now };
  }
}

class Report {
  constructor(client) {
    this.client = client;
    this.steps = [];
  }
  // Runs one step: body returns a detail object and throws on failure.
  async step(name, body) {
    try {
      const detail = await body();
      this.steps.push({ name, ok: true, detail: detail ?? null });
    } catch (error) {
      this.steps.push({ name, ok: false, detail: String(error && error.stack || error) });
    }
  }
  finish() {
    const ok = this.steps.length > 0 && this.steps.every((s) => s.ok);
    process.stdout.write(JSON.stringify({ client: this.client, ok, steps: this.steps }) + '\n');
    process.exit(ok ? 0 : 1);
  }
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

module.exports = {
  env, cameraPosition, sleep, expectedPosition, near, waitForPosition, waitForCamera,
  waitForStill, Report, check,
};
