// Time per 1920 x 1080 frame of each effect: the WebAssembly build in headless Chromium
// against native velfx on one thread, measured in one run. Not a test. Both sides copy each
// frame in and out once: velfx reads it from the page cache and writes it to /dev/null, the
// API copies it into wasm memory and the result out.
//
//   node web/bench/frame-time.mjs build/wasm   (after cmake --workflow --preset wasm)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { findChromium, startChromium } from '../test/browser.mjs';
import { randomBytes } from '../test/support.mjs';

const build = resolve(process.argv[2] || 'build/wasm');
const velfx = join(build, 'native/bin/velfx');
const page = pathToFileURL(join(build, 'web/page/index.html')).href;
const width = 1920;
const height = 1080;
const frames = 40;

// Medians: the machine is shared, and a stray pause should not decide the figure.
const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const dir = mkdtempSync(join(tmpdir(), 'veleffect-bench-'));
cleanups.push(() => rmSync(dir, { recursive: true, force: true }));

try {
  const frame = randomBytes(4 * width * height, 1);
  const input = join(dir, 'in.raw');
  writeFileSync(input, Buffer.concat(Array.from({ length: frames }, () => frame)));

  const native = {};
  for (const effect of ['Film Gain', 'Solarize', 'Splash']) {
    const args = ['--quiet', 'apply', effect, '--raw', `${width}x${height}`, '--threads', '1',
                  input, '/dev/null'];
    execFileSync(velfx, args);  // warm: the input in the page cache
    const runs = [];
    for (let run = 0; run < 5; ++run) {
      const started = process.hrtime.bigint();
      execFileSync(velfx, args);
      runs.push(Number(process.hrtime.bigint() - started) / 1e6 / frames);
    }
    native[effect] = median(runs);
  }

  const browser = await startChromium(t, findChromium());
  const { evaluate } = await browser.open(page);
  for (let i = 0; i < 600 && !(await evaluate('Number(document.body?.dataset.rendered || 0)')); ++i)
    await new Promise((r) => setTimeout(r, 50));
  const wasm = await evaluate(`velEffect.load().then((fx) => {
    const data = new Uint8ClampedArray(${4 * width * height});
    let x = 1;
    for (let i = 0; i < data.length; ++i) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; data[i] = x; }
    const image = new ImageData(data, ${width}, ${height});
    const times = {};
    for (const level of fx.levels())
      for (const e of fx.effects()) {
        for (let i = 0; i < 20; ++i) fx.apply(e.name, image, { seed: i, level });
        const each = [];
        for (let i = 0; i < ${frames}; ++i) {
          const started = performance.now();
          fx.apply(e.name, image, { seed: i, level });
          each.push(performance.now() - started);
        }
        each.sort((a, b) => a - b);
        times[e.name + ' ' + level] = each[each.length >> 1];
      }
    // What the result's own memory costs: a copy of one frame into a new array.
    const copies = [];
    for (let i = 0; i < ${frames}; ++i) {
      const started = performance.now();
      data.slice();
      copies.push(performance.now() - started);
    }
    copies.sort((a, b) => a - b);
    times.copy = copies[copies.length >> 1];
    return times;
  })`);
  const version = (await browser.send('Browser.getVersion')).product;

  console.log(`${width} x ${height}, ms per frame (medians); ${version}, native velfx --threads 1\n`);
  console.log('| effect | native | wasm sse2 | wasm sse4.1 | sse4.1 / native |');
  console.log('|---|---|---|---|---|');
  for (const effect of Object.keys(native)) {
    const n = native[effect];
    const a = wasm[`${effect} sse2`];
    const b = wasm[`${effect} sse4.1`];
    console.log(`| ${effect} | ${n.toFixed(2)} | ${a.toFixed(2)} | ${b.toFixed(2)} | ${(b / n).toFixed(1)} |`);
  }
  console.log(`\nA copy of one frame into new memory in Chromium: ${wasm.copy.toFixed(2)} ms`);
} finally {
  for (const fn of cleanups.reverse())
    await fn();
}
