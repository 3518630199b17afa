// Window benchmark: how fast the real window starts and how much the page's
// bridge adds to a command, each figure beside its floor measured in the same
// run (the same work through `shepherdfolio rpc`, without a window).
//
//   xvfb-run -a node e2e/bench-shell.mjs [--runs N] [--calls N] [--gifts N]
//                                        [--window-gifts N] [--actions N] [--window-only]
//                                        [--backup-gifts N,N,...] [--backups-only]
//
// 1. Start: process start (from /proc, 10 ms ticks) to the page's start
//    (navigation) and to its first contentful paint. The page draws nothing
//    before get_bootstrap_state has answered, so the paint is an upper bound
//    of "process start to first answered get_bootstrap_state", the page start
//    a lower one. Under --automation the window is made and the page loaded
//    at start, as in a user's start, and handed to the driver when it asks
//    for a window. First launches make a new
//    ledger (migrations); later launches open an existing one. Floor: the rpc
//    program from spawn to its get_bootstrap_state answer on the same kind of
//    ledger.
// 2. Round trip: list_contributions with limit 100 on a large ledger, timed
//    inside the page (postMessage to resolved promise) and through rpc (request
//    line written to reply line read), in batches of ten calls.
// 3. The window on the large ledger (1M gifts by default, --window-gifts N),
//    made with a church profile and the PIN so that it opens to the main
//    screen and can be unlocked. Each figure is a median of --actions runs
//    (default 3), from the user's action to the next frame painted after the
//    page shows its result and is idle (timed in the page; requestAnimationFrame
//    gives the frames): launch to a usable Giving tab (process start to the
//    page's own "idle" mark with the tab drawn, its first rows painted
//    before it; the moment the driver's polling saw it is printed too),
//    opening each tab, a member finder keystroke to its results (a key the
//    driver types, timed from its key event in the page), a
//    correction, a void and a saved gift. Beside each: its headless floor,
//    the commands the page sent for it (recorded in the page) replayed one
//    after the other through `shepherdfolio rpc` on a copy of the same ledger
//    (for the launch: the rpc program from spawn to the answers of the
//    Giving tab's commands); and the longest gap between two frames during
//    the action (a requestAnimationFrame heartbeat), which shows a page that
//    stops drawing.
//
// 4. Backups (--backup-gifts 10000,100000,1000000; 0 to leave out): at each
//    size, the export (median of three) and the restore (replacing, once)
//    through the window's file commands, timed in the page from the call to
//    its answer, beside the same work by the command line (`shepherdfolio
//    export` and `restore`) on a copy of the same ledger; each timed run
//    starts once the disk has taken the writes before it (sync). Peak
//    memory: the sum of the resident sizes of all the program's processes
//    (the desktop program and WebKit's; the command line alone for the
//    floor; proportional set sizes, so that pages
//    the processes share count once), sampled every 20 ms. Longest frame:
//    animation frames are not paced under Xvfb (WebKit runs them about once
//    a second there), so the figure is the slowest answer of the window's
//    main loop, which paints the window, to a progress call asked every 50 ms
//    while the restore runs: the longest the window could not repaint.
//
// The large ledger is the biggest ledger-g1-*.sqlite that ledger_bench left in
// $SF_BENCH_DIR (default build/bench-data); when there is none, one of --gifts
// (default 100000) is generated with build/bench/ledger_bench --generate. The
// window's ledger is window-ledger-<N>.sqlite there, generated once.
// Environment: SF_DESKTOP_BIN, SF_RPC_BIN as in harness.mjs; SF_LEDGER_BENCH_BIN.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { DESKTOP_BIN, REPO, RPC_BIN, descendants, freshDirs, sleep, startApp } from './harness.mjs';
import { PIN, chooseMember, unlock } from './ui-support.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const RUNS = opt('--runs', 5);
const CALLS = opt('--calls', 200);
const GIFTS = opt('--gifts', 100000);
const WINDOW_GIFTS = opt('--window-gifts', 1000000);
const ACTIONS = opt('--actions', 3);
const BACKUP_GIFTS = (() => {
  const i = argv.indexOf('--backup-gifts');
  const text = i >= 0 ? argv[i + 1] : '10000,100000,1000000';
  return text.split(',').map(Number).filter((n) => n > 0);
})();
const BENCH_PIN = '246810';
const EXPORT_RUNS = 3;
const BENCH_DIR = resolve(process.env.SF_BENCH_DIR || join(REPO, 'build', 'bench-data'));
const LEDGER_BENCH = resolve(process.env.SF_LEDGER_BENCH_BIN || join(REPO, 'build', 'bench', 'ledger_bench'));
const DB_REL = join('org.shepherdfolio.desktop', 'data', 'church.sqlite');
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

