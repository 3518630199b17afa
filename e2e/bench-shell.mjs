// Window benchmark: how fast the real window starts and how much the page's
// bridge adds to a command, each figure beside its floor measured in the same
// run (the same work through `shepherdfolio rpc`, without a window).
//
//   xvfb-run -a node e2e/bench-shell.mjs [--runs N] [--calls N] [--gifts N]
//
// 1. Start: process start (from /proc, 10 ms ticks) to the page's first
//    contentful paint. The page draws nothing before get_bootstrap_state has
//    answered, so this is an upper bound of "process start to first answered
//    get_bootstrap_state". Under --automation the window is made when the
//    driver asks for it, which a user's start does not wait for. Floor: the rpc
//    program from spawn to its get_bootstrap_state answer on a new ledger.
// 2. Round trip: list_contributions with limit 100 on a large ledger, timed
//    inside the page (postMessage to resolved promise) and through rpc (request
//    line written to reply line read). Median and 95th percentile.
//
// The large ledger is the biggest ledger-g1-*.sqlite that ledger_bench left in
// $SF_BENCH_DIR (default build/bench-data); when there is none, one of --gifts
// (default 100000) is generated with build/bench/ledger_bench --generate.
// Environment: SF_DESKTOP_BIN, SF_RPC_BIN as in harness.mjs; SF_LEDGER_BENCH_BIN.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { DESKTOP_BIN, REPO, RPC_BIN, freshDirs, startApp } from './harness.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const RUNS = opt('--runs', 5);
const CALLS = opt('--calls', 200);
const GIFTS = opt('--gifts', 100000);
const BENCH_DIR = resolve(process.env.SF_BENCH_DIR || join(REPO, 'build', 'bench-data'));
const LEDGER_BENCH = resolve(process.env.SF_LEDGER_BENCH_BIN || join(REPO, 'build', 'bench', 'ledger_bench'));
const DB_REL = join('org.shepherdfolio.desktop', 'data', 'church.sqlite');
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const p95 = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)];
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

async function rpcStart() {
  const dirs = freshDirs();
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

async function windowStart() {
  const app = await startApp();
  try {
    const pid = app.processes().find((p) => p.exe === DESKTOP_BIN)?.pid;
    if (!pid) throw new Error('the desktop process was not found under the driver');
    const started = processStartEpoch(pid);
    const paint = await app.waitUntil(`
      const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return p ? performance.timeOrigin + p.startTime : null;`, { timeout: 20000 });
    return paint - started;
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
          const times = [];
          let rows = 0;
          for (let i = 0; i < n; i++) {
            const t = performance.now();
            rows = (await call()).length;
            times.push(performance.now() - t);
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
      for (let i = 0; i < CALLS; i++) {
        const t = performance.now();
        rpcRows = (await rpc.call('list_contributions', args)).length;
        rpcTimes.push(performance.now() - t);
      }
    } finally {
      await rpc.close();
    }
    return { page: page.times, pageRows: page.rows, rpc: rpcTimes, rpcRows };
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}

const fmt = (ms) => ms.toFixed(ms < 10 ? 3 : 1);

async function main() {
  if (!existsSync(DESKTOP_BIN)) throw new Error(`no desktop program at ${DESKTOP_BIN}`);
  if (!existsSync(RPC_BIN)) throw new Error(`no rpc program at ${RPC_BIN}`);

  const winStarts = [];
  const rpcStarts = [];
  for (let i = 0; i < RUNS; i++) {
    winStarts.push(await windowStart());
    rpcStarts.push(await rpcStart());
    await sleep(200);
  }
  const ledger = largeLedger();
  const rt = await roundTrips(ledger);
  if (rt.pageRows !== 100 || rt.rpcRows !== 100) {
    throw new Error(`expected 100 rows, got ${rt.pageRows} (page) and ${rt.rpcRows} (rpc)`);
  }

  const ws = median(winStarts);
  const rs = median(rpcStarts);
  const pm = median(rt.page);
  const rm = median(rt.rpc);
  console.log(`window benchmark: ${RUNS} starts; ${CALLS} calls on a ledger of ${ledger.gifts} gifts (${ledger.path})`);
  console.log(`${'figure'.padEnd(52)} ${'value ms'.padStart(10)} ${'floor ms'.padStart(10)} ${'ratio'.padStart(7)}`);
  const row = (name, v, f) => console.log(`${name.padEnd(52)} ${fmt(v).padStart(10)} ${fmt(f).padStart(10)} ${(v / f).toFixed(2).padStart(7)}`);
  row('start to first answer, median (floor: rpc start)', ws, rs);
  row('start to first answer, slowest', Math.max(...winStarts), Math.max(...rpcStarts));
  row('list_contributions(100) round trip, median', pm, rm);
  row('list_contributions(100) round trip, p95', p95(rt.page), p95(rt.rpc));
  console.log('goals:');
  const goal = (met, text) => console.log(`  ${met ? 'ok    ' : 'MISSED'}  ${text}`);
  goal(ws < 1000, `first answer ${fmt(ws)} ms < 1000 ms (upper bound: first paint under --automation)`);
  goal(pm - rm <= 2, `page round-trip overhead ${fmt(pm - rm)} ms <= 2 ms over rpc`);
}

main().catch((e) => {
  console.error(`bench-shell: ${e.stack || e}`);
  process.exit(1);
});
