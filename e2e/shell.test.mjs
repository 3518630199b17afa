// The desktop window itself: the page and its policy, the invoke bridge, the
// ledger file, navigation limits, downloads and file inputs, and a failing
// start-up. Run under a virtual X server: xvfb-run -a node --test e2e/shell.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { freshDirs, pollUntil, runDesktopDirect, spawnDesktop, startApp, withApp } from './harness.mjs';

const PRODUCT = 'ShepherdFolio Desktop';
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; frame-src 'none'; frame-ancestors 'none'";

function sql(dbPath, query) {
  return execFileSync('sqlite3', ['-readonly', dbPath, query], { encoding: 'utf8' }).trim();
}

// A local HTTP server that counts the requests reaching it.
async function countingServer() {
  let hits = 0;
  const server = createServer((req, res) => {
    hits += 1;
    res.end('<p id="escaped">outside</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    hits: () => hits,
    close: () => new Promise((r) => server.close(r)),
  };
}

test('the page is served from app://localhost with its security policy', async () => {
  await withApp(async (app) => {
    assert.equal(await app.url(), 'app://localhost/index.html');
    assert.equal(await app.title(), 'ShepherdFolio Desktop');

    const responses = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
      const head = async (path) => {
        const r = await fetch(path);
        const body = await r.text();
        return { path, status: r.status, type: r.headers.get('content-type'),
                 csp: r.headers.get('content-security-policy'),
                 nosniff: r.headers.get('x-content-type-options'), length: body.length };
      };
      Promise.all(['/', '/index.html', script, style, '/assets/missing.js', '/etc/passwd'].map(head))
        .then(done, (e) => done('err:' + e.message));`);
    assert.ok(Array.isArray(responses), String(responses));
    const [root, index, script, style, missing, outside] = responses;
    for (const r of responses) {
      assert.equal(r.csp, CSP, r.path);
      assert.equal(r.nosniff, 'nosniff', r.path);
    }
    assert.equal(root.status, 200);
    assert.equal(index.status, 200);
    assert.equal(index.type, 'text/html; charset=utf-8');
    assert.match(script.path, /^\/assets\/.+\.js$/);
    assert.equal(script.status, 200);
    assert.equal(script.type, 'text/javascript; charset=utf-8');
    assert.ok(script.length > 0);
    assert.equal(style.status, 200);
    assert.equal(style.type, 'text/css; charset=utf-8');
    assert.equal(missing.status, 404);
    assert.equal(outside.status, 404);

    // The policy is enforced: no eval, no inline script, no frames.
    const enforced = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      let frame = null;
      let evalError = null;
      let fnError = null;
      // Done once both the inline script and the frame have been refused.
      const finish = () => {
        if (!frame || !violations.some((d) => d.startsWith('script-src'))
            || !violations.some((d) => d.startsWith('frame-src'))) return;
        let framed = false;
        try { framed = !!(frame.contentDocument && frame.contentDocument.getElementById('app')); } catch { framed = false; }
        done({ evalError, fnError, inlineRan: window.__inlineRan, framed, violations });
      };
      document.addEventListener('securitypolicyviolation', (e) => { violations.push(e.violatedDirective); finish(); });
      try { eval('1 + 1'); } catch (e) { evalError = e.name; }
      try { new Function('return 1')(); } catch (e) { fnError = e.name; }
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      const f = document.createElement('iframe');
      f.src = '/index.html';
      document.body.appendChild(f);
      frame = f;
      finish();`);
    assert.equal(enforced.evalError, 'EvalError');
    assert.equal(enforced.fnError, 'EvalError');
    assert.equal(enforced.inlineRan, false);
    assert.equal(enforced.framed, false);
    assert.ok(enforced.violations.some((d) => d.startsWith('script-src')), JSON.stringify(enforced.violations));
    assert.ok(enforced.violations.some((d) => d.startsWith('frame-src')), JSON.stringify(enforced.violations));
  });
});

test('commands round trip through the bridge and the ledger file is created and migrated', async () => {
  let dataHome;
  const keep = freshDirs();
  try {
    await withApp({ dataHome: keep.dataHome }, async (app) => {
      dataHome = app.dataHome;
      const boot = await app.invoke('get_bootstrap_state');
      assert.equal(boot.db_path, app.dbPath);
      assert.ok(boot.db_path.startsWith(keep.dataHome + '/org.shepherdfolio.desktop/data/'));
      assert.equal(boot.church_configured, false);
      assert.equal(boot.session_unlocked, false);
      assert.ok(existsSync(app.dbPath));

      // Rejections come back as the message, unchanged.
      await assert.rejects(app.invoke('Get_Bootstrap_State'), { message: 'Command Get_Bootstrap_State not found' });
      const bad = await app.invokeSettled('list_contributions', { limit: '100' });
      assert.equal(bad.ok, false);
      assert.match(bad.error, /^invalid args `limit` for command `list_contributions`: /);
      await assert.rejects(app.invoke('unlock_session', { adminPin: '123456' }));
      const malformed = await app.executeAsync(`
        const done = arguments[arguments.length - 1];
        const h = window.webkit.messageHandlers.invoke;
        Promise.all(['text', { args: {} }, { cmd: 7 }].map((m) => h.postMessage(m).then(
          () => 'resolved', (e) => e.message))).then(done);`);
      assert.deepEqual(malformed, [
        'invoke expects an object {cmd, args}.',
        'invoke expects a command name in cmd.',
        'invoke expects a command name in cmd.',
      ]);

      // setup_church answers from a worker; calls sent meanwhile still get one reply each.
      const replies = await app.executeAsync(`
        const done = arguments[arguments.length - 1];
        const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args })
          .then((v) => ({ ok: true, v: v === undefined ? 'undefined' : v }), (e) => ({ ok: false, e: e.message }));
        Promise.all([
          call('setup_church', { name: '  Grace Chapel ', adminPin: '246810' }),
          call('list_funds', {}),
          call('get_bootstrap_state'),
          call('nope', {}),
        ]).then(done);`);
      assert.deepEqual(replies[0], { ok: true, v: null });
      assert.equal(replies[1].ok, true);
      assert.deepEqual(replies[1].v.map((f) => f.id).sort(), ['fund_missions', 'fund_offering', 'fund_tithe']);
      assert.equal(replies[2].ok, true);
      assert.deepEqual(replies[3], { ok: false, e: 'Command nope not found' });

      const after = await app.invoke('get_bootstrap_state');
      assert.equal(after.church_configured, true);
      assert.equal(after.church_name, 'Grace Chapel');
      assert.equal(after.session_unlocked, true);

      // A record goes in and comes back out with its value intact.
      const member = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Ng <b>' });
      const id = await app.invoke('record_contribution', {
        memberId: member.id, fundId: 'fund_tithe', amountCents: 12345, giftDate: '2025-06-30', method: 'cash',
      });
      assert.match(id, /^[0-9a-f-]{36}$/);
      const list = await app.invoke('list_contributions', { limit: 100 });
      assert.equal(list.length, 1);
      assert.equal(list[0].amount_cents, 12345);

      // The page keeps nothing of its own on disk: no web cache or storage.
      assert.equal(existsSync(join(app.dir, 'cache', 'shepherdfolio-desktop')), false);
      assert.equal(existsSync(join(app.home, '.cache', 'shepherdfolio-desktop')), false);
    });
    assert.deepEqual(filesUnder(keep.dataHome), ['org.shepherdfolio.desktop/data/church.sqlite']);

    const db = join(dataHome, 'org.shepherdfolio.desktop', 'data', 'church.sqlite');
    assert.equal(sql(db, 'SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY version);'), '1,2');
    assert.equal(sql(db, "SELECT name FROM church_profile;"), 'Grace Chapel');
    assert.equal(sql(db, 'SELECT count(*) FROM funds;'), '3');

    // A second start finds the ledger and begins locked.
    await withApp({ dataHome: keep.dataHome }, async (app) => {
      const boot = await app.invoke('get_bootstrap_state');
      assert.equal(boot.church_configured, true);
      assert.equal(boot.session_unlocked, false);
      assert.equal((await app.invoke('list_contributions', { limit: 100 })).length, 1);
    });
  } finally {
    rmSync(keep.dir, { recursive: true, force: true });
  }
});

test('navigation away from the page and new windows are refused', async () => {
  const server = await countingServer();
  try {
    await withApp(async (app) => {
      const handles = await app.request('GET', '/window/handles');
      // The program reports each navigation it refuses on standard error.
      // WebKit itself refuses some (file: and data: from this page) before
      // the program is asked; a probe navigation after each target, which
      // the program refuses and reports, shows that the target was dealt with.
      let probes = 0;
      const refused = (url) => pollUntil(() => app.log().includes(`navigation refused: ${url}\n`),
        `no refusal of ${url}\n${app.log()}`);
      const probe = async () => {
        const url = `${server.url}?probe=${++probes}`;
        await app.execute('location.href = arguments[0];', url);
        await refused(url);
      };
      for (const target of [server.url, 'file:///etc/hostname', 'data:text/html,<p id=escaped>x</p>']) {
        await app.execute('location.href = arguments[0];', target);
        if (target === server.url) await refused(target);
        await probe();
        assert.equal(await app.url(), 'app://localhost/index.html', target);
      }
      // A link, a form and window.open aimed outside.
      await app.execute(`
        const a = document.createElement('a');
        a.href = arguments[0]; a.target = '_blank'; a.id = 'out-link'; a.textContent = 'out';
        document.body.appendChild(a);
        const f = document.createElement('form');
        f.action = arguments[0]; f.method = 'post'; f.id = 'out-form';
        document.body.appendChild(f);`, server.url);
      const refusals = () => (app.log().match(/navigation refused: /g) || []).length;
      const before = refusals();
      await app.click('#out-link');
      const opened = await app.execute('return window.open(arguments[0]) === null;', server.url);
      // The form's refusal comes after the link's and window.open's requests were decided.
      await app.execute('document.getElementById("out-form").submit();');
      await pollUntil(() => refusals() > before, `no refusal of the form\n${app.log()}`);
      assert.equal(opened, true);
      assert.equal(await app.url(), 'app://localhost/index.html');
      assert.deepEqual(await app.request('GET', '/window/handles'), handles);
      assert.equal(server.hits(), 0, 'a request left the page');
      assert.equal((await app.findAll('#escaped')).length, 0);

      // The page can still call commands; about:blank may load but cannot.
      assert.equal((await app.invoke('get_bootstrap_state')).church_configured, false);
      await app.execute('location.href = "about:blank";');
      await app.waitUntil('return location.href === "about:blank";');
      const r = await app.invokeSettled('get_bootstrap_state');
      assert.deepEqual(r, { ok: false, error: "Calls are accepted only from the application's page." });
    });
  } finally {
    await server.close();
  }
});

test('a Blob link with a file name is saved to the download folder; file inputs read chosen files', async () => {
  await withApp(async (app) => {
    const save = (name, text) => app.execute(`
      const blob = new Blob([arguments[1]], { type: 'application/json' });
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = arguments[0];
      document.body.appendChild(a);
      a.click();
      a.remove();`, name, text);
    const name = 'shepherdfolio-desktop-backup-2025-06-30.json';
    await save(name, '{"format":"one"}');
    const first = await app.waitForDownload(name);
    assert.equal(readFileSync(first, 'utf8'), '{"format":"one"}');
    await save(name, '{"format":"two"}');
    const second = await app.waitForDownload('shepherdfolio-desktop-backup-2025-06-30 (2).json');
    assert.equal(readFileSync(second, 'utf8'), '{"format":"two"}');
    assert.equal(readFileSync(first, 'utf8'), '{"format":"one"}', 'the first file was overwritten');
    assert.equal(await app.url(), 'app://localhost/index.html');

    const file = join(app.dir, 'chosen.json');
    writeFileSync(file, '{"chosen":"ü"}');
    await app.execute(`
      const input = document.createElement('input');
      input.type = 'file'; input.id = 'probe-file'; input.accept = '.json,application/json';
      input.addEventListener('change', async () => { window.__chosen = await input.files[0].text(); });
      document.body.appendChild(input);`);
    await app.setFile('#probe-file', file);
    assert.equal(await app.waitUntil('return window.__chosen;'), '{"chosen":"ü"}');
  });
});

test('the page is loaded again when its web process dies', async () => {
  // WebDriver ends its session when the page crashes, so the program runs on its own here.
  const run = spawnDesktop();
  try {
    const webProcesses = () => run.processes().filter((p) => p.exe && p.exe.endsWith('/WebKitWebProcess'));
    const first = await pollUntil(() => webProcesses()[0], 'no web process started');
    await pollUntil(() => existsSync(join(run.dirs.dataHome, 'org.shepherdfolio.desktop', 'data', 'church.sqlite')),
      'the ledger was not opened');
    // The page has been laid out: its web process has mapped a font file
    // (it maps none before it has text to show).
    await pollUntil(() => mapsFont(first.pid), 'the page was not drawn');
    process.kill(first.pid, 'SIGKILL');
    await pollUntil(() => webProcesses().find((p) => p.pid !== first.pid), `no new web process for the page\n${run.stderr()}`);
    assert.match(run.stderr(), /the page's process ended \(crash\); loading the page again/);
    assert.equal(run.child.exitCode, null, 'the program ended');
  } finally {
    await run.stop();
  }
});


test('a page process that ends every time is not started again for ever', async () => {
  const run = spawnDesktop();
  try {
    const killed = new Set();
    const webProcesses = () => run.processes().filter((p) => p.exe && p.exe.endsWith('/WebKitWebProcess') && !killed.has(p.pid));
    // Each new process for the page is killed once it has drawn the page:
    // three are replaced, the fourth is not.
    for (let i = 0; i < 4; i++) {
      const next = await pollUntil(() => webProcesses()[0], `no web process for the page (round ${i})\n${run.stderr()}`);
      await pollUntil(() => mapsFont(next.pid), `the page was not drawn (round ${i})`);
      killed.add(next.pid);
      process.kill(next.pid, 'SIGKILL');
    }
    await pollUntil(() => /not loading it again/.test(run.stderr()), `the program did not give up\n${run.stderr()}`);
    assert.equal(run.stderr().match(/loading the page again/g).length, 3, run.stderr());
    assert.match(run.stderr(), /the page's process ended \(crash\) 4 times within a minute; not loading it again/);
    assert.equal(run.child.exitCode, null, 'the program ended instead of saying why');
  } finally {
    await run.stop();
  }
});

test('a screenshot of the window is saved', async () => {
  await withApp(async (app) => {
    await app.waitFor('#app *');
    // The page is drawn (idle) and painted.
    await app.waitUntil(`return document.documentElement.dataset.idle === 'true';`);
    await app.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
    const path = await app.screenshot('shell-window');
    const png = readFileSync(path);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    // The default size (nothing saved yet in the fresh configuration folder).
    assert.equal(png.readUInt32BE(16), 1200, 'window width');
    assert.equal(png.readUInt32BE(20), 820, 'window height');
  });
});

test('the window opens at the size and place it had when it was last closed', async () => {
  const config = freshDirs();
  try {
    const file = join(config.configHome, 'org.shepherdfolio.desktop', 'window.ini');
    await withApp({ configHome: config.configHome }, async (app) => {
      assert.deepEqual(await app.request('GET', '/window/rect'), { x: 0, y: 0, width: 1200, height: 820 });
      await app.request('POST', '/window/rect', { x: 30, y: 40, width: 1000, height: 700 });
      await app.waitUntil('return window.innerWidth === 1000 && window.innerHeight === 700;');
    });
    // Saved on closing, in the user's configuration folder (not beside the ledger).
    await pollUntil(() => existsSync(file), `no ${file}`);
    const text = readFileSync(file, 'utf8');
    assert.match(text, /^\[window\]$/m);
    assert.match(text, /^width=1000$/m);
    assert.match(text, /^height=700$/m);
    assert.match(text, /^x=30$/m);
    assert.match(text, /^y=40$/m);
    assert.match(text, /^maximized=false$/m);
    await withApp({ configHome: config.configHome }, async (app) => {
      assert.deepEqual(await app.request('GET', '/window/rect'), { x: 30, y: 40, width: 1000, height: 700 });
      assert.deepEqual(await app.execute('return [window.innerWidth, window.innerHeight];'), [1000, 700]);
    });
  } finally {
    rmSync(config.dir, { recursive: true, force: true });
  }
});

test('a failing start-up exits non-zero with its message on standard error', async () => {
  const dirs = freshDirs();
  try {
    // The data directory cannot be made: a regular file stands in its place.
    mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop'), { recursive: true });
    writeFileSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), 'not a directory');
    const r = await runDesktopDirect({ dirs, args: ['--automation'] });
    assert.equal(r.timedOut, false, r.stderr);
    assert.notEqual(r.code, 0);
    assert.match(r.stderr, /Failed to setup app: error encountered during setup hook: .*(File exists|Not a directory)/);

    // A file that is not a database.
    rmSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'));
    mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'));
    writeFileSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data', 'church.sqlite'), 'x'.repeat(4096));
    const r2 = await runDesktopDirect({ dirs, args: ['--automation'] });
    assert.notEqual(r2.code, 0);
    assert.match(r2.stderr, /Failed to setup app: error encountered during setup hook: .*file is not a database/);

    // Without a display the program says so and stops.
    const r3 = await runDesktopDirect({ dirs, env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
    assert.notEqual(r3.code, 0);
    assert.match(r3.stderr, /error while running ShepherdFolio Desktop/);

    // Unknown switches are refused.
    const r4 = await runDesktopDirect({ dirs, args: ['--devtools'] });
    assert.equal(r4.code, 2);
    assert.match(r4.stderr, /There is no option --devtools; see shepherdfolio-desktop --help\./);
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
});

test('a failing start-up in the real window shows an error dialog', async (t) => {
  if (!hasCommand('xwininfo') || !hasCommand('xprop')) {
    t.skip('xwininfo/xprop (x11-utils) are needed to see the dialog');
    return;
  }
  const dirs = freshDirs();
  try {
    mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop'), { recursive: true });
    writeFileSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), 'not a directory');
    // The dialog waits for the user: look for it on the X server while the
    // program runs, then let the time-out end the program.
    const running = runDesktopDirect({ dirs, timeoutMs: 8000 });
    const dialog = await pollUntil(() => findDialog(PRODUCT), 'no error dialog appeared', { timeout: 7000, interval: 200 })
      .catch(() => null);
    const r = await running;
    assert.equal(r.timedOut, true, `exited without waiting for the dialog: ${r.code} ${r.stderr}`);
    assert.match(r.stderr, /Failed to setup app: error encountered during setup hook: /);
    assert.ok(dialog, 'no error dialog appeared');
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
});

function filesUnder(dir, prefix = '') {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) out.push(...filesUnder(join(dir, e.name), `${prefix}${e.name}/`));
    else out.push(prefix + e.name);
  }
  return out.sort();
}

function hasCommand(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Whether the process has a font file mapped.
function mapsFont(pid) {
  try {
    return readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').some((l) => /\/fonts\/\S+\.(ttf|otf|ttc|pfb)$/i.test(l));
  } catch { return false; }
}

// The id of a mapped dialog window with this title, if there is one.
function findDialog(title) {
  let tree = '';
  try {
    tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch { return null; }
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)"/);
    if (!m || m[2] !== title) continue;
    let props = '';
    try {
      props = execFileSync('xprop', ['-id', m[1], '_NET_WM_WINDOW_TYPE'],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch { continue; }
    if (props.includes('_NET_WM_WINDOW_TYPE_DIALOG')) return m[1];
  }
  return null;
}

// startApp is exported for tests that need several windows; make sure two can run at once.
test('two windows run side by side on separate ledgers', async () => {
  const [a, b] = await Promise.all([startApp(), startApp()]);
  try {
    const [sa, sb] = await Promise.all([a.invoke('get_bootstrap_state'), b.invoke('get_bootstrap_state')]);
    assert.notEqual(sa.db_path, sb.db_path);
  } finally {
    await Promise.all([a.close(), b.close()]);
  }
});
