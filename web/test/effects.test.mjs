// Every effect on every level of the WebAssembly build gives velfx's bytes, at every amount.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { firstDifference, packageDir, randomBytes, scratch, velfxRaw } from './support.mjs';

const { load } = await import(`${packageDir()}/index.js`);
const fx = await load();

test('levels: SSE2 and SSE4.1, on wasm SIMD', () => {
  assert.deepEqual(fx.levels(), ['sse2', 'sse4.1']);
});

test('effects as velfx lists them', () => {
  assert.deepEqual(fx.effects().map((e) => e.name), ['Film Gain', 'Solarize', 'Splash']);
});

// Every row tail (5 .. 13), a common width, and one of 4 k + 3 pixels wider than 1080p; the
// heights give Splash rows to displace into at the top and bottom edges.
const sizes = [5, 6, 7, 8, 9, 10, 11, 12, 13].map((w) => [w, 9]).concat([[854, 48], [1923, 17]]);
// undefined: none given, the effect's own bytes. Text is velfx's own syntax; 1.5 / 256 is
// half-way between two weights, which rounds up.
const amounts = [undefined, 0.5, '37%', 1.5 / 256, 0];

for (const effect of fx.effects()) {
  for (const amount of amounts) {
    test(`${effect.name} at amount ${amount} equals velfx on every level`, (t) => {
      const dir = scratch(t);
      for (const [width, height] of sizes) {
        const seed = (width * 2654435761 + height) >>> 0;
        const src = randomBytes(4 * width * height, seed);
        const expected = velfxRaw(dir, String(effect.index), width, height, src, seed, amount);
        if (amount === 0)
          assert.deepEqual(expected, src, 'amount 0 is the source');
        for (const level of fx.levels()) {
          const image = { width, height, data: src.slice() };
          const out = fx.apply(effect.name, image, { seed, level, amount });
          assert.equal(firstDifference(out.data, expected, width), '',
                       `${effect.name} ${width} x ${height}, seed ${seed}, level ${level}`);
          assert.deepEqual(image.data, src, 'the source is left as it was');
        }
      }
    });
  }
}

test('the effect objects kept between calls render right across frame sizes', (t) => {
  // The binding keeps each effect's object, and its field, between calls, but closes it after
  // a frame larger than 4K: a smaller frame after a larger one, and one after a closed object,
  // must still give velfx's bytes.
  const dir = scratch(t);
  for (const [width, height] of [[64, 32], [7, 3], [64, 32], [4000, 2200], [64, 32]]) {
    const src = randomBytes(4 * width * height, width + height);
    const expected = velfxRaw(dir, 'Splash', width, height, src, 11);
    const out = fx.apply('Splash', { width, height, data: src }, { seed: 11 });
    assert.equal(firstDifference(out.data, expected, width), '', `${width} x ${height}`);
  }
});

test('the result is a new image of the kind given', () => {
  const data = new Uint8ClampedArray(4 * 3 * 2).fill(200);
  const clamped = fx.apply('Solarize', { width: 3, height: 2, data });
  assert.ok(clamped.data instanceof Uint8ClampedArray);
  assert.deepEqual([...clamped.data.subarray(0, 4)], [55, 55, 55, 200]);
  assert.equal(data[0], 200);
  const plain = fx.apply('Solarize', { width: 3, height: 2, data: Buffer.from(data) });
  assert.equal(Object.getPrototypeOf(plain.data), Uint8Array.prototype);
  assert.deepEqual(Object.keys(plain), ['width', 'height', 'data']);
});

test('names as velfx takes them, and the default seed 0', () => {
  const image = { width: 6, height: 4, data: randomBytes(96, 5) };
  const reference = fx.apply('Film Gain', image, { seed: 0 }).data;
  for (const name of ['film-gain', 'FILM_GAIN', 'film gain', 'film-grain', 'Film Grain', '0', 0])
    assert.deepEqual(fx.apply(name, image).data, reference, String(name));
});