// Epoch milliseconds at which process `pid` started (10 ms resolution).
function processStartEpoch(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]); // field 22 of stat
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const now = Date.now();
  return now - (uptime * 1000 - (startTicks * 1000) / CLK_TCK);
}

// A running `shepherdfolio rpc` with one request at a time.
function startRpc(dbPath) {
  const child = spawn(RPC_BIN, ['rpc', '--db', dbPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(l));
  let id = 0;
  return {
    child,
    call(cmd, args = {}) {
      return new Promise((res, rej) => {
        waiting.push((line) => {
          const reply = JSON.parse(line);
          if ('error' in reply) rej(new Error(`${cmd}: ${reply.error}`));
          else res(reply.result);
        });
        child.stdin.write(JSON.stringify({ id: ++id, cmd, args }) + '\n');
      });
    },
    async close() {
      child.stdin.end();
      await new Promise((r) => child.once('exit', r));
    },
  };
}

async function rpcStart(dataHome) {
  const dirs = freshDirs();
  if (dataHome) dirs.dataHome = dataHome;
  try {
    const t0 = performance.now();
    const rpc = startRpc(join(dirs.dataHome, DB_REL));
    await rpc.call('get_bootstrap_state');
    const ms = performance.now() - t0;
    await rpc.close();
    return ms;
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}

// One start of the window on `dataHome` (a new ledger when it is empty):
// milliseconds from process start to the page's start and to its first paint.
async function windowStart(dataHome) {
  const app = await startApp({ dataHome });
  try {
    const pid = app.processes().find((p) => p.exe === DESKTOP_BIN)?.pid;
    if (!pid) throw new Error('the desktop process was not found under the driver');
    const started = processStartEpoch(pid);
    const [origin, paint] = await app.waitUntil(`
      const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return p ? [performance.timeOrigin, performance.timeOrigin + p.startTime] : null;`, { timeout: 20000 });
    return { page: origin - started, paint: paint - started };
  } finally {
    await app.close();
  }
}

function largeLedger() {
  mkdirSync(BENCH_DIR, { recursive: true });
  const cached = readdirSync(BENCH_DIR)
    .map((n) => n.match(/^ledger-g\d+-(\d+)\.sqlite$/))
    .filter(Boolean)
    .sort((a, b) => Number(b[1]) - Number(a[1]));
  if (cached.length) return { path: join(BENCH_DIR, cached[0][0]), gifts: Number(cached[0][1]) };
  const path = join(BENCH_DIR, `shell-ledger-${GIFTS}.sqlite`);
  if (!existsSync(path)) {
    console.error(`generating a ledger of ${GIFTS} gifts with ${LEDGER_BENCH}`);
    execFileSync(LEDGER_BENCH, ['--generate', path, String(GIFTS)], { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return { path, gifts: GIFTS };
}

async function roundTrips(ledger) {
  const dirs = freshDirs();
  const db = join(dirs.dataHome, DB_REL);
  mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), { recursive: true });
  copyFileSync(ledger.path, db);
  const args = { limit: 100 };
  try {
    const app = await startApp({ dataHome: dirs.dataHome });
    let page;
    try {
      page = await app.executeAsync(`
        const [n, args, done] = arguments;
        const call = () => window.webkit.messageHandlers.invoke.postMessage({ cmd: 'list_contributions', args });
        (async () => {
          for (let i = 0; i < 20; i++) await call();
          // The page's clock ticks in whole milliseconds: time batches of ten.
          const times = [];
          let rows = 0;
          for (let b = 0; b < n / 10; b++) {
            const t = performance.now();
            for (let i = 0; i < 10; i++) rows = (await call()).length;
            times.push((performance.now() - t) / 10);
          }
          return { times, rows };
        })().then(done, (e) => done({ error: String(e.message || e) }));`, CALLS, args);
    } finally {
      await app.close();
    }
    if (page.error) throw new Error(`page: ${page.error}`);

    const rpc = startRpc(db);
    const rpcTimes = [];
    let rpcRows = 0;
    try {
      for (let i = 0; i < 20; i++) await rpc.call('list_contributions', args);
      for (let b = 0; b < CALLS / 10; b++) {
        const t = performance.now();
        for (let i = 0; i < 10; i++) rpcRows = (await rpc.call('list_contributions', args)).length;
        rpcTimes.push((performance.now() - t) / 10);
      }
    } finally {
      await rpc.close();
    }
    return { page: page.times, pageRows: page.rows, rpc: rpcTimes, rpcRows };
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}


// The window's large ledger: generated once with a church profile and the PIN.
function windowLedger() {
  mkdirSync(BENCH_DIR, { recursive: true });
  const path = join(BENCH_DIR, `window-ledger-${WINDOW_GIFTS}.sqlite`);
  if (!existsSync(path)) {
    console.error(`generating a ledger of ${WINDOW_GIFTS} gifts with a church profile (${LEDGER_BENCH})`);
    execFileSync(LEDGER_BENCH, ['--generate', path, String(WINDOW_GIFTS), '--church', 'Bench Chapel', '--pin', PIN],
      { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return path;
}

// A data folder holding a copy of `ledger` as the program's ledger.
function ledgerCopy(ledger) {
  const dirs = freshDirs();
  mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), { recursive: true });
  copyFileSync(ledger, join(dirs.dataHome, DB_REL));
  return dirs;
}

// Records every command the page sends for the user's actions
// (window.__benchCalls); the header's reads of the automatic backups' status,
// which run on their own clock, are left out.
const RECORD_CALLS = `const proto = Object.getPrototypeOf(window.webkit.messageHandlers.invoke);
  if (!window.__benchCalls) {
    window.__benchCalls = [];
    const post = proto.postMessage;
    proto.postMessage = function (message) {
      if (message?.cmd !== 'auto_backup_status') window.__benchCalls.push(JSON.parse(JSON.stringify(message)));
      return post.call(this, message);
    };
  }
  window.__benchCalls.length = 0;`;

// The page's part of a timing, run from the moment `t0` (a variable of the
// script): a heartbeat of frames until `ready` (an expression) holds, then
// one frame more, the one that paints the result. Calls `finish` with the
// milliseconds from t0, the longest gap between two frames meanwhile and the
// commands the page sent; or with an error after 60 s.
const untilPainted = (ready, finish) => `{
      const ready = () => document.documentElement.dataset.idle === 'true' && (${ready});
      let last = t0;
      let gap = 0;
      const beat = () => { const t = performance.now(); gap = Math.max(gap, t - last); last = t; };
      const frame = () => {
        beat();
        if (!ready()) {
          if (performance.now() - t0 > 60000) ${finish}({ error: 'not ready after 60 s: ' + ${JSON.stringify(ready)} });
          else requestAnimationFrame(frame);
          return;
        }
        requestAnimationFrame(() => {
          beat();
          ${finish}({ ms: performance.now() - t0, gap, calls: window.__benchCalls.slice() });
        });
      };
      requestAnimationFrame(frame);
    }`;

// Times one action in the page: `start` (statements) begins it, at the start
// of a frame; `ready` (an expression) is true once the page shows its result.
// Resolves with the milliseconds from the start to the frame after the one in
// which `ready` was first seen (that frame has painted the result), the
// longest gap between two frames meanwhile, and the commands the page sent.
async function measure(app, start, ready) {
  const r = await app.executeAsync(`const done = arguments[arguments.length - 1];
    ${RECORD_CALLS}
    requestAnimationFrame(() => {
      const t0 = performance.now();
      try {
        ${start}
      } catch (e) {
        done({ error: String(e.message || e) });
        return;
      }
      ${untilPainted(ready, 'done')}
    });`);
  if (r.error) throw new Error(r.error);
  return r;
}

// Times a real keystroke: the driver types `key` into `target` (the window
// gets a key event, as from the keyboard). Resolves as measure() does, from
// the key's event in the page (its timeStamp, when the page's process made
// it). A key typed through the driver is not scripted text: setting a focused
// text box's value from a script makes WebKit draw the whole window again
// (14 ms at 1200 x 820 here), which typing does not.
async function measureKey(app, target, key, ready) {
  await app.execute(`${RECORD_CALLS}
    let resolve;
    window.__benchKey = new Promise((r) => { resolve = r; });
    document.querySelector(${JSON.stringify(target)}).addEventListener('keydown', (event) => {
      const now = performance.now();
      const t0 = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
      ${untilPainted(ready, 'resolve')}
    }, { capture: true, once: true });`);
  await app.type(target, key);
  const r = await app.executeAsync('window.__benchKey.then(arguments[arguments.length - 1]);');
  if (r.error) throw new Error(r.error);
  return r;
}

// The commands replayed one after the other through rpc: milliseconds in all.
async function replay(rpc, calls) {
  const t = performance.now();
  for (const c of calls) await rpc.call(c.cmd, c.args);
  return performance.now() - t;
}

const GIVING_READY = `!!document.querySelector('#history-table tbody tr')
  && document.querySelectorAll('#give-form select[name=fund] option').length > 0`;

async function windowActions() {
  const ledger = windowLedger();
  const gifts = WINDOW_GIFTS;
  const result = { gifts, ledger, rows: [], notes: [] };
  const add = (name, goal, window, floor, gaps) => result.rows.push({ name, goal, window, floor, gaps });

  // Launch to a usable Giving tab: process start to the frame that shows it.
  const launch = [];
  const launchSeen = [];
  const launchFloor = [];
  const dirs = ledgerCopy(ledger);
  const rpcDirs = ledgerCopy(ledger);
  let app = null;
  try {
    let givingCalls = [];
    for (let i = 0; i < ACTIONS; i++) {
      if (app) await app.close();
      app = await startApp({ dataHome: dirs.dataHome });
      const pid = app.processes().find((p) => p.exe === DESKTOP_BIN)?.pid;
      if (!pid) throw new Error('the desktop process was not found under the driver');
      const started = processStartEpoch(pid);
      // Ready: idle with the tab drawn, since the page's own "idle" mark (the
      // moment it last became idle; the tab's first rows were painted before
      // it). The time the driver saw it comes later by up to a poll and a
      // round trip, and is printed beside it.
      const seen = await app.waitUntil(`if (document.documentElement.dataset.idle !== 'true' || !(${GIVING_READY})) return null;
        const idle = performance.getEntriesByName('idle').at(-1);
        return { seen: performance.timeOrigin + performance.now(), idle: idle ? performance.timeOrigin + idle.startTime : null };`,
      { timeout: 60000, interval: 10 });
      if (seen.idle === null) throw new Error('the page made no "idle" mark');
      launch.push(seen.idle - started);
      launchSeen.push(seen.seen - started);
      // The Giving tab's commands, as the page sends them when it opens the tab again.
      if (i === 0) {
        await app.execute(RECORD_CALLS);
        const opened = await measure(app, `document.getElementById('tab-giving').click();`, GIVING_READY);
        givingCalls = opened.calls;
      }
    }
    for (let i = 0; i < ACTIONS; i++) {
      const t = performance.now();
      const rpc = startRpc(join(rpcDirs.dataHome, DB_REL));
      await rpc.call('get_bootstrap_state');
      for (const c of givingCalls) await rpc.call(c.cmd, c.args);
      launchFloor.push(performance.now() - t);
      await rpc.close();
    }
    add('launch to a usable Giving tab (process start)', 1000, launch, launchFloor, null);
    result.notes.push(`launch (ms): ${launch.map(fmt).join(', ')}; as seen by the driver's polling: ${launchSeen.map(fmt).join(', ')}`);

    const rpc = startRpc(join(rpcDirs.dataHome, DB_REL));
    try {
      await rpc.call('unlock_session', { adminPin: PIN });
      await unlock(app);

      // Opening each tab.
      for (const tab of ['people', 'pledges', 'reports', 'backup', 'giving']) {
        const times = [];
        const gaps = [];
        const floor = [];
        for (let i = 0; i < ACTIONS; i++) {
          if (tab === 'giving') await app.execute(`document.getElementById('tab-people').click();`);
          await app.waitUntil(`return document.documentElement.dataset.idle === 'true';`, { timeout: 60000 });
          await app.execute(`const p = document.getElementById('panel'); if (p.firstElementChild) p.firstElementChild.setAttribute('data-bench-old', '1');`);
          const m = await measure(app, `document.getElementById('tab-${tab}').click();`,
            `!!document.getElementById('panel').firstElementChild && !document.getElementById('panel').firstElementChild.hasAttribute('data-bench-old')`);
          times.push(m.ms);
          gaps.push(m.gap);
          floor.push(await replay(rpc, m.calls));
        }
        add(`open ${tab}`, 150, times, floor, gaps);
      }

      // A keystroke in the member finder: the fourth letter of a last name,
      // typed through the driver after the first three.
      const [someone] = await rpc.call('search_members', { query: 'a', limit: 1 });
      const name = someone.last_name.toLowerCase();
      const finder = '#give-form input[data-finder=member]';
      {
        const times = [];
        const gaps = [];
        const floor = [];
        for (let i = 0; i < ACTIONS; i++) {
          await app.execute(`const box = document.querySelector(${JSON.stringify(finder)}); box.focus();
            box.value = ${JSON.stringify(name.slice(0, 3))}; box.dispatchEvent(new Event('input', { bubbles: true }));`);
          await app.waitUntil(`return document.documentElement.dataset.idle === 'true'
            && document.querySelectorAll('#give-form [role=option]').length > 0;`, { timeout: 60000 });
          await app.execute(`document.querySelector('#give-form [role=listbox]').replaceChildren();`);
          const m = await measureKey(app, finder, name[3], `document.querySelectorAll('#give-form [role=option]').length > 0`);
          times.push(m.ms);
          gaps.push(m.gap);
          floor.push(await replay(rpc, m.calls));
        }
        add('member finder: a keystroke to its results', 50, times, floor, gaps);
        result.notes.push(`member finder keystroke (ms): ${times.map(fmt).join(', ')}`);
      }

      // A correction and a void of gifts of the History's first page.
      const posted = await app.execute(`return [...document.querySelectorAll('#history-table button[data-correct]')].map((b) => b.dataset.correct);`);
      if (posted.length < 2 * ACTIONS) throw new Error('too few posted gifts on the first History page');
      for (const [what, verb] of [['correct', 'a correction'], ['void', 'a void']]) {
        const times = [];
        const gaps = [];
        const floor = [];
        for (let i = 0; i < ACTIONS; i++) {
          const id = what === 'correct' ? posted[i] : posted[ACTIONS + i];
          await app.click(`#history-table button[data-${what}="${id}"]`);
          await app.waitUntil(`return !!document.getElementById('dialog-input');`);
          await app.execute(`document.getElementById('dialog-input').value = ${JSON.stringify(what === 'correct' ? '1,234.56' : 'bench void')};`);
          const row = `document.querySelector('#history-table tr[data-gift="${id}"]')`;
          const m = await measure(app, `document.getElementById('dialog-ok').click();`,
            what === 'correct'
              ? `!document.getElementById('dialog') && ${row}.children[3].textContent === '$1234.56'`
              : `!document.getElementById('dialog') && ${row}.children[4].textContent === 'VOIDED'`);
          times.push(m.ms);
          gaps.push(m.gap);
          floor.push(await replay(rpc, m.calls));
        }
        add(`${verb} (OK to the row redrawn)`, 150, times, floor, gaps);
      }

      // Saving a gift: Save offering to the confirmation shown.
      {
        const times = [];
        const gaps = [];
        const floor = [];
        for (let i = 0; i < ACTIONS; i++) {
          await chooseMember(app, finder, name.slice(0, 4));
          await app.execute(`const f = document.getElementById('give-form'); f.elements.amount.value = '12.34';
            document.getElementById('give-confirm').textContent = '';`);
          const m = await measure(app, `document.querySelector('#give-form button[type=submit]').click();`,
            `document.getElementById('give-confirm').textContent !== ''`);
          times.push(m.ms);
          gaps.push(m.gap);
          floor.push(await replay(rpc, m.calls));
        }
        add('save a gift (Save offering to the confirmation)', 150, times, floor, gaps);
      }
    } finally {
      await rpc.close();
    }
  } finally {
    if (app) await app.close();
    rmSync(dirs.dir, { recursive: true, force: true });
    rmSync(rpcDirs.dir, { recursive: true, force: true });
  }
  return result;
}

const fmt = (ms) => ms.toFixed(ms < 10 ? 3 : 1);

const goal = (met, text) => console.log(`  ${met ? 'ok    ' : 'MISSED'}  ${text}`);
// ---- backups

// Proportional resident bytes of the processes `pids()` names, summed.
function residentBytes(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]) * 1024;
    } catch { /* gone */ }
  }
  return total;
}

// Samples the summed resident size every 20 ms until stop() is called; stop()
// returns the peak.
function peakSampler(pids) {
  let peak = 0;
  const timer = setInterval(() => { peak = Math.max(peak, residentBytes(pids())); }, 20);
  return () => {
    clearInterval(timer);
    return Math.max(peak, residentBytes(pids()));
  };
}

// Writes still on their way to the disk (a ledger just copied, the previous
// run's document) slow whichever run comes next by seconds at 1M gifts; each
// timed run, the window's and the command line's, starts after they are done.
function settleDisk() {
  execFileSync('sync');
}

// Runs the command line, timing it and sampling its memory.
async function timedRun(args) {
  settleDisk();
  const t0 = performance.now();
  const child = spawn(RPC_BIN, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const stop = peakSampler(() => [child.pid]);
  const code = await new Promise((r) => child.once('exit', r));
  const peak = stop();
  if (code !== 0) throw new Error(`shepherdfolio ${args.join(' ')}: ${err}`);
  return { ms: performance.now() - t0, peak };
}

function backupLedger(gifts) {
  mkdirSync(BENCH_DIR, { recursive: true });
  const path = join(BENCH_DIR, `backup-ledger-${gifts}.sqlite`);
  if (!existsSync(path)) {
    console.error(`generating a ledger of ${gifts} gifts with ${LEDGER_BENCH}`);
    execFileSync(LEDGER_BENCH, ['--generate', path, String(gifts), '--church', 'Bench Church', '--pin', BENCH_PIN],
      { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return path;
}

async function backupRound(gifts) {
  const ledger = backupLedger(gifts);
  const dirs = freshDirs();
  const scratch = join(dirs.dir, 'scratch');
  mkdirSync(scratch);
  const pinFile = join(scratch, 'pin');
  writeFileSync(pinFile, BENCH_PIN + '\n');
  try {
    // The floor: the command line on a copy of the ledger.
    const floorDb = join(scratch, 'floor.sqlite');
    copyFileSync(ledger, floorDb);
    const floorFile = join(scratch, 'floor.json');
    // An export changes nothing, so it is timed EXPORT_RUNS times (the median;
    // the highest peak); a restore once.
    const floorExports = [];
    for (let i = 0; i < EXPORT_RUNS; i++) floorExports.push(await timedRun(['export', '--out', floorFile, '--db', floorDb]));
    const floorExport = { ms: median(floorExports.map((e) => e.ms)), peak: Math.max(...floorExports.map((e) => e.peak)),
      samples: floorExports.map((e) => e.ms) };
    const docBytes = statSync(floorFile).size;
    const floorRestore = await timedRun(['restore', floorFile, '--db', floorDb, '--pin-file', pinFile]);

    // The window on another copy.
    const db = join(dirs.dataHome, DB_REL);
    mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), { recursive: true });
    copyFileSync(ledger, db);
    const answer = join(scratch, 'answer');
    const app = await startApp({ dataHome: dirs.dataHome, env: { SF_AUTOMATION_CHOSEN_FILE: answer } });
    try {
      const programProcesses = () => app.processes().filter((p) => !/WebKitWebDriver$/.test(p.exe ?? ''));
      const pids = () => programProcesses().map((p) => p.pid);
      await app.invoke('unlock_session', { adminPin: BENCH_PIN });
      const idle = residentBytes(pids());
      // The idle window, process by process: what WebKit's processes hold
      // before any backup work starts.
      const idleByProcess = programProcesses()
        .map((p) => ({ name: (p.exe ?? String(p.pid)).split('/').pop(), bytes: residentBytes([p.pid]) }));
      const file = join(scratch, 'window.json');
      writeFileSync(answer, file);
      // The work is started by one script and its end looked for by short
      // ones: a single script would have to outlive WebDriver's and the HTTP
      // client's time limits on a large ledger.
      const run = async (cmd, args, mode) => {
        settleDisk();
        await app.execute(`
        const [cmd, args, mode] = arguments;
        const post = (c, a) => window.webkit.messageHandlers.invoke.postMessage({ cmd: c, args: a });
        window.__benchRun = null;
        (async () => {
          const chosen = await post('choose_file', { mode, suggestedName: null, title: null });
          // The window's main loop answers every call: the slowest answer to
          // a progress call, asked every 50 ms, is the longest it was held.
          // The polling stops on a signal, not on a variable it shares with
          // this function (see withProgress in ui/src/backup.js).
          let longest = 0;
          const stop = new AbortController();
          const polling = (async () => {
            while (!stop.signal.aborted) {
              const t = performance.now();
              await post('work_progress', {});
              longest = Math.max(longest, performance.now() - t);
              await new Promise((r) => setTimeout(r, 50));
            }
          })();
          const t0 = performance.now();
          try {
            await post(cmd, { ...args, file: chosen.token });
          } finally {
            stop.abort();
          }
          const ms = performance.now() - t0;
          await polling;
          return { ms, longest };
        })().then((r) => { window.__benchRun = r; }, (e) => { window.__benchRun = { error: String(e.message || e) }; });`,
        cmd, args, mode);
        return app.waitUntil('return window.__benchRun;', { timeout: 1800000, interval: 200 });
      };
      let stop = peakSampler(pids);
      const exports = [];
      for (let i = 0; i < EXPORT_RUNS; i++) exports.push(await run('export_backup_file', { password: null }, 'save'));
      const exportPeak = stop();
      const failed = exports.find((e) => e.error);
      const exp = failed || { ms: median(exports.map((e) => e.ms)), samples: exports.map((e) => e.ms) };
      if (exp.error) throw new Error(`window export: ${exp.error}`);
      stop = peakSampler(pids);
      const res = await run('restore_backup_file', { password: null, replace: true }, 'open');
      const restorePeak = stop();
      if (res.error) throw new Error(`window restore: ${res.error}`);
      return { gifts, docBytes, idle, idleByProcess, floorExport, floorRestore, exp, exportPeak, res, restorePeak };
    } finally {
      await app.close();
    }
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}

function reportBackups(rounds) {
  const mb = (b) => (b / (1024 * 1024)).toFixed(0);
  console.log('backups through the window (floor: the same work by the command line on a copy of the ledger):');
  console.log(`${'gifts'.padStart(9)} ${'doc MB'.padStart(7)} ${'export ms'.padStart(10)} ${'floor'.padStart(9)} ${'ratio'.padStart(6)} `
    + `${'restore ms'.padStart(10)} ${'floor'.padStart(9)} ${'ratio'.padStart(6)} ${'exp peak MB'.padStart(11)} ${'floor'.padStart(6)} `
    + `${'rest peak MB'.padStart(12)} ${'floor'.padStart(6)} ${'idle MB'.padStart(7)} ${'hold ms'.padStart(8)}`);
  for (const r of rounds) {
    console.log(`${String(r.gifts).padStart(9)} ${mb(r.docBytes).padStart(7)} ${fmt(r.exp.ms).padStart(10)} ${fmt(r.floorExport.ms).padStart(9)} `
      + `${(r.exp.ms / r.floorExport.ms).toFixed(2).padStart(6)} ${fmt(r.res.ms).padStart(10)} ${fmt(r.floorRestore.ms).padStart(9)} `
      + `${(r.res.ms / r.floorRestore.ms).toFixed(2).padStart(6)} ${mb(r.exportPeak).padStart(11)} ${mb(r.floorExport.peak).padStart(6)} `
      + `${mb(r.restorePeak).padStart(12)} ${mb(r.floorRestore.peak).padStart(6)} ${mb(r.idle).padStart(7)} ${fmt(r.res.longest).padStart(8)}`);
  }
  for (const r of rounds) {
    console.log(`  exports at ${r.gifts} gifts (ms): window ${r.exp.samples.map(fmt).join(', ')}; `
      + `command line ${r.floorExport.samples.map(fmt).join(', ')}`);
  }
  for (const r of rounds) {
    console.log(`  idle window at ${r.gifts} gifts, by process (MB): `
      + r.idleByProcess.map((p) => `${p.name} ${mb(p.bytes)}`).join(', '));
  }
  const goal = (met, text) => console.log(`  ${met ? 'ok    ' : 'MISSED'}  ${text}`);
  for (const r of rounds) {
    goal(r.exp.ms <= 1.2 * r.floorExport.ms, `${r.gifts} gifts: window export within 1.2x of the command line`);
    goal(r.res.ms <= 1.2 * r.floorRestore.ms, `${r.gifts} gifts: window restore within 1.2x of the command line`);
    goal(r.exportPeak < 200 * 1024 * 1024, `${r.gifts} gifts: peak memory during export ${mb(r.exportPeak)} MB < 200 MB (all processes; ${mb(r.exportPeak - r.idle)} MB over the idle window)`);
    goal(r.restorePeak < 1.2 * r.docBytes + 200 * 1024 * 1024,
      `${r.gifts} gifts: peak memory during restore ${mb(r.restorePeak)} MB < 1.2 x document + 200 MB = ${mb(1.2 * r.docBytes + 200 * 1024 * 1024)} MB (${mb(r.restorePeak - r.idle)} MB over the idle window)`);
    goal(r.res.longest < 100, `${r.gifts} gifts: longest hold of the window's main loop during the restore ${fmt(r.res.longest)} ms < 100 ms`);
  }
}

async function backups() {
  const rounds = [];
  for (const gifts of BACKUP_GIFTS) rounds.push(await backupRound(gifts));
  if (rounds.length) reportBackups(rounds);
}


// 1 and 2: starts of the window on small ledgers, and round trips.
async function startsAndRoundTrips() {
  // First launches (a new ledger each time), then later launches on one ledger.
  const first = { page: [], paint: [], rpc: [] };
  const later = { page: [], paint: [], rpc: [] };
  const kept = freshDirs();
  try {
    for (let i = 0; i < RUNS; i++) {
      const w = await windowStart();
      first.page.push(w.page);
      first.paint.push(w.paint);
      first.rpc.push(await rpcStart());
    }
    await rpcStart(kept.dataHome); // makes the ledger
    for (let i = 0; i < RUNS; i++) {
      const w = await windowStart(kept.dataHome);
      later.page.push(w.page);
      later.paint.push(w.paint);
      later.rpc.push(await rpcStart(kept.dataHome));
    }
  } finally {
    rmSync(kept.dir, { recursive: true, force: true });
  }
  const ledger = largeLedger();
  const rt = await roundTrips(ledger);
  if (rt.pageRows !== 100 || rt.rpcRows !== 100) {
    throw new Error(`expected 100 rows, got ${rt.pageRows} (page) and ${rt.rpcRows} (rpc)`);
  }

  const pm = median(rt.page);
  const rm = median(rt.rpc);
  console.log(`window benchmark: ${RUNS} starts each; ${CALLS} calls on a ledger of ${ledger.gifts} gifts (${ledger.path})`);
  console.log(`${'figure (medians; floor: the same through shepherdfolio rpc)'.padEnd(64)} ${'value ms'.padStart(10)} ${'floor ms'.padStart(10)} ${'ratio'.padStart(7)}`);
  const row = (name, v, f) => console.log(`${name.padEnd(64)} ${fmt(v).padStart(10)} ${fmt(f).padStart(10)} ${(v / f).toFixed(2).padStart(7)}`);
  row('first launch: process start to page start', median(first.page), median(first.rpc));
  row('first launch: process start to first paint (after the answer)', median(first.paint), median(first.rpc));
  row('later launch: process start to page start', median(later.page), median(later.rpc));
  row('later launch: process start to first paint (after the answer)', median(later.paint), median(later.rpc));
  row('list_contributions(100) round trip', pm, rm);
  row('list_contributions(100) round trip, slowest batch of 10', Math.max(...rt.page), Math.max(...rt.rpc));
  const ws = median(later.paint);
  console.log('goals:');
  goal(ws < 1000, `later launch: first answer ${fmt(ws)} ms < 1000 ms (upper bound: first paint)`);
  goal(pm - rm <= 2, `page round-trip overhead ${fmt(pm - rm)} ms <= 2 ms over rpc`);
}

async function main() {
  if (!existsSync(DESKTOP_BIN)) throw new Error(`no desktop program at ${DESKTOP_BIN}`);
  if (!existsSync(RPC_BIN)) throw new Error(`no rpc program at ${RPC_BIN}`);
  if (argv.includes('--backups-only')) {
    await backups();
    return;
  }
  if (!argv.includes('--window-only')) await startsAndRoundTrips();

  // 3: the window on the large ledger.
  const w = await windowActions();
  console.log(`window on a ledger of ${w.gifts} gifts (${w.ledger}); medians of ${ACTIONS}; headless: the same commands through rpc`);
  console.log(`${'user action'.padEnd(52)} ${'window ms'.padStart(10)} ${'headless'.padStart(9)} ${'goal'.padStart(6)} ${'longest frame gap'.padStart(18)}`);
  for (const r of w.rows) {
    const v = median(r.window);
    const gap = r.gaps ? Math.max(...r.gaps) : null;
    console.log(`${r.name.padEnd(52)} ${fmt(v).padStart(10)} ${fmt(median(r.floor)).padStart(9)} ${String(r.goal).padStart(6)} ${(gap === null ? '-' : fmt(gap)).padStart(18)}`);
  }
  for (const note of w.notes) console.log(`  ${note}`);
  console.log('goals:');
  for (const r of w.rows) {
    const v = median(r.window);
    goal(v < r.goal, `${r.name}: ${fmt(v)} ms < ${r.goal} ms`);
    if (r.gaps) goal(Math.max(...r.gaps) < 100, `${r.name}: longest frame gap ${fmt(Math.max(...r.gaps))} ms < 100 ms`);
  }
  if (!argv.includes('--window-only')) await backups();
}

main().catch((e) => {
  console.error(`bench-shell: ${e.stack || e}`);
  process.exit(1);
});
