// The page in headless Chromium: opened from file:// and from a static server on loopback, a
// picture given to its file picker, and every effect's canvas equal to velfx's bytes, at the
// seed and the amount its controls give.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { deflateSync } from 'node:zlib';

import { findChromium, startChromium, waitFor } from './browser.mjs';
import { firstDifference, markedBlock, pageDir, randomBytes, scratch, sourceDir, velfxRaw }
  from './support.mjs';

const chromium = findChromium();
const skip = chromium === null && process.env.CI !== 'true'
  ? 'chromium is not on PATH (Debian: chromium)' : false;

// PNG's CRC-32 (zlib.crc32 is newer than Debian's node 18).
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; ++k)
      c = (c >>> 1) ^ (0xEDB88320 & -(c & 1));
  }
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// An RGBA PNG of `pixels`, which are opaque: the canvas keeps opaque pixels exactly, where it
// would round translucent ones through premultiplied alpha.
function opaquePng(width, height, pixels) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA, deflate, no filter choice, no interlace
  const rows = Buffer.alloc(height * (1 + 4 * width));
  for (let y = 0; y < height; ++y)
    rows.set(pixels.subarray(y * 4 * width, (y + 1) * 4 * width), y * (1 + 4 * width) + 1);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
                        chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// The pixels of canvas `id` on the page, as bytes.
async function canvasBytes(evaluate, id) {
  const base64 = await evaluate(`(() => {
    const c = document.getElementById(${JSON.stringify(id)});
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  })()`);
  return new Uint8Array(Buffer.from(base64, 'base64'));
}

const renders = (evaluate) => evaluate('Number(document.body.dataset.rendered || 0)');

const pageUrl = () => pathToFileURL(join(pageDir(), 'index.html')).href;

// The page opened in a new Chromium, once it has rendered its test card.
async function openPage(t) {
  const browser = await startChromium(t, chromium);
  const tab = await browser.open(pageUrl());
  await waitFor(tab.evaluate, 'document.body.dataset.rendered === "1"');
  return { browser, ...tab };
}

