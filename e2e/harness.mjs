// Drives the real desktop window through WebKitWebDriver (W3C WebDriver over
// plain HTTP on 127.0.0.1; no npm package). Run the tests under a virtual X
// server:  xvfb-run -a node --test e2e/*.test.mjs
//
// Environment:
//   SF_DESKTOP_BIN     the desktop program (default <repo>/build/shepherdfolio-desktop)
//   SF_RPC_BIN         the headless rpc program (default <repo>/build/shepherdfolio)
//   SF_SCREENSHOT_DIR  where screenshots go (default <repo>/build/screenshots)
//   SF_E2E_KEEP=1      keep each run's temporary directory (its path is printed)
//   SF_WEBDRIVER       the driver program (default WebKitWebDriver on PATH)
//
// API
//   startApp(opts?) -> Promise<App>
//       Makes a fresh temporary HOME / XDG_DATA_HOME / XDG_CONFIG_HOME, starts
//       WebKitWebDriver on a free port with that environment, opens a session
//       that launches the desktop program with --automation, and waits until
//       the page at app://localhost/ has loaded.
//       opts.dataHome  reuse this XDG_DATA_HOME (e.g. to start again on the same ledger)
//       opts.configHome reuse this XDG_CONFIG_HOME (e.g. to start again with the saved window size)
//       opts.env       extra environment for the driver and the program
//   withApp(opts?, async app => {...})
//       startApp, run the function, and always close (even when it throws).
//       A failing function leaves a screenshot named "failure-<time>".
//   runDesktopDirect({ env, args, timeoutMs, dirs }) -> Promise<{ code, signal, stdout, stderr, timedOut }>
//       Runs the program directly (no driver), e.g. to see a start-up failure.
//   spawnDesktop({ env, args, dirs }) -> { child, dirs, exited, stdout(), stderr(), processes(), stop() }
//       The same, left running: the caller ends it with stop().
//   descendants(pid) -> [{ pid, exe }]
//   pollUntil(fn, message, { timeout, interval }) -> fn's first truthy value (polls; throws message on time-out)
//   freshDirs() -> { dir, home, dataHome, configHome, cacheHome }   (temporary, made here)
//   DESKTOP_BIN, RPC_BIN, SCREENSHOT_DIR, REPO
//
//   App fields: dir, home, dataHome, configHome, downloadDir, dbPath, sessionId, driverUrl
//   App methods (all async; `target` is a CSS selector or an element handle from find):
//     invoke(cmd, args?)       call a native command through the page's bridge;
//                              resolves with its JSON value, throws Error(message) on rejection
//     invokeSettled(cmd, args?) -> { ok: true, value } | { ok: false, error }
//     execute(body, ...args)   run a script (function body, `arguments[i]`), returns its value
//     executeAsync(body, ...args)  the same, finishing with arguments[arguments.length - 1](value)
//     find(css) / findAll(css) element handle(s); find throws when missing
//     waitFor(css, { timeout }) the element once it exists (default 10 s)
//     waitUntil(body, { timeout, interval }) until the script returns something truthy; returns it
//     click(target), type(target, text), clear(target)
//                              with a selector, an element that is stale or not yet
//                              interactable is found again for up to 3 s
//     setFile(target, path)    choose a file in an <input type=file> (no dialog)
//     text(target), value(target), attribute(target, name), property(target, name), displayed(target)
//     url(), title(), reload()
//     alertText(), acceptAlert(), dismissAlert(), sendAlertText(text)   page dialogs
//     screenshot(name) -> path of SCREENSHOT_DIR/name.png
//     downloads() -> file names in the download folder
//     waitForDownload(predicate|RegExp|name, { timeout }) -> full path once the file is complete
//                              (its size settled and no process of the program has it open)
//     log()                    what the driver and the program printed so far
//     processes()              [{ pid, exe }] the driver's descendants: the program and WebKit's helpers
//     close()                  end the session (the program exits), stop the driver, remove the
//                              temporary directory. Safe to call twice.
import { spawn } from 'node:child_process';
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const DESKTOP_BIN = resolve(process.env.SF_DESKTOP_BIN || join(REPO, 'build', 'shepherdfolio-desktop'));
export const RPC_BIN = resolve(process.env.SF_RPC_BIN || join(REPO, 'build', 'shepherdfolio'));
export const SCREENSHOT_DIR = resolve(process.env.SF_SCREENSHOT_DIR || join(REPO, 'build', 'screenshots'));

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const DRIVER = process.env.SF_WEBDRIVER || 'WebKitWebDriver';
// WebDriver errors of an action that the page's own redraw can cause for a
// moment; the action is tried again on a fresh find for up to ACT_RETRY_MS.
const TRANSIENT = new Set(['element not interactable', 'stale element reference']);
const ACT_RETRY_MS = 3000;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls fn (in this process) until it returns something truthy, and returns
// that; throws `message` after `timeout` ms.
export async function pollUntil(fn, message, { timeout = 15000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(message);
    await sleep(interval);
  }
}

