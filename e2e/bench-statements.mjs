// Window benchmark: the year-end statements of every donor of one year saved
// as a PDF from the Reports panel ("Save year-end statements as PDF…": the
// file chosen in the save dialog, written natively on a worker with its
// progress over the page), beside the time of the statement queries alone
// (the year_end_statements command called from the page, and through
// `shepherdfolio rpc` without a window). With --print, or on a ledger below
// 1M gifts, also the statements prepared on the page and printed through
// WebKit's print operation (the way of printing what is shown; at 1M gifts
// it does not finish within 600 s).
//
//   xvfb-run -a node e2e/bench-statements.mjs [--gifts N] [--ledger-gifts N] [--print]
//
// The ledger is the ledger-g*-N.sqlite of --ledger-gifts N, else the biggest
// one, that ledger_bench left in
// $SF_BENCH_DIR (default build/bench-data); when there is none, one of
// --gifts (default 100000) is generated with build/bench/ledger_bench
// --generate. The year is the one with the most gifts. The goal: under 60 s
// for the PDF of the whole run on the 1M-gift ledger, with its progress shown.
// Environment: SF_DESKTOP_BIN, SF_RPC_BIN as in harness.mjs; SF_LEDGER_BENCH_BIN.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { DESKTOP_BIN, REPO, RPC_BIN, freshDirs, pollUntil, startApp } from './harness.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const GIFTS = opt('--gifts', 100000);
const BENCH_DIR = resolve(process.env.SF_BENCH_DIR || join(REPO, 'build', 'bench-data'));
const PREFERRED = opt('--ledger-gifts', 0); // use the cached ledger of this size when there is one
const LEDGER_BENCH = resolve(process.env.SF_LEDGER_BENCH_BIN || join(REPO, 'build', 'bench', 'ledger_bench'));
const DB_REL = join('org.shepherdfolio.desktop', 'data', 'church.sqlite');
const GOAL_MS = 60_000;
const PRINT = argv.includes('--print');

