// Headless Chromium driven through the DevTools protocol over a pipe (no port to open): found
// on PATH, started with a profile of its own, stopped by its pid when the test ends.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

export function findChromium() {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

// The flags keep a headless Chromium off the network: on a closed machine its background
// connections are otherwise refused many at a time.
const kFlags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--remote-debugging-pipe'];

export async function startChromium(t, program) {
  const profile = mkdtempSync(join(tmpdir(), 'veleffect-chromium-'));
  const flags = [...kFlags, `--user-data-dir=${profile}`];
  // Chromium's sandbox refuses to run as root.
  if (process.geteuid() === 0)
    flags.push('--no-sandbox');
  // fd 3 carries commands to Chromium, fd 4 its answers and events, each ended by a NUL.
  const child = spawn(program, [...flags, 'about:blank'],
                      { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stdio[2].on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  let buffer = '';
  child.stdio[4].setEncoding('utf8');
  child.stdio[4].on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const { resolve, reject, method } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error)
          reject(new Error(`${method}: ${message.error.message}`));
        else
          resolve(message.result);
      } else {
        for (const listener of listeners)
          listener(message);
      }
    }
  });
  exited.then((code) => {
    for (const { reject } of pending.values())
      reject(new Error(`chromium exited (${code}): ${stderr.slice(-2000)}`));
    pending.clear();
  });

  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, method });
    child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });

  // A page at `url`, with a session for commands to it.
  const open = async (url) => {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const page = (method, params) => send(method, params, sessionId);
    const errors = [];
    const requests = [];
    listeners.push((m) => {
      if (m.sessionId === sessionId && m.method === 'Runtime.exceptionThrown')
        errors.push(m.params.exceptionDetails);
      if (m.sessionId === sessionId && m.method === 'Network.requestWillBeSent')
        requests.push(m.params.request.url);
    });
    await page('Page.enable');
    await page('Runtime.enable');
    await page('Network.enable');
    await page('Page.navigate', { url });
    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await page('Runtime.evaluate', {
        expression, returnByValue: true, awaitPromise: true });
      if (exceptionDetails)
        throw new Error(`${expression}: ${JSON.stringify(exceptionDetails)}`);
      return result.value;
    };
    // errors: the page's uncaught exceptions; requests: every URL it asked for.
    return { page, evaluate, errors, requests };
  };
  // Browser.close lets Chromium end its own processes and finish writing the profile; a
  // signal to the pid is for a Chromium that does not answer.
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      send('Browser.close').catch(() => child.kill('SIGTERM'));
      await exited;
      clearTimeout(timer);
    }
    for (const stream of child.stdio)
      stream?.destroy();
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  return { send, open, pid: child.pid };
}

// Polls `evaluate(expression)` until it is truthy; fails after `ms`. An expression that
// throws counts as not yet: while a page loads, its document may have no body.
export async function waitFor(evaluate, expression, ms = 30000) {
  const until = Date.now() + ms;
  let last = 'false';
  for (;;) {
    try {
      const value = await evaluate(expression);
      if (value)
        return value;
    } catch (error) {
      last = error.message;
    }
    if (Date.now() > until)
      throw new Error(`timed out waiting for ${expression} (last: ${last})`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