// Process groups still running, killed if this process exits early.
const liveGroups = new Set();
function killAll() {
  for (const pid of liveGroups) {
    try { process.kill(-pid, 'SIGKILL'); } catch { /* gone */ }
  }
}
process.on('exit', killAll);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    killAll();
    process.exit(128 + ({ SIGINT: 2, SIGTERM: 15, SIGHUP: 1 })[sig]);
  });
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

export function freshDirs() {
  const dir = mkdtempSync(join(tmpdir(), 'sf-e2e-'));
  const d = {
    dir,
    home: join(dir, 'home'),
    dataHome: join(dir, 'data'),
    configHome: join(dir, 'config'),
    cacheHome: join(dir, 'cache'),
  };
  for (const p of [d.home, d.dataHome, d.configHome, d.cacheHome]) mkdirSync(p, { recursive: true });
  return d;
}

function testEnv(dirs, extra = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run the window tests under xvfb-run -a');
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CONFIG_HOME: dirs.configHome,
    XDG_CACHE_HOME: dirs.cacheHome,
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

// Keeps the last part of a child's output.
function tail(limit = 64 * 1024) {
  let text = '';
  return {
    add(chunk) {
      text += chunk.toString();
      if (text.length > limit) text = text.slice(-limit);
    },
    get text() { return text; },
  };
}

function killGroup(child, signal) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, signal); } catch { /* gone */ }
}

async function stopChild(child, graceMs = 3000) {
  if (!child) return;
  const exited = child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((r) => child.once('exit', r));
  killGroup(child, 'SIGTERM');
  const done = await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)]);
  if (!done) {
    killGroup(child, 'SIGKILL');
    await Promise.race([exited, sleep(graceMs)]);
  }
  // The program and WebKit's helper processes share the group: make sure they go too.
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
  liveGroups.delete(child.pid);
}

// Processes below `rootPid`, found through /proc/PID/task/TID/children.
export function descendants(rootPid) {
  const found = [];
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const text = readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim();
        if (!text) continue;
        for (const child of text.split(/\s+/).map(Number)) {
          let exe = null;
          try { exe = readlinkSync(`/proc/${child}/exe`); } catch { /* gone or hidden */ }
          found.push({ pid: child, exe });
          queue.push(child);
        }
      }
    } catch { /* gone */ }
  }
  return found;
}

async function http(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = { value: text }; }
  if (!res.ok) {
    const v = json.value || {};
    const err = new Error(`WebDriver ${method} ${path}: ${v.error || res.status}: ${v.message || text}`);
    err.webdriverError = v.error;
    throw err;
  }
  return json.value;
}

