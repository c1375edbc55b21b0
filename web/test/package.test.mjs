// The npm package as a user gets it: npm install of the tarball into a project of its own,
// then `import { load } from 'veleffect'` there, with no network.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { codeAfter, randomBytes, scratch, tarball, velfxRaw } from './support.mjs';

test('npm install of the tarball, then import { load } from "veleffect"', (t) => {
  const project = scratch(t);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', private: true }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--silent', tarball()],
               { cwd: project, stdio: ['ignore', 'ignore', 'inherit'] });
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
  const example = codeAfter('docs/browser.md', 'In node');
  const promised = example.match(/\/\/ out\.data: ([0-9 ]+)/)[1];
  writeFileSync(join(project, 'example.mjs'), `${example}\nconsole.log([...out.data].join(' '));\n`);
  const printed = execFileSync(process.execPath, ['example.mjs'], { cwd: project, encoding: 'utf8' });
  assert.equal(printed.trim(), promised);
});

test('the package needs nothing from node: no require, and the wasm inside', () => {
  // A bundler resolves every require() it sees; the module must run as it is in a browser.
  const packed = execFileSync('tar', ['-xOzf', tarball(), 'package/index.js'], { encoding: 'utf8' });
  assert.ok(!/\brequire\(/.test(packed), 'index.js calls require()');
  // The wasm travels inside, so the loader's fetch of a file is never taken.
  assert.ok(packed.includes('"data:application/octet-stream;base64,'), 'no wasm inside');
  assert.ok(/export \{ load \};\s*$/.test(packed), 'index.js does not end exporting load');
});
