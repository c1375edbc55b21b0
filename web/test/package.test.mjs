// The npm package as a user gets it: npm install of the tarball into a project of its own,
// then `import { load } from 'veleffect'` there, with no network.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { markedBlock, randomBytes, scratch, tarball, velfxRaw } from './support.mjs';

// An empty project of its own with the tarball installed, as a user installs it.
function installedIn(t) {
  const project = scratch(t);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', private: true }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--silent', tarball()],
               { cwd: project, stdio: ['ignore', 'ignore', 'inherit'] });
  return project;
}

test('npm install of the tarball, then import { load } from "veleffect"', (t) => {
  const project = installedIn(t);
  const installed = JSON.parse(readFileSync(join(project, 'node_modules/veleffect/package.json')));
  assert.equal(installed.name, 'veleffect');

  const src = randomBytes(4 * 7 * 5, 3);
  writeFileSync(join(project, 'in.raw'), src);
  writeFileSync(join(project, 'use.mjs'), `
    import { load } from 'veleffect';
    import { readFileSync, writeFileSync } from 'node:fs';
    const fx = await load();
    const data = new Uint8Array(readFileSync('in.raw'));
    const out = fx.apply('Splash', { width: 7, height: 5, data }, { seed: 99 });
    writeFileSync('out.raw', out.data);
    console.log(fx.effects().map((e) => e.name).join(','));
  `);
  const names = execFileSync(process.execPath, ['use.mjs'], { cwd: project, encoding: 'utf8' });
  assert.equal(names.trim(), 'Film Gain,Solarize,Splash');
  const out = new Uint8Array(readFileSync(join(project, 'out.raw')));
  assert.deepEqual(out, velfxRaw(scratch(t), 'Splash', 7, 5, src, 99));

  // The example of docs/browser.md, run there, prints what its comment says.
  const example = markedBlock('docs/browser.md', 'node');
  const promised = example.match(/\/\/ out\.data: ([0-9 ]+)/)[1];
  writeFileSync(join(project, 'example.mjs'), `${example}\nconsole.log([...out.data].join(' '));\n`);
  const printed = execFileSync(process.execPath, ['example.mjs'], { cwd: project, encoding: 'utf8' });
  assert.equal(printed.trim(), promised);
});

const esbuild = spawnSync('esbuild', ['--version']).status === 0;
const noBundler = !esbuild && process.env.CI !== 'true' ? 'esbuild is not on PATH (Debian: esbuild)'
                                                        : false;

test('a bundler takes the package for the browser as it is', { skip: noBundler }, (t) => {
  assert.ok(esbuild, 'esbuild is not on PATH (Debian: esbuild), and CI=true');
  const project = installedIn(t);
  writeFileSync(join(project, 'app.js'), `
    import { load } from 'veleffect';
    const fx = await load();
    const data = new Uint8Array(4 * 5 * 3).map((_, i) => i * 11);
    console.log(fx.apply('Film Gain', { width: 5, height: 3, data }, { seed: 4 }).data.join(' '));
  `);
  // For the browser, as an app's bundle is made: a node built-in would fail to resolve here.
  execFileSync('esbuild', ['app.js', '--bundle', '--format=esm', '--platform=browser',
                           '--log-level=warning', '--outfile=bundle.mjs'],
               { cwd: project, stdio: ['ignore', 'inherit', 'inherit'] });
  const printed = execFileSync(process.execPath, ['bundle.mjs'], { cwd: project, encoding: 'utf8' });
  const src = new Uint8Array(4 * 5 * 3).map((_, i) => i * 11);
  assert.equal(printed.trim(), velfxRaw(scratch(t), 'Film Gain', 5, 3, src, 4).join(' '));
});

test('the package needs nothing from node: no require, the wasm inside, nothing else missing', () => {
  // A bundler resolves every require() it sees; the module must run as it is in a browser.
  const packed = execFileSync('tar', ['-xOzf', tarball(), 'package/index.js'], { encoding: 'utf8' });
  assert.ok(!/\brequire\(/.test(packed), 'index.js calls require()');
  // The wasm travels inside, so the loader's fetch of a file is never taken.
  assert.ok(packed.includes('"data:application/octet-stream;base64,'), 'no wasm inside');
  assert.ok(/export \{ load \};\s*$/.test(packed), 'index.js does not end exporting load');
  // The link leaves only the kernels of the levels this build has not (AVX2 and wider)
  // unresolved; anything else missing would trap when called.
  const missing = [...packed.matchAll(/missing function: ([A-Za-z0-9_$]+)/g)].map((m) => m[1]);
  assert.ok(missing.length > 0, 'the unresolved kernels are no longer reported as expected');
  assert.deepEqual(missing.filter((name) => !/Avx/.test(name)), []);
});