function largeLedger() {
  mkdirSync(BENCH_DIR, { recursive: true });
  const cached = readdirSync(BENCH_DIR)
    .map((n) => n.match(/^ledger-g\d+-(\d+)\.sqlite$/))
    .filter(Boolean)
    .sort((a, b) => Number(b[1]) - Number(a[1]));
  const preferred = cached.find((m) => Number(m[1]) === PREFERRED) ?? cached[0];
  if (preferred) return { path: join(BENCH_DIR, preferred[0]), gifts: Number(preferred[1]) };
  const path = join(BENCH_DIR, `shell-ledger-${GIFTS}.sqlite`);
  if (!existsSync(path)) {
    console.error(`generating a ledger of ${GIFTS} gifts with ${LEDGER_BENCH}`);
    execFileSync(LEDGER_BENCH, ['--generate', path, String(GIFTS)], { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return { path, gifts: GIFTS };
}

function busiestYear(db) {
  const out = execFileSync('sqlite3', ['-readonly', db,
    "SELECT substr(gift_date, 1, 4) FROM contributions WHERE status = 'POSTED' GROUP BY 1 ORDER BY COUNT(*) DESC LIMIT 1"],
  { encoding: 'utf8' });
  return Number(out.trim());
}

// The command alone through the rpc program: spawn excluded, request to reply.
async function rpcYearEnd(db, year) {
  const child = spawn(RPC_BIN, ['rpc', '--db', db], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
  const next = () => new Promise((res) => lines.once('line', res));
  const times = [];
  let statements = 0;
  try {
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      child.stdin.write(JSON.stringify({ id: i, cmd: 'year_end_statements', args: { year, byHousehold: false } }) + '\n');
      const reply = JSON.parse(await next());
      times.push(performance.now() - t);
      if ('error' in reply) throw new Error(reply.error);
      statements = reply.result.statements.length;
    }
  } finally {
    child.stdin.end();
    await new Promise((r) => child.once('exit', r));
  }
  return { ms: Math.min(...times), statements };
}

async function main() {
  if (!existsSync(DESKTOP_BIN)) throw new Error(`no desktop program at ${DESKTOP_BIN}`);
  const ledger = largeLedger();
  const dirs = freshDirs();
  const db = join(dirs.dataHome, DB_REL);
  const pdf = join(dirs.dir, 'statements.pdf');
  const saved = join(dirs.dir, 'saved statements.pdf');
  const answer = join(dirs.dir, 'chosen-file');
  writeFileSync(answer, saved);
  mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), { recursive: true });
  copyFileSync(ledger.path, db);
  const year = busiestYear(db);
  try {
    const rpc = await rpcYearEnd(db, year);
    const app = await startApp({ dataHome: dirs.dataHome, env: { SF_PRINT_PDF: pdf, SF_AUTOMATION_CHOSEN_FILE: answer } });
    let page;
    let run = null;
    let native;
    try {
      // A generated ledger has no church yet: set one up, then draw the page again.
      const bootstrap = await app.invoke('get_bootstrap_state');
      if (!bootstrap.church_configured) {
        await app.invoke('setup_church', { name: 'Bench Chapel', adminPin: '246810' });
        await app.reload();
      }
      await app.waitUntil(`return !!document.querySelector('nav.tabs button[data-tab=reports]');`, { timeout: 60000 });
      // The command alone, called from the page (reply parsed there).
      page = await app.executeAsync(`const [year, done] = arguments;
        (async () => {
          const times = [];
          for (let i = 0; i < 3; i++) {
            const t = performance.now();
            await window.webkit.messageHandlers.invoke.postMessage({ cmd: 'year_end_statements', args: { year, byHousehold: false } });
            times.push(performance.now() - t);
          }
          return Math.min(...times);
        })().then(done, (e) => done({ error: String(e.message || e) }));`, year);
      if (page.error) throw new Error(page.error);

      await app.click('nav.tabs button[data-tab=reports]');
      await app.waitUntil(`return !!document.getElementById('year-end-form');`, { timeout: 60000 });
      await app.waitUntil(`return document.documentElement.dataset.idle === 'true';`, { timeout: 60000 });
      await app.execute(`document.getElementById('year-end-form').elements.year.value = ${JSON.stringify(String(year))};`);

      // The PDF written natively: from the click to the closing message, the
      // progress over the page recorded as it changes.
      await app.execute(`window.__sfWork = [];
        new MutationObserver(() => {
          const t = document.getElementById('work-text');
          if (t) window.__sfWork.push(t.textContent);
        }).observe(document.body, { childList: true, characterData: true, subtree: true });`);
      const n0 = performance.now();
      await app.click('#year-end-form [data-save-statements-pdf]');
      await app.waitUntil(`const t = document.getElementById('dialog-text'); return !!t && t.textContent.length > 0;`,
        { timeout: 600000, interval: 100 });
      const nativeMs = performance.now() - n0;
      const message = await app.text('#dialog-text');
      if (!/^Saved /.test(message)) throw new Error(`the PDF was not saved: ${message}`);
      const work = await app.execute('return window.__sfWork;');
      native = { ms: nativeMs, message, steps: new Set(work.filter((t) => /^Writing statements: /.test(t))).size };
      await app.click('#dialog-ok');
      await app.waitUntil(`return document.documentElement.dataset.idle === 'true';`, { timeout: 60000 });

      if (PRINT || ledger.gifts < 1_000_000) {
        await app.execute(`window.__sfProgress = [];
          new MutationObserver(() => window.__sfProgress.push(document.getElementById('year-end-progress').textContent))
            .observe(document.getElementById('year-end-progress'), { childList: true, characterData: true, subtree: true });`);
        const t0 = performance.now();
        await app.click('#year-end-form button[type=submit]');
        await app.waitUntil(`return !!document.querySelector('#year-end-statements[data-ready]');`, { timeout: 300000, interval: 200 });
        const drawn = performance.now() - t0;
        console.log(`prepared on the page in ${drawn.toFixed(0)} ms; printing`);
        await app.click('#year-end-form [data-print-statements]');
        await pollUntil(() => existsSync(pdf) && statSync(pdf).size > 0,
          `no PDF within 600 s of Print (statements prepared in ${drawn.toFixed(0)} ms): goal of 60 s MISSED`,
          { timeout: 600000, interval: 200 });
        // The PDF grows while pages are printed; the page is idle once printing
        // has finished. A busy page may fail a script call now and then: ask again.
        await pollUntil(async () => {
          try {
            return await app.execute(`return document.documentElement.dataset.idle === 'true';`);
          } catch {
            return false;
          }
        }, 'printing did not finish within 600 s', { timeout: 600000, interval: 200 });
        const total = performance.now() - t0;
        const progress = await app.execute('return window.__sfProgress;');
        run = { drawn, total, progress };
      }
    } finally {
      await app.close();
    }
    const pdfPages = (file) => Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);
    const savedPages = pdfPages(saved);
    const savedMb = statSync(saved).size / 1e6;
    console.log(`ledger: ${ledger.gifts} gifts; year ${year}: ${rpc.statements} statements`);
    console.log('year-end run                                   ms');
    console.log(`  statement queries alone (rpc)          ${rpc.ms.toFixed(0).padStart(8)}`);
    console.log(`  statement queries alone (page)         ${page.toFixed(0).padStart(8)}`);
    console.log(`  saved as PDF (native, click to message) ${native.ms.toFixed(0).padStart(7)}   (${savedPages} pages, ${savedMb.toFixed(1)} MB)`);
    console.log(`    progress shown: ${native.steps} steps; "${native.message}"`);
    let pages = 0;
    let steps = 0;
    if (run) {
      pages = pdfPages(pdf);
      const mb = statSync(pdf).size / 1e6;
      steps = run.progress.filter((p) => /^Prepared \d+ of \d+/.test(p)).length;
      console.log(`  prepared on the page (query + drawing) ${run.drawn.toFixed(0).padStart(8)}`);
      console.log(`  prepared and printed to PDF (WebKit)   ${run.total.toFixed(0).padStart(8)}   (${pages} pages, ${mb.toFixed(1)} MB)`);
      console.log(`    progress shown: ${steps} steps`);
    } else {
      console.log('  printed through WebKit: not run (--print to run it)');
    }
    const goal = (ok, text) => console.log(`  ${ok ? 'ok    ' : 'MISSED'}  ${text}`);
    console.log('goals:');
    goal(native.ms < GOAL_MS, `${ledger.gifts} gifts: year-end run to PDF ${(native.ms / 1000).toFixed(1)} s < 60 s`
      + (ledger.gifts < 1_000_000 ? ' (the goal is set for the 1M-gift ledger)' : '')
      + `; the queries alone ${(rpc.ms / 1000).toFixed(2)} s`);
    goal(native.steps > 0, 'progress shown while the PDF is written');
    goal(savedPages >= rpc.statements, `at least one page per statement (${savedPages} pages, ${rpc.statements} statements)`);
    if (run) {
      goal(steps > 0, 'progress shown while the statements are drawn for printing');
      goal(pages >= rpc.statements, `printed: at least one page per statement (${pages} pages)`);
    }
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
