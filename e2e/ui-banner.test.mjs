// The built page opened outside the desktop program (headless Chromium, no
// bridge) shows the "Desktop backend unavailable" banner with the reason.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => spawnSync('test', ['-x', p]).status === 0);
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; frame-src 'none'";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

function serve(dir) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = url.pathname === '/' ? '/index.html' : url.pathname;
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir)) { res.writeHead(403).end(); return; }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function runChromium(args, timeoutMs = 60_000) {
  return new Promise((resolve, reject) => {
    const child = spawn(chromium, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('chromium timed out\n' + err)); }, timeoutMs);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, out, err }); });
  });
}

test('without the bridge the page shows the backend banner', { skip: !chromium && 'chromium is not installed' }, async (t) => {
  const work = await mkdtemp(path.join(tmpdir(), 'sf-banner-'));
  t.after(() => rm(work, { recursive: true, force: true }));
  const dist = path.join(work, 'dist');
  const built = spawnSync(process.execPath, [path.join(root, 'ui', 'build.mjs'), dist], { encoding: 'utf8' });
  assert.equal(built.status, 0, built.stderr);

  const server = await serve(dist);
  t.after(() => server.close());
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const common = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage', '--disable-domain-reliability', '--disable-client-side-phishing-detection',
    '--disable-default-apps', '--no-default-browser-check', '--disable-features=Translate,OptimizationHints,MediaRouter',
    // Names resolve to nothing: the browser reaches no host but the test's own server.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    `--user-data-dir=${path.join(work, 'profile')}`, '--virtual-time-budget=5000',
  ];

  const dump = await runChromium([...common, '--dump-dom', url]);
  assert.equal(dump.code, 0, dump.err);
  const dom = dump.out;
  const banner = dom.match(/<p class="banner warn" role="alert">([^<]*)<\/p>/);
  assert.ok(banner, 'banner present in:\n' + dom);
  const text = banner[1];
  assert.match(text, /^Desktop backend unavailable/);
  assert.match(text, /inside the ShepherdFolio Desktop application, not in a plain web browser: /);
  assert.match(text, /: The desktop bridge is unavailable \(window\.webkit\.messageHandlers\.invoke is missing\)\.$/);
  // Nothing else is drawn: no set-up form, no tabs.
  assert.doesNotMatch(dom, /setup-form|class="tabs"/);

  const shots = process.env.SF_SCREENSHOT_DIR || path.join(root, 'build', 'screenshots');
  await mkdir(shots, { recursive: true });
  const shot = await runChromium([...common, '--window-size=960,640', `--screenshot=${path.join(shots, 'banner-no-backend.png')}`, url]);
  assert.equal(shot.code, 0, shot.err);
});