class App {
  constructor(dirs, driver, driverUrl, output) {
    Object.assign(this, {
      dir: dirs.dir,
      home: dirs.home,
      dataHome: dirs.dataHome,
      configHome: dirs.configHome,
      downloadDir: join(dirs.home, 'Downloads'),
      dbPath: join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data', 'church.sqlite'),
    });
    this.driver = driver;
    this.driverUrl = driverUrl;
    this.output = output;
    this.sessionId = null;
    this.closed = false;
    this.ownsDir = true;
  }

  log() { return this.output.text; }

  processes() { return descendants(this.driver.pid); }

  request(method, path, body) {
    if (!this.sessionId) throw new Error('no WebDriver session');
    return http(this.driverUrl, method, `/session/${this.sessionId}${path}`, body);
  }

  execute(body, ...args) { return this.request('POST', '/execute/sync', { script: body, args }); }
  executeAsync(body, ...args) { return this.request('POST', '/execute/async', { script: body, args }); }

  async invokeSettled(cmd, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.invoke.postMessage({ cmd: arguments[0], args: arguments[1] })
         .then((value) => done({ ok: true, value: value === undefined ? null : value }),
               (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
      cmd, args);
  }

  async invoke(cmd, args = {}) {
    const r = await this.invokeSettled(cmd, args);
    if (!r.ok) {
      const err = new Error(r.error);
      err.command = cmd;
      throw err;
    }
    return r.value;
  }

  async find(css) {
    const el = await this.request('POST', '/element', { using: 'css selector', value: css });
    return { [ELEMENT]: el[ELEMENT], css };
  }

  async findAll(css) {
    const els = await this.request('POST', '/elements', { using: 'css selector', value: css });
    return els.map((e) => ({ [ELEMENT]: e[ELEMENT], css }));
  }

  async waitFor(css, { timeout = 10000 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const els = await this.findAll(css);
      if (els.length) return els[0];
      if (Date.now() > end) throw new Error(`waitFor: no element matches ${css} after ${timeout} ms`);
      await sleep(50);
    }
  }

  // A script that runs while the page is being replaced gets no answer
  // ("no such frame" before the unload): that counts as not yet.
  async waitUntil(body, { timeout = 10000, interval = 50 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await this.execute(body).catch((error) => {
        if (/no such frame|before the unload event/.test(String(error?.message))) return false;
        throw error;
      });
      if (v) return v;
      if (Date.now() > end) throw new Error(`waitUntil: still false after ${timeout} ms: ${body}`);
      await sleep(interval);
    }
  }

  async el(target) { return typeof target === 'string' ? this.find(target) : target; }
  async elPath(target, suffix) { return `/element/${(await this.el(target))[ELEMENT]}${suffix}`; }

  // Finds the element and acts on it. A target given by selector is found
  // again when the action meets an element that a redraw has just replaced or
  // not yet made usable; after a few seconds the last error stands.
  async act(target, suffix, body) {
    const end = Date.now() + ACT_RETRY_MS;
    for (;;) {
      try {
        return await this.request('POST', await this.elPath(target, suffix), body);
      } catch (e) {
        if (typeof target !== 'string' || !TRANSIENT.has(e.webdriverError)) throw e;
        if (Date.now() > end) {
          e.message += ` (still so after ${ACT_RETRY_MS} ms of finding ${target} again)`;
          throw e;
        }
        await sleep(50);
      }
    }
  }

  async click(target) { await this.act(target, '/click', {}); }
  async clear(target) { await this.act(target, '/clear', {}); }
  async type(target, text) { await this.act(target, '/value', { text: String(text) }); }
  async setFile(target, path) { await this.type(target, resolve(path)); }
  async text(target) { return this.request('GET', await this.elPath(target, '/text')); }
  async value(target) { return this.property(target, 'value'); }
  async attribute(target, name) { return this.request('GET', await this.elPath(target, `/attribute/${name}`)); }
  async property(target, name) { return this.request('GET', await this.elPath(target, `/property/${name}`)); }
  async displayed(target) { return this.request('GET', await this.elPath(target, '/displayed')); }

  url() { return this.request('GET', '/url'); }
  title() { return this.request('GET', '/title'); }
  async reload() {
    await this.request('POST', '/refresh', {});
    await this.waitForPage();
  }

  alertText() { return this.request('GET', '/alert/text'); }
  acceptAlert() { return this.request('POST', '/alert/accept', {}); }
  dismissAlert() { return this.request('POST', '/alert/dismiss', {}); }
  sendAlertText(text) { return this.request('POST', '/alert/text', { text }); }

  // The window paints only when something on the page changes, and the
  // driver's screenshot waits for the next paint: the page is kept painting
  // (an invisible outline switched on and off every frame) until the shot is
  // taken. Without a page to run that (an open alert) the shot is tried with a
  // time limit instead of waiting for ever.
  async screenshot(name) {
    let kept = true;
    try {
      await this.execute(`window.__sfShotPaint = true;
        const root = document.documentElement;
        let on = false;
        const tick = () => {
          if (!window.__sfShotPaint) { root.style.removeProperty('outline'); return; }
          on = !on;
          root.style.outline = on ? '1px solid transparent' : '';
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);`);
    } catch { kept = false; }
    let png;
    try {
      png = await Promise.race([
        this.request('GET', '/screenshot'),
        new Promise((_, reject) => setTimeout(() => reject(new Error(`screenshot ${name}: no paint within 20 s`)), 20000).unref()),
      ]);
    } finally {
      if (kept) await this.execute('window.__sfShotPaint = false;').catch(() => {});
    }
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const path = join(SCREENSHOT_DIR, `${name}.png`);
    writeFileSync(path, Buffer.from(png, 'base64'));
    return path;
  }

  downloads() {
    return existsSync(this.downloadDir) ? readdirSync(this.downloadDir).sort() : [];
  }

  async waitForDownload(match, { timeout = 10000 } = {}) {
    const test = typeof match === 'function' ? match
      : match instanceof RegExp ? (n) => match.test(n) : (n) => n === match;
    const end = Date.now() + timeout;
    let last = -1;
    for (;;) {
      // WebKit makes the file under its final name (empty at first) and writes
      // into it while the download runs, keeping it open until it is done;
      // some versions write into a ".wkdownload" name and rename it at the end.
      const name = this.downloads().find((n) => test(n) && !n.endsWith('.wkdownload'));
      if (name) {
        const path = join(this.downloadDir, name);
        const size = statSync(path).size;
        if (size === last && !this.holdsOpen(path)) return path;
        last = size;
      }
      if (Date.now() > end) throw new Error(`waitForDownload: nothing matching ${match} in ${this.downloadDir}`);
      await sleep(100);
    }
  }

  // Whether a process of the program (e.g. WebKit's network process writing a
  // download) has the file open.
  holdsOpen(file) {
    let path;
    try { path = realpathSync(file); } catch { return false; }
    for (const { pid } of this.processes()) {
      let fds;
      try { fds = readdirSync(`/proc/${pid}/fd`); } catch { continue; }
      for (const fd of fds) {
        try { if (readlinkSync(`/proc/${pid}/fd/${fd}`) === path) return true; } catch { /* closed meanwhile */ }
      }
    }
    return false;
  }

  async waitForPage({ timeout = 20000 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        const state = await this.execute('return [document.readyState, location.href];');
        if (state[0] === 'complete' && state[1].startsWith('app://localhost/')) return;
      } catch { /* still loading */ }
      if (Date.now() > end) throw new Error(`the page did not load within ${timeout} ms\n${this.log()}`);
      await sleep(50);
    }
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    if (this.sessionId) {
      try {
        await Promise.race([http(this.driverUrl, 'DELETE', `/session/${this.sessionId}`), sleep(10000)]);
      } catch { /* the driver or program is gone already */ }
      this.sessionId = null;
    }
    await stopChild(this.driver);
    if (this.ownsDir) {
      if (process.env.SF_E2E_KEEP) console.log(`kept ${this.dir}`);
      else rmSync(this.dir, { recursive: true, force: true });
    }
  }
}

