// Refusals: what apply throws for a bad argument, in velfx's words where velfx has them, and
// nothing rendered.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { packageDir, velfxComplaint } from './support.mjs';

const { load } = await import(`${packageDir()}/index.js`);
const fx = await load();
const small = () => ({ width: 2, height: 2, data: new Uint8Array(16) });

test('an unknown effect, as velfx says it', () => {
  const words = velfxComplaint(['apply', 'Sepia', '--raw', '2x2', '/dev/null', '/dev/null']);
  assert.throws(() => fx.apply('Sepia', small()), { name: 'RangeError', message: words });
});

test('a frame over the limit is refused before its bytes are looked at', () => {
  const max = fx.maxFramePixels;
  for (const [width, height] of [[max + 1, 1], [1, max + 1], [65536, 8192], [23171, 23171]]) {
    const words = velfxComplaint(['apply', 'Solarize', '--raw', `${width}x${height}`,
                                  '/dev/null', '/dev/null']);
    // velfx names its option first: "--raw WxH: <why>".
    const why = words.replace(/^--raw [0-9x]+: /, '');
    assert.throws(() => fx.apply('Solarize', { width, height, data: new Uint8Array(4) }),
                  { name: 'RangeError', message: why }, `${width} x ${height}`);
  }
});

test('a seed outside 0 .. 4294967295, as velfx says it', () => {
  // velfx would take "-1" for an option and "7" for a number; the API wants a number.
  for (const seed of [-1, '7'])
    assert.throws(() => fx.apply('Splash', small(), { seed }), RangeError, String(seed));
  for (const seed of [4294967296, 1.5, NaN]) {
    const words = velfxComplaint(['apply', 'Splash', '--raw', '2x2', '--seed', String(seed),
                                  '/dev/null', '/dev/null']);
    assert.throws(() => fx.apply('Splash', small(), { seed }),
                  { name: 'RangeError', message: words.replace(/^--/, '') }, String(seed));
  }
});

test('images that are not width x height RGBA pixels', () => {
  const cases = [
    [null, TypeError],
    [{ width: 2, height: 2 }, TypeError],
    [{ width: 2, height: 2, data: new Float32Array(16) }, TypeError],
    [{ width: 2, height: 2, data: [0, 0, 0, 0] }, TypeError],
    [{ width: 2, height: 2, data: new Uint8Array(15) }, RangeError],
    [{ width: 0, height: 2, data: new Uint8Array(0) }, RangeError],
    [{ width: 2.5, height: 2, data: new Uint8Array(20) }, RangeError],
  ];
  for (const [image, kind] of cases)
    assert.throws(() => fx.apply('Solarize', image), kind, JSON.stringify(image));
});

test('an unknown level', () => {
  assert.throws(() => fx.apply('Solarize', small(), { level: 'scalar' }),
                { name: 'RangeError', message: "unknown level 'scalar' (levels: sse2, sse4.1)" });
});

test('an amount velfx refuses, as velfx says it', () => {
  // Out of range, and text that is no amount in velfx's syntax.
  for (const amount of [1.5, -0.1, 2, NaN, Infinity, '150%', '-0.1', 'half', '1e-1', ' 0.5',
                        '0.5.0', '50%%', '.', '%', '']) {
    const words = velfxComplaint(['apply', 'Splash', '--raw', '2x2', `--amount=${amount}`,
                                  '/dev/null', '/dev/null']);
    assert.match(words, /^--amount must be/, String(amount));
    assert.throws(() => fx.apply('Splash', small(), { amount }),
                  { name: 'RangeError', message: words.replace(/^--/, '') }, String(amount));
  }
  // No command line holds a NUL; text cut at one would pass as '1'.
  assert.throws(() => fx.apply('Splash', small(), { amount: '1\u00000' }), RangeError);
  for (const amount of [null, true, [0.5], { amount: 0.5 }])
    assert.throws(() => fx.apply('Splash', small(), { amount }), TypeError, String(amount));
});
