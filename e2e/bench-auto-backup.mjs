// Window benchmark of the automatic backup off this disk, on the large
// ledger (1M gifts by default): the window's backup ("Back up now", the same
// work as the daily one and the one on closing) from the call to the runner's
// end, beside its floor measured in the same run, `shepherdfolio export
// --encrypt` of a copy of the same ledger (the median of --runs); and, while
// the backup runs, how the window answers:
//   - the longest hold of the window's main loop, which paints the window:
//     the slowest answer to a call asked every 50 ms (animation frames are
//     not paced under Xvfb, see bench-shell.mjs), beside the same measured
//     for as long on the idle window;
//   - the longest answer of a command that reads the ledger
//     (list_contributions, 100 rows, asked every 200 ms), beside the same on
//     the idle window.
//
//   xvfb-run -a node e2e/bench-auto-backup.mjs [--gifts N] [--runs N]
//
// The ledger is backup-ledger-N.sqlite in $SF_BENCH_DIR (build/bench-data),
// made with build/bench/ledger_bench --generate when missing (shared with
// bench-shell.mjs). Environment: SF_DESKTOP_BIN, SF_RPC_BIN as in harness.mjs;
// SF_LEDGER_BENCH_BIN.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { REPO, RPC_BIN, freshDirs, startApp } from './harness.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const GIFTS = opt('--gifts', 1000000);
const RUNS = opt('--runs', 3);
const PIN = '246810';
const PASSWORD = 'bench password 2025';
const BENCH_DIR = resolve(process.env.SF_BENCH_DIR || join(REPO, 'build', 'bench-data'));
const LEDGER_BENCH = resolve(process.env.SF_LEDGER_BENCH_BIN || join(REPO, 'build', 'bench', 'ledger_bench'));
const DB_REL = join('org.shepherdfolio.desktop', 'data', 'church.sqlite');

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const fmt = (ms) => ms.toFixed(0);
const settle = () => execFileSync('sync');