export async function startApp(opts = {}) {
  const dirs = freshDirs();
  if (opts.dataHome) dirs.dataHome = resolve(opts.dataHome);
  if (opts.configHome) dirs.configHome = resolve(opts.configHome);
  const env = testEnv(dirs, opts.env);
  const port = await freePort();
  const output = tail();
  const driver = spawn(DRIVER, [`--port=${port}`, '--host=local'], {
    env, detached: true, stdio: ['ignore', 'pipe', 'pipe'],
  });
  liveGroups.add(driver.pid);
  driver.stdout.on('data', output.add);
  driver.stderr.on('data', output.add);
  const spawnFailed = new Promise((_, rej) => driver.once('error', rej));
  const driverUrl = `http://127.0.0.1:${port}`;
  const app = new App(dirs, driver, driverUrl, output);

  try {
    const end = Date.now() + 15000;
    for (;;) {
      const ready = await Promise.race([
        http(driverUrl, 'GET', '/status').then((v) => v.ready).catch(() => false),
        spawnFailed,
      ]);
      if (ready) break;
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output.text}`);
      if (Date.now() > end) throw new Error(`WebKitWebDriver did not start: ${output.text}`);
      await sleep(50);
    }
    const session = await http(driverUrl, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: DESKTOP_BIN, args: ['--automation'] },
          timeouts: { script: 30000, pageLoad: 30000, implicit: 0 },
        },
      },
    });
    app.sessionId = session.sessionId;
    await app.waitForPage();
    return app;
  } catch (e) {
    await app.close();
    e.message += `\n--- driver and program output ---\n${output.text}`;
    throw e;
  }
}

export async function withApp(opts, fn) {
  if (typeof opts === 'function') [opts, fn] = [{}, opts];
  const app = await startApp(opts);
  try {
    return await fn(app);
  } catch (e) {
    try { await app.screenshot(`failure-${Date.now()}`); } catch { /* no window */ }
    e.message += `\n--- driver and program output ---\n${app.log()}`;
    throw e;
  } finally {
    await app.close();
  }
}

// Starts the program directly (no driver). Returns { child, dirs, stdout(), stderr(),
// processes(), exited (a promise of { code, signal }), stop() }.
export function spawnDesktop({ env = {}, args = [], dirs } = {}) {
  const d = dirs || freshDirs();
  const child = spawn(DESKTOP_BIN, args, { env: testEnv(d, env), detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  liveGroups.add(child.pid);
  const out = tail();
  const err = tail();
  child.stdout.on('data', out.add);
  child.stderr.on('data', err.add);
  const exited = new Promise((res, rej) => {
    child.once('error', (e) => { liveGroups.delete(child.pid); rej(e); });
    child.once('close', (code, signal) => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
      liveGroups.delete(child.pid);
      res({ code, signal });
    });
  });
  return {
    child,
    dirs: d,
    exited,
    stdout: () => out.text,
    stderr: () => err.text,
    processes: () => descendants(child.pid),
    async stop() {
      killGroup(child, 'SIGKILL');
      await exited.catch(() => {});
      if (!dirs) rmSync(d.dir, { recursive: true, force: true });
    },
  };
}

export async function runDesktopDirect({ env = {}, args = [], timeoutMs = 20000, dirs } = {}) {
  const run = spawnDesktop({ env, args, dirs });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    killGroup(run.child, 'SIGKILL');
  }, timeoutMs);
  try {
    const { code, signal } = await run.exited;
    return { code, signal, stdout: run.stdout(), stderr: run.stderr(), timedOut };
  } finally {
    clearTimeout(timer);
    if (!dirs) rmSync(run.dirs.dir, { recursive: true, force: true });
  }
}
