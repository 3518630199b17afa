// Window benchmark of the Sunday batch on a large ledger, each figure beside
// its floor measured in the same run through `shepherdfolio rpc` (no window):
//
// 1. Adding a row: in an open batch on the Giving tab, a row's member chosen
//    (which adds the next row), its amount typed (the totals change) and
//    Enter (the cursor moves to the next row), all three at the start of a
//    frame; timed from before the choice to the next frame, which starts
//    once the frame holding all three changes has been painted. A key press
//    comes at any moment of a frame; starting at a frame's start leaves out
//    the wait for the frame to begin, which the page has no part in. The
//    same time to one frame more is printed too (an earlier form of this
//    figure), and the floors in the same window: one frame and two frames
//    with nothing changed. Floor through rpc: the draft save the page makes
//    after a change (save_batch_draft of the whole batch).
//    Timing starts once the opened batch has been painted and the page is
//    idle; opening the batch (submit to painted: the window scrolls to the
//    card and paints all it shows) is its own figure.
// 2. Posting 200 gifts: post_contribution_batch from the page (postMessage to
//    resolved promise), beside the same batch through rpc, and 200 single
//    record_contribution calls through rpc in the same run.
//
//   xvfb-run -a node e2e/bench-batch.mjs [--gifts N] [--rows N]   (defaults: 1000000 gifts, 50 rows)
//
// The ledger is generated once (with a church profile, so the window can be
// unlocked) into $SF_BENCH_DIR (default build/bench-data) by
// build/bench/ledger_bench --generate, and copied for each run.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { DESKTOP_BIN, REPO, RPC_BIN, freshDirs, startApp } from './harness.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const GIFTS = opt('--gifts', 1000000);
const ROWS = opt('--rows', 50);
const PIN = '246810';
const BENCH_DIR = resolve(process.env.SF_BENCH_DIR || join(REPO, 'build', 'bench-data'));
const LEDGER_BENCH = resolve(process.env.SF_LEDGER_BENCH_BIN || join(REPO, 'build', 'bench', 'ledger_bench'));
const DB_REL = join('org.shepherdfolio.desktop', 'data', 'church.sqlite');

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const fmt = (ms) => ms.toFixed(ms < 10 ? 3 : 1);

