// What the node tests share: the builds under test (from ctest's environment), velfx as the
// reference, and frames of random bytes.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function required(name) {
  const value = process.env[name];
  if (!value)
    throw new Error(`${name} is not set: run these tests through ctest (cmake --workflow --preset wasm)`);
  return value;
}

export const velfx = () => required('VELFX');
// The package folder the tarball is packed from, and the tarball.
export const packageDir = () => required('VEL_PACKAGE_DIR');
export const tarball = () => required('VEL_TARBALL');
export const pageDir = () => required('VEL_PAGE_DIR');

// A folder of its own for the test, removed when it ends, passed or failed.
export function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), 'veleffect-test-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Bytes from xorshift32, so that a failing case can be made again from its seed.
export function randomBytes(count, seed) {
  const bytes = new Uint8Array(count);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < count; ++i) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    bytes[i] = x & 0xFF;
  }
  return bytes;
}

// What velfx renders from `bytes` as one W x H raw frame; with `amount` given, at that
// --amount.
export function velfxRaw(dir, effect, width, height, bytes, seed, amount) {
  const input = join(dir, 'in.raw');
  const output = join(dir, 'out.raw');
  writeFileSync(input, bytes);
  const mix = amount === undefined ? [] : ['--amount', String(amount)];
  execFileSync(velfx(), ['--quiet', 'apply', effect, '--raw', `${width}x${height}`,
                         '--seed', String(seed), ...mix, input, output]);
  return new Uint8Array(readFileSync(output));
}

// velfx's message for a command line it refuses, without its "velfx: " prefix.
export function velfxComplaint(args) {
  const run = spawnSync(velfx(), args, { encoding: 'utf8' });
  if (run.status === 0)
    throw new Error(`velfx ${args.join(' ')} succeeded`);
  return run.stderr.trim().replace(/^velfx: /, '');
}

// The first byte where two frames differ, as a sentence, or '' when they are equal.
export function firstDifference(actual, expected, width) {
  if (actual.length !== expected.length)
    return `${actual.length} bytes, expected ${expected.length}`;
  for (let i = 0; i < actual.length; ++i) {
    if (actual[i] !== expected[i]) {
      const pixel = i >> 2;
      return `byte ${i & 3} of pixel (${pixel % width}, ${Math.floor(pixel / width)}): ` +
             `${actual[i]}, expected ${expected[i]}`;
    }
  }
  return '';
}

export const sourceDir = () => required('VEL_SOURCE_DIR');

// The code block after the line `<!-- browser-test: NAME -->` of a document in the tree, cut
// out as every test of a document's commands cuts them.
export function markedBlock(file, name) {
  const block = execFileSync('awk', ['-v', `mark=<!-- browser-test: ${name} -->`,
                                     '-f', join(sourceDir(), 'tests/support/doc_block.awk'),
                                     join(sourceDir(), file)], { encoding: 'utf8' });
  if (block.trim() === '')
    throw new Error(`${file} has no block marked browser-test: ${name}`);
  return block;
}
