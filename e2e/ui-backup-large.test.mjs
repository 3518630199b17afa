// Backups larger than a message between the page and the program could carry
// (about 400 MB): restored and exported through the real window, plain and
// encrypted, with the progress shown while the work runs, and a Cancel in the
// middle of a restore that leaves the ledger file byte for byte as it was.
//
// The document is made beside the test: a ledger filled with sqlite3, then
// `shepherdfolio export`. The limit was on the bytes of a message, so the
// document is made large with long memos rather than with many rows, which
// cost time in every phase: by default 100,000 gifts of 1,000 members, each
// gift with a memo of about 4,000 bytes, a plain document of about 500 MB
// (the sealed one about 670 MB). SF_E2E_LARGE_GIFTS sets the number of gifts
// and SF_E2E_LARGE_MEMO the memo's length in bytes (0: a short memo).
// Each step's wall time is printed.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, openSync, readSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { RPC_BIN } from './harness.mjs';
import { answerPrompt, expectMessage, openPanel, panelReady, setUp, sql, waitFor } from './ui-support.mjs';
import { answerRestore, recordWork, withBackupPage, answerNewPassword } from './backup-support.mjs';

const DEFAULT_GIFTS = 100_000;
const DEFAULT_MEMO = 4_000;
const GIFTS = Number(process.env.SF_E2E_LARGE_GIFTS || DEFAULT_GIFTS);
const MEMO = Number(process.env.SF_E2E_LARGE_MEMO ?? DEFAULT_MEMO);
const TIMEOUT = 2_000_000;
// What the message between the page and the program could carry at most.
const OLD_LIMIT = 400 * 1024 * 1024;

// The memo of gift `i`: a prefix of its own, then `length` bytes of text
// that the document must escape (a quote, a backslash, a line break) and
// that holds characters of two and three bytes.
const MEMO_TEXT = 'Building fund appeal \u2014 "phase 2", caf\u00e9 \\ annex\n';
function memoOf(i, length) {
  if (length <= 0) return `check number ${i} for the building fund appeal`;
  return `Gift ${i}: ${MEMO_TEXT.repeat(Math.ceil(length / MEMO_TEXT.length)).slice(0, length)}`;
}

const sqlText = (s) => `'${s.replaceAll("'", "''")}'`;

// A ledger of `gifts` gifts by 1,000 members, each gift with the memo
// memoOf(i, memo), exported with the command line.
function makeBackup(dir, gifts, memo = 0) {
  const db = join(dir, 'large.sqlite');
  execFileSync(RPC_BIN, ['rpc', '--db', db], { input: '{"id":1,"cmd":"get_bootstrap_state","args":{}}\n' });
  // memoOf(i, memo) in SQL: the prefix, then the shared text.
  const memoSql = memo <= 0
    ? `'check number ' || i || ' for the building fund appeal'`
    : `'Gift ' || i || ': ' || ${sqlText(memoOf(0, memo).slice('Gift 0: '.length))}`;
  execFileSync('sqlite3', [db, `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO members SELECT 'm' || i, NULL, 'First' || i, 'Last' || i, 'giver' || i || '@example.org', NULL, 1,
      '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${gifts})
    INSERT INTO contributions SELECT 'g' || i, 'm' || (1 + i % 1000), 'fund_tithe', NULL, 100 + i % 5000,
      '2024-0' || (1 + i % 9) || '-1' || (i % 10), 'CHECK', ${memoSql},
      'POSTED', NULL, NULL, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00' FROM n;
    COMMIT;`]);
  const file = join(dir, 'large.json');
  execFileSync(RPC_BIN, ['export', '--out', file, '--db', db], { stdio: 'ignore' });
  return file;
}