function ledger() {
  mkdirSync(BENCH_DIR, { recursive: true });
  const path = join(BENCH_DIR, `batch-ledger-${GIFTS}.sqlite`);
  if (!existsSync(path)) {
    console.error(`generating a ledger of ${GIFTS} gifts with ${LEDGER_BENCH}`);
    execFileSync(LEDGER_BENCH, ['--generate', path, String(GIFTS), '--church', 'Bench Chapel', '--pin', PIN],
      { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return path;
}

function copyInto(path) {
  const dirs = freshDirs();
  mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), { recursive: true });
  copyFileSync(path, join(dirs.dataHome, DB_REL));
  return dirs;
}

function startRpc(dbPath) {
  const child = spawn(RPC_BIN, ['rpc', '--db', dbPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(l));
  let id = 0;
  return {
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

const gift = (memberId, i) => ({ memberId, fundId: 'fund_tithe', amountCents: 500 + i, giftDate: '2025-06-01',
  method: i % 3 ? 'CASH' : 'CHECK', memo: null, pledgeId: null });

async function windowRun(path) {
  const dirs = copyInto(path);
  try {
    const app = await startApp({ dataHome: dirs.dataHome });
    try {
      await app.waitUntil(`return !!document.getElementById('unlock-btn');`, { timeout: 60000 });
      await app.click('#unlock-btn');
      await app.waitUntil(`return !!document.getElementById('dialog-input');`);
      await app.type('#dialog-input', PIN + '\uE007');
      await app.waitUntil(`return !!document.getElementById('lock-btn');`, { timeout: 60000 });
      const members = (await app.invoke('search_members', { query: 'a', limit: 200 })).slice(0, 200);
      // The Giving tab drawn unlocked: open a batch and time each row.
      await app.waitUntil(`const b = document.querySelector('#batch-open-form button[type=submit]'); return b && !b.disabled;`,
        { timeout: 60000 });
      // Opening the batch, to its first frame painted; then the page idle.
      const open = await app.executeAsync(`
        const done = arguments[0];
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        (async () => {
          await frame();
          const t = performance.now();
          document.querySelector('#batch-open-form').requestSubmit();
          await frame();
          return performance.now() - t;
        })().then(done, (e) => done({ error: String(e.message || e) }));`);
      if (open.error) throw new Error(`page: ${open.error}`);
      await app.waitUntil(`return !!document.querySelector('#batch-rows tr[data-row="0"]')
        && document.documentElement.dataset.idle === 'true';`);
      // Rows in chunks, each chunk one script (a script may run 30 s at most).
      const rows = { times: [], more: [] };
      for (let from = 0; from < ROWS && !rows.error; from += 5) {
        const chunk = await app.executeAsync(`
          const [members, from, to, done] = arguments;
          const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
          (async () => {
            const times = [];
            const more = [];
            await frame();
            for (let i = from; i < to; i += 1) {
              await frame(); // a frame starts
              const t = performance.now();
              const tr = document.querySelector('#batch-rows tr[data-row="' + i + '"]');
              tr.querySelector('.finder').finderControl.choose(members[i % members.length]);
              const amount = tr.querySelector('input[name=amount]');
              amount.value = String(5 + i);
              amount.dispatchEvent(new Event('input', { bubbles: true }));
              amount.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
              await frame(); // that frame has been painted
              times.push(performance.now() - t);
              await frame();
              more.push(performance.now() - t);
            }
            return { times, more };
          })().then(done, (e) => done({ error: String(e.message || e) }));`, members, from, Math.min(ROWS, from + 5));
        if (chunk.error) rows.error = chunk.error;
        else {
          rows.times.push(...chunk.times);
          rows.more.push(...chunk.more);
        }
      }
      // The page's own floor: one and two frames with nothing changed, in the same window.
      const idle = await app.executeAsync(`
        const done = arguments[0];
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        (async () => {
          const one = [];
          const two = [];
          await frame();
          for (let i = 0; i < 20; i += 1) {
            await frame();
            const t = performance.now();
            await frame();
            one.push(performance.now() - t);
            await frame();
            two.push(performance.now() - t);
          }
          return { one, two };
        })().then(done);`);
      rows.idle = idle.one;
      rows.idle2 = idle.two;
      rows.typed = await app.execute(`return document.querySelector('#batch-totals [data-total=typed]').textContent;`);
      if (rows.error) throw new Error(`page: ${rows.error}`);
      // Posting 200 gifts from the page.
      const gifts = members.map((m, i) => gift(m.id, i));
      const post = await app.executeAsync(`
        const [gifts, done] = arguments;
        const invoke = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
        (async () => {
          const times = [];
          for (let run = 0; run < 5; run += 1) {
            const t = performance.now();
            await invoke('post_contribution_batch', { batchId: 'bench-page-' + run, gifts });
            times.push(performance.now() - t);
          }
          return times;
        })().then(done, (e) => done({ error: String(e.message || e) }));`, gifts);
      if (post.error) throw new Error(`page: ${post.error}`);
      return { open, rows: rows.times, more: rows.more, idle: rows.idle, idle2: rows.idle2, typed: rows.typed, post, members };
    } finally {
      await app.close();
    }
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}

async function rpcRun(path, members) {
  const dirs = copyInto(path);
  const rpc = startRpc(join(dirs.dataHome, DB_REL));
  try {
    await rpc.call('unlock_session', { adminPin: PIN });
    const gifts = members.map((m, i) => gift(m.id, i));
    const rows = members.map((m, i) => ({ member: m, typed: m.last_name, amount: String(5 + i), fundId: 'fund_tithe',
      method: 'CASH', date: '2025-06-01', note: '', duplicateOk: false }));
    const save = [];
    for (let run = 0; run < 30; run += 1) {
      const draft = JSON.stringify({ depositDate: '2025-06-01', counted: '', envelopes: '', rows });
      const t = performance.now();
      await rpc.call('save_batch_draft', { id: 'bench-draft', draft });
      save.push(performance.now() - t);
    }
    const post = [];
    const singles = [];
    for (let run = 0; run < 5; run += 1) {
      let t = performance.now();
      await rpc.call('post_contribution_batch', { batchId: 'bench-rpc-' + run, gifts });
      post.push(performance.now() - t);
      t = performance.now();
      for (const g of gifts) await rpc.call('record_contribution', g);
      singles.push(performance.now() - t);
    }
    return { save, post, singles };
  } finally {
    await rpc.close();
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}

async function main() {
  if (!existsSync(DESKTOP_BIN)) throw new Error(`no desktop program at ${DESKTOP_BIN}`);
  const path = ledger();
  const w = await windowRun(path);
  const r = await rpcRun(path, w.members);
  console.log(`batch window benchmark: ${ROWS} rows typed, batches of ${w.members.length} gifts posted, ledger of ${GIFTS} gifts`);
  console.log(`${'figure (medians; floor: through shepherdfolio rpc)'.padEnd(56)} ${'value ms'.padStart(10)} ${'floor ms'.padStart(10)}`);
  const row = (name, v, f) => console.log(`${name.padEnd(56)} ${fmt(v).padStart(10)} ${(f === null ? '—' : fmt(f)).padStart(10)}`);
  row('open a batch: submit to painted', w.open, null);
  row('add a row: choice, amount, Enter to painted', median(w.rows), median(r.save));
  row('add a row: slowest', Math.max(...w.rows), Math.max(...r.save));
  row('one frame with nothing changed (the page\'s floor)', median(w.idle), null);
  row('add a row: to one frame more', median(w.more), null);
  row('add a row: to one frame more, slowest', Math.max(...w.more), null);
  row('two frames with nothing changed', median(w.idle2), null);
  row(`post a batch of ${w.members.length} gifts (page)`, median(w.post), median(r.post));
  row(`${w.members.length} single record_contribution calls (rpc)`, median(r.singles), null);
  console.log(`  the page's typed total after the run: ${w.typed}`);
  console.log('goals:');
  const goal = (met, text) => console.log(`  ${met ? 'ok    ' : 'MISSED'}  ${text}`);
  goal(median(w.rows) < 30, `a row added and the totals painted in ${fmt(median(w.rows))} ms < 30 ms`);
  goal(median(w.post) < 200, `a batch of ${w.members.length} posted in ${fmt(median(w.post))} ms < 200 ms`);
}

main().catch((e) => {
  console.error(`bench-batch: ${e.stack || e}`);
  process.exit(1);
});