// Gives the page's file picker the picture at `path`, and waits until it has rendered it.
async function pick({ page, evaluate }, path) {
  const before = await renders(evaluate);
  const { root } = await page('DOM.getDocument');
  const { nodeId } = await page('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
  await page('DOM.setFileInputFiles', { nodeId, files: [path] });
  await waitFor(evaluate, `Number(document.body.dataset.rendered) > ${before}`);
}

// Opaque random pixels: the canvas keeps opaque pixels exactly.
function opaquePixels(width, height, seed) {
  const pixels = randomBytes(4 * width * height, seed);
  for (let i = 3; i < pixels.length; i += 4)
    pixels[i] = 255;
  return pixels;
}

// The static server docs/browser.md shows, on the page's folder of this build and a port
// loopback picks; stopped by its pid when the test ends.
async function serve(t) {
  const shown = markedBlock('docs/browser.md', 'server').trim().split(/\s+/);
  const args = shown.slice(1);
  args[args.indexOf('--directory') + 1] = pageDir();
  args[args.length - 1] = '0';
  const server = spawn(shown[0], args, { stdio: ['ignore', 'pipe', 'inherit'],
                                         env: { ...process.env, PYTHONUNBUFFERED: '1' } });
  const exited = new Promise((resolve) => server.on('exit', resolve));
  t.after(async () => {
    if (server.exitCode === null && server.signalCode === null) {
      server.kill('SIGTERM');
      await exited;
    }
  });
  let said = '';
  return new Promise((resolve, reject) => {
    server.stdout.on('data', (chunk) => {
      said += chunk;
      const m = said.match(/port ([0-9]+)/);
      if (m)
        resolve(`http://127.0.0.1:${m[1]}/`);
    });
    exited.then((code) => reject(new Error(`${shown.join(' ')} exited (${code}): ${said}`)));
  });
}

test('the commands the README and docs/browser.md give to open the page', () => {
  const docs = markedBlock('docs/browser.md', 'open');
  assert.equal(markedBlock('README.md', 'open'), docs);
  // The page the second command opens is the one this build made, when built by the preset.
  const opened = docs.match(/xdg-open (\S+)/)[1];
  const built = relative(sourceDir(), join(pageDir(), 'index.html'));
  if (built.startsWith('build/wasm/'))
    assert.equal(opened, built);
});

test('the page renders a picture from its file picker as velfx does', { skip }, async (t) => {
  assert.ok(chromium, 'chromium is not on PATH (Debian: chromium), and CI=true');
  const dir = scratch(t);
  const tab = await openPage(t);
  const { page, evaluate, errors } = tab;
  if (process.env.VEL_SCREENSHOT) {
    await page('Emulation.setDeviceMetricsOverride',
               { width: 1160, height: 420, deviceScaleFactor: 1, mobile: false });
    const { data } = await page('Page.captureScreenshot', { format: 'png' });
    writeFileSync(process.env.VEL_SCREENSHOT, Buffer.from(data, 'base64'));
  }

  // An odd width, so that every effect's row tail is on the canvas.
  const width = 173;
  const height = 91;
  const pixels = opaquePixels(width, height, 1234);
  const png = join(dir, 'picture.png');
  writeFileSync(png, opaquePng(width, height, pixels));
  await pick(tab, png);
  assert.equal(await evaluate("document.getElementById('source-size').textContent"),
               `${width} x ${height}`);
  const seed = 3141592653;
  const before = await renders(evaluate);
  await evaluate(`(() => { const s = document.getElementById('seed');
    s.value = '${seed}'; s.dispatchEvent(new Event('input')); })()`);
  await waitFor(evaluate, `Number(document.body.dataset.rendered) > ${before}`);

  assert.equal(firstDifference(await canvasBytes(evaluate, 'source'), pixels, width), '',
               'the source canvas holds the picture');
  const effects = await evaluate('velEffect.load().then((fx) => fx.effects())');
  assert.equal(effects.length, 3);
  // Every effect's canvas against velfx at the seed and `amount`.
  const asVelfx = async (amount) => {
    for (const effect of effects) {
      const expected = velfxRaw(dir, String(effect.index), width, height, pixels, seed, amount);
      const shown = await canvasBytes(evaluate, `effect-${effect.index}`);
      assert.equal(firstDifference(shown, expected, width), '', `${effect.name}, amount ${amount}`);
    }
  };
  await asVelfx(undefined);

  // The amount slider at 37 % renders as velfx --amount 37%.
  const rendered = await renders(evaluate);
  await evaluate(`(() => { const a = document.getElementById('amount');
    a.value = '37'; a.dispatchEvent(new Event('input')); })()`);
  await waitFor(evaluate, `Number(document.body.dataset.rendered) > ${rendered}`);
  assert.equal(await evaluate("document.getElementById('amount-value').textContent"), '37 %');
  await asVelfx('37%');
  assert.deepEqual(errors, []);
});

test('a dropped picture, and the PNG its Download button saves', { skip }, async (t) => {
  assert.ok(chromium, 'chromium is not on PATH (Debian: chromium), and CI=true');
  const dir = scratch(t);
  const tab = await openPage(t);
  const { browser, evaluate, errors } = tab;
  const width = 9;
  const height = 7;
  const pixels = opaquePixels(width, height, 77);
  const png = opaquePng(width, height, pixels).toString('base64');
  const before = await renders(evaluate);
  await evaluate(`(() => {
    const bytes = Uint8Array.from(atob('${png}'), (c) => c.charCodeAt(0));
    const files = new DataTransfer();
    files.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
  })()`);
  await waitFor(evaluate, `Number(document.body.dataset.rendered) > ${before}`);
  assert.equal(firstDifference(await canvasBytes(evaluate, 'source'), pixels, width), '');

  // Splash's download, named for the picture, the effect and the seed, opened again in the
  // page: it holds velfx's bytes.
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await evaluate("document.querySelector('#effect-2 + figcaption button').click()");
  const saved = join(dir, 'dropped-splash-0.png');
  await waitFor(async () => existsSync(saved), 'the download');
  await pick(tab, saved);
  const expected = velfxRaw(scratch(t), 'Splash', width, height, pixels, 0);
  assert.equal(firstDifference(await canvasBytes(evaluate, 'source'), expected, width), '');

  // A seed out of range is said in the status line, and the effects stay as they were.
  const shown = await canvasBytes(evaluate, 'effect-0');
  const rendered = await renders(evaluate);
  await evaluate(`(() => { const s = document.getElementById('seed');
    s.value = '5000000000'; s.dispatchEvent(new Event('input')); })()`);
  await waitFor(evaluate, `Number(document.body.dataset.rendered) > ${rendered}`);
  assert.equal(await evaluate("document.getElementById('status').textContent"),
               "seed must be a number from 0 to 4294967295, not '5000000000'");
  assert.deepEqual(await canvasBytes(evaluate, 'effect-0'), shown);
  assert.deepEqual(errors, []);
});

test('served by a static server, the page renders as it does from file://', { skip }, async (t) => {
  assert.ok(chromium, 'chromium is not on PATH (Debian: chromium), and CI=true');
  const browser = await startChromium(t, chromium);
  const fromFile = await browser.open(pageUrl());
  const fromServer = await browser.open(await serve(t));
  for (const { evaluate } of [fromFile, fromServer])
    await waitFor(evaluate, 'document.body.dataset.rendered === "1"');
  for (const id of ['source', 'effect-0', 'effect-1', 'effect-2']) {
    const a = await canvasBytes(fromFile.evaluate, id);
    const b = await canvasBytes(fromServer.evaluate, id);
    assert.ok(a.length > 0 && firstDifference(b, a, 640) === '', id);
  }
  assert.deepEqual([...fromFile.errors, ...fromServer.errors], []);
  // Nothing but the page's own files (and the wasm inside the script, a data: URL): no
  // network, from either place.
  const server = fromServer.requests[0];
  assert.match(server, /^http:\/\/127\.0\.0\.1:[0-9]+\/$/);
  const elsewhere = (requests, home) =>
    requests.filter((url) => !url.startsWith(home) && !/^(data|blob):/.test(url));
  assert.deepEqual(elsewhere(fromFile.requests, 'file://'), []);
  assert.deepEqual(elsewhere(fromServer.requests, server), []);
});