function ledger() {
  mkdirSync(BENCH_DIR, { recursive: true });
  const path = join(BENCH_DIR, `backup-ledger-${GIFTS}.sqlite`);
  if (!existsSync(path)) {
    console.error(`generating a ledger of ${GIFTS} gifts with ${LEDGER_BENCH}`);
    execFileSync(LEDGER_BENCH, ['--generate', path, String(GIFTS), '--church', 'Bench Church', '--pin', PIN],
      { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return path;
}

async function timed(args) {
  settle();
  const t0 = performance.now();
  const child = spawn(RPC_BIN, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((r) => child.once('exit', r));
  if (code !== 0) throw new Error(`shepherdfolio ${args.join(' ')}: ${err}`);
  return performance.now() - t0;
}

// In the page: the probes of the window's answers until `until` (a promise)
// settles; with `backup`, the backup is started first and the probes run
// until the runner is done. Resolves { ms, hold, read } in window.__benchAuto.
const PROBE = `
  const [backup, idleMs] = arguments;
  const post = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
  window.__benchAuto = null;
  (async () => {
    let hold = 0, read = 0, holds = 0, reads = 0;
    const stop = new AbortController();
    const holdProbe = (async () => {
      while (!stop.signal.aborted) {
        const t = performance.now();
        await post('work_progress', {});
        hold = Math.max(hold, performance.now() - t);
        holds += 1;
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    const readProbe = (async () => {
      while (!stop.signal.aborted) {
        const t = performance.now();
        await post('list_contributions', { limit: 100 });
        read = Math.max(read, performance.now() - t);
        reads += 1;
        await new Promise((r) => setTimeout(r, 200));
      }
    })();
    const t0 = performance.now();
    if (backup) {
      await post('run_auto_backup_now', {});
      for (;;) {
        await new Promise((r) => setTimeout(r, 100));
        const s = await post('auto_backup_status', {});
        if (!s.working) {
          if (s.outcome !== 'written') throw new Error('the backup ended ' + s.outcome + ': ' + s.message);
          break;
        }
      }
    } else {
      await new Promise((r) => setTimeout(r, idleMs));
    }
    const ms = performance.now() - t0;
    stop.abort();
    await Promise.all([holdProbe, readProbe]);
    return { ms, hold, read, holds, reads };
  })().then((r) => { window.__benchAuto = r; }, (e) => { window.__benchAuto = { error: String(e.message || e) }; });`;

async function probe(app, backup, idleMs = 0) {
  await app.execute(PROBE, backup, idleMs);
  const r = await app.waitUntil('return window.__benchAuto;', { timeout: 1800000, interval: 200 });
  if (r.error) throw new Error(r.error);
  return r;
}

async function main() {
  const source = ledger();
  const dirs = freshDirs();
  try {
    const scratch = join(dirs.dir, 'scratch');
    const folder = join(dirs.dir, 'stick');
    mkdirSync(scratch);
    mkdirSync(folder);
    const passwordFile = join(scratch, 'password');
    writeFileSync(passwordFile, PASSWORD + '\n');

    // The floor: the command line's sealed export of a copy.
    const floorDb = join(scratch, 'floor.sqlite');
    copyFileSync(source, floorDb);
    const floors = [];
    for (let i = 0; i < RUNS; i++) {
      floors.push(await timed(['export', '--out', join(scratch, 'floor.json'), '--encrypt', '--password-file', passwordFile,
        '--db', floorDb]));
      rmSync(join(scratch, 'floor.json'), { force: true });
    }
    rmSync(floorDb);

    // The window on another copy.
    mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), { recursive: true });
    copyFileSync(source, join(dirs.dataHome, DB_REL));
    const answer = join(scratch, 'answer');
    writeFileSync(answer, folder);
    const env = { SF_AUTOMATION_CHOSEN_FILE: answer, DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: '' };
    const app = await startApp({ dataHome: dirs.dataHome, env });
    const runs = [];
    let idle;
    try {
      await app.invoke('unlock_session', { adminPin: PIN });
      const chosen = await app.invoke('choose_file', { mode: 'folder', suggestedName: null, title: null });
      await app.invoke('set_up_auto_backup', { folder: chosen.token, password: PASSWORD, remember: false });
      await app.invoke('set_auto_backup_options', { keep: 1, warnDays: 7 });
      for (let i = 0; i < RUNS; i++) {
        await app.invoke('create_household', { name: `Bench ${i}` });
        settle();
        runs.push(await probe(app, true));
      }
      idle = await probe(app, false, Math.min(median(runs.map((r) => r.ms)), 20000));
    } finally {
      await app.close();
    }
    const files = readdirSync(folder);
    if (files.length !== 1) throw new Error(`expected the newest backup alone in the folder, found ${files.join(', ')}`);

    const ms = median(runs.map((r) => r.ms));
    const floor = median(floors);
    const hold = Math.max(...runs.map((r) => r.hold));
    const read = Math.max(...runs.map((r) => r.read));
    console.log(`automatic backup off this disk in the window, ledger of ${GIFTS} gifts; medians of ${RUNS}`);
    console.log(`${'figure'.padEnd(60)} ${'value ms'.padStart(9)} ${'floor ms'.padStart(9)} ${'ratio'.padStart(6)} ${'goal'.padStart(10)}`);
    const row = (name, v, f, goal) => console.log(`${name.padEnd(60)} ${fmt(v).padStart(9)} ${fmt(f).padStart(9)} ${(v / f).toFixed(2).padStart(6)} ${goal.padStart(10)}`);
    row('backup, call to the file in place (floor: export --encrypt)', ms, floor, '<= 1.2x');
    row('longest hold of the window\'s main loop (floor: idle window)', hold, idle.hold, '< 100 ms');
    row('longest answer of list_contributions(100) (floor: idle)', read, idle.read, '< 100 ms');
    console.log(`  runs (ms): window ${runs.map((r) => fmt(r.ms)).join(', ')}; command line ${floors.map(fmt).join(', ')}; `
      + `probes per run: ${runs.map((r) => `${r.holds}/${r.reads}`).join(', ')}`);
    const goal = (met, text) => console.log(`  ${met ? 'ok    ' : 'MISSED'}  ${text}`);
    goal(ms <= 1.2 * floor, `automatic backup within 1.2x of export --encrypt (${(ms / floor).toFixed(2)}x)`);
    goal(hold < 100, `no hold of the window's main loop over 100 ms during the backup (${fmt(hold)} ms)`);
    goal(read < 100, `commands keep answering during the backup: list_contributions within 100 ms (${fmt(read)} ms)`);
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`bench-auto-backup: ${e.stack || e}`);
  process.exit(1);
});