// Runs one step of a test and prints its wall time.
async function step(name, fn) {
  const started = Date.now();
  try {
    return await fn();
  } finally {
    console.log(`${name}: ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
}

const fileHash = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

function head(path, n = 120) {
  const fd = openSync(path, 'r');
  try {
    const buf = Buffer.alloc(n);
    const got = readSync(fd, buf, 0, n, 0);
    return buf.subarray(0, got).toString('utf8');
  } finally {
    closeSync(fd);
  }
}

const gifts = (app) => sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n;
// A gift's memo as the ledger holds it.
const memoIn = (app, i) => sql(app, `SELECT memo FROM contributions WHERE id = 'g${i}'`)[0]?.memo;

test(`a backup of ${GIFTS} gifts through the window: restore, Cancel, export, plain and encrypted`, { timeout: TIMEOUT }, async () => {
  const started = Date.now();
  await withBackupPage(async (app) => {
    const file = await step('make the document', () => makeBackup(app.dir, GIFTS, MEMO));
    const size = statSync(file).size;
    console.log(`plain document: ${(size / 1e6).toFixed(0)} MB, ${GIFTS} gifts, memos of ${MEMO} bytes`);
    if (GIFTS === DEFAULT_GIFTS && MEMO === DEFAULT_MEMO) {
      assert.ok(size > OLD_LIMIT * 1.05, `the document (${size} bytes) should be well above ${OLD_LIMIT} bytes`);
    }
    const lastGift = GIFTS;
    await setUp(app);
    await app.request('POST', '/timeouts', { script: 600000 });
    await openPanel(app, 'backup');

    // Restore (Replace): the file read and checked, then restored, each
    // with its progress shown.
    const thousands = (n) => n.toLocaleString('en-US');
    await step('restore', async () => {
      app.choose(file);
      const checking = await recordWork(app);
      await app.click('#import-backup');
      const checkPhases = await checking.done();
      assert.ok(checkPhases.includes('Reading: # MB of # MB'), checkPhases.join(' | '));
      assert.ok(checkPhases.includes('Checking: # MB of # MB'), checkPhases.join(' | '));
      const progress = await answerRestore(app, 'replace', { record: true, timeout: 600000 });
      const phases = await progress.done();
      assert.ok(phases.includes('Reading: # MB of # MB'), phases.join(' | '));
      assert.ok(phases.includes('Writing: # of # rows'), phases.join(' | '));
      await panelReady(app, 'giving', { timeout: 120000 });
      await expectMessage(app, `Restored large.json. Members: 1,000 added; Gifts: ${thousands(GIFTS)} added. `
        + 'A safety copy of the ledger was made first.');
    });
    assert.equal(gifts(app), GIFTS);
    assert.equal(memoIn(app, lastGift), memoOf(lastGift, MEMO));

    // Cancel in the middle of the writing: the ledger file is as it was.
    const before = fileHash(app.dbPath);
    await step('restore cancelled while writing', async () => {
      await openPanel(app, 'backup');
      await app.click('#import-backup');
      const progress = await answerRestore(app, 'replace', { record: true, timeout: 600000 });
      await waitFor(app, '#work[data-phase="writing"]', { timeout: 120000 });
      await app.click('#work-cancel');
      // Rolling back a replacing restore of this size takes a while.
      await progress.done();
      await expectMessage(app, 'Cancelled; nothing was changed.');
    });
    assert.equal(fileHash(app.dbPath), before);

    // Export to the chosen file: the same document but for its time and church name.
    const out = join(app.dir, 'exported.json');
    await step('export', async () => {
      app.choose(out);
      const progress = await recordWork(app);
      await app.click('#export-backup');
      const exportPhases = await progress.done();
      assert.ok(exportPhases.includes('Writing: # of # rows'), exportPhases.join(' | '));
      await expectMessage(app, /^Backup saved to exported\.json \(/);
    });
    assert.ok(Math.abs(statSync(out).size - size) < 100, `${statSync(out).size} vs ${size}`);
    assert.match(head(out), /^\{\n {2}"format": "shepherdfolio-desktop-backup",/);
    rmSync(out);

    // Encrypted export, then its restore into an emptied ledger.
    const sealed = join(app.dir, 'sealed.json');
    await step('encrypted export', async () => {
      app.choose(sealed);
      const progress = await recordWork(app);
      await app.click('#export-backup-enc');
      await answerNewPassword(app, 'correct horse');
      const sealingPhases = await progress.done();
      assert.ok(sealingPhases.includes('Writing: # of # rows'), sealingPhases.join(' | '));
      await expectMessage(app, /^Backup saved to sealed\.json \(/);
    });
    console.log(`sealed document: ${(statSync(sealed).size / 1e6).toFixed(0)} MB`);
    assert.ok(statSync(sealed).size > size * 4 / 3, 'the envelope holds the whole document in Base64');
    await app.invoke('create_member', { firstName: 'Extra', lastName: 'Person' });
    await step('encrypted restore', async () => {
      await openPanel(app, 'backup');
      await app.click('#import-backup-enc');
      await answerPrompt(app, 'sealed.json is a sealed backup. Backup encryption password', 'correct horse',
        { masked: true });
      const progress = await answerRestore(app, 'replace', { record: true, timeout: 600000 });
      const sealedPhases = await progress.done();
      assert.ok(sealedPhases.includes('Checking: # MB of # MB'), sealedPhases.join(' | '));
      await panelReady(app, 'giving', { timeout: 120000 });
      await expectMessage(app, 'Restored sealed.json. Members: 1 removed, 1,000 unchanged. '
        + 'A safety copy of the ledger was made first.');
    });
    assert.equal(gifts(app), GIFTS);
    assert.equal(memoIn(app, lastGift), memoOf(lastGift, MEMO));
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM members WHERE last_name = 'Person'")[0].n, 0);
  });
  console.log(`whole test: ${((Date.now() - started) / 1000).toFixed(1)} s`);
});

// An argument WebKit cannot turn into JSON text (here a string of 450 MB) is
// told as such, never as a missing key.
test('an argument too large to pass is told as such', { timeout: TIMEOUT }, async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    await app.request('POST', '/timeouts', { script: 600000 });
    const r = await app.executeAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.invoke.postMessage({ cmd: 'import_backup', args: { backupJson: 'x'.repeat(450e6), replace: true } })
        .then(() => done('resolved'), (e) => done(e.message));`);
    assert.equal(r, 'The arguments of import_backup could not be passed to the program: they are too large or not plain data.');
  });
});

// The window closed in the middle of a restore: the work is stopped and
// rolled back, and the ledger opens as it was.
test('closing the window in the middle of a restore leaves nothing half-done', { timeout: TIMEOUT }, async () => {
  let dir;
  let db;
  let before;
  await withBackupPage(async (app) => {
    dir = app.dir;
    db = app.dbPath;
    app.ownsDir = false;
    const file = makeBackup(app.dir, Number(process.env.SF_E2E_CLOSE_GIFTS || 200_000));
    await setUp(app);
    await app.invoke('create_member', { firstName: 'Kept', lastName: 'Member' });
    before = execFileSync('sqlite3', [db, '.dump'], { encoding: 'utf8', maxBuffer: 1 << 30 });
    await openPanel(app, 'backup');
    app.choose(file);
    await app.click('#import-backup');
    await answerRestore(app, 'replace', { timeout: 600000 });
    await waitFor(app, '#work[data-phase="writing"]', { timeout: 300000 });
    // withPage's closing checks would meet a page that is gone: close here.
    await app.close();
  }).catch((e) => {
    if (!/no WebDriver session/.test(e.message)) throw e;
  });
  try {
    const after = execFileSync('sqlite3', [db, '.dump'], { encoding: 'utf8', maxBuffer: 1 << 30 });
    assert.equal(after, before);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
