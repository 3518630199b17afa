// Backups larger than a message between the page and the program can carry
// (about 400 MB): restored and exported through the real window, plain and
// encrypted, with the progress shown while the work runs, and a Cancel in the
// middle of a restore that leaves the ledger file byte for byte as it was.
//
// The document is made beside the test: a ledger filled with sqlite3, then
// `shepherdfolio export`. SF_E2E_LARGE_GIFTS sets its number of gifts
// (default 200,000, a plain document of about 95 MB, which a shared test
// machine gets through in a few minutes; 900,000 makes one of about 430 MB).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, openSync, readSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { RPC_BIN } from './harness.mjs';
import { answerPrompt, dialog, expectMessage, openPanel, panelReady, setUp, sql, waitFor } from './ui-support.mjs';
import { answerRestore, withBackupPage } from './backup-support.mjs';

const GIFTS = Number(process.env.SF_E2E_LARGE_GIFTS || 200_000);
const TIMEOUT = 3_000_000;

// A ledger of `GIFTS` gifts by 1,000 members, exported with the command line.
function makeBackup(dir, GIFTS) {
  const db = join(dir, 'large.sqlite');
  execFileSync(RPC_BIN, ['rpc', '--db', db], { input: '{"id":1,"cmd":"get_bootstrap_state","args":{}}\n' });
  execFileSync('sqlite3', [db, `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO members SELECT 'm' || i, NULL, 'First' || i, 'Last' || i, 'giver' || i || '@example.org', NULL, 1,
      '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${GIFTS})
    INSERT INTO contributions SELECT 'g' || i, 'm' || (1 + i % 1000), 'fund_tithe', NULL, 100 + i % 5000,
      '2024-0' || (1 + i % 9) || '-1' || (i % 10), 'CHECK', 'check number ' || i || ' for the building fund appeal',
      'POSTED', NULL, NULL, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00' FROM n;
    COMMIT;`]);
  const file = join(dir, 'large.json');
  execFileSync(RPC_BIN, ['export', '--out', file, '--db', db], { stdio: 'ignore' });
  return file;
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

// Waits for the progress box, collects what it shows until the work ends,
// and returns the texts seen.
async function watchProgress(app) {
  await waitFor(app, '#work', { timeout: 60000 });
  const seen = new Set();
  for (;;) {
    const t = await app.execute(`const w = document.getElementById('work');
      return w ? document.getElementById('work-text').textContent : null;`);
    if (t === null) break;
    seen.add(t.replace(/[\d.,]+/g, '#'));
    // The next change the page draws: new progress text, or the box gone.
    await app.waitUntil(`const w = document.getElementById('work-text');
      return !w || w.textContent !== ${JSON.stringify(t)};`, { timeout: 600000 });
  }
  return [...seen];
}

const gifts = (app) => sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n;

test(`a backup of ${GIFTS} gifts through the window: restore, Cancel, export, plain and encrypted`, { timeout: TIMEOUT }, async () => {
  await withBackupPage(async (app) => {
    const file = makeBackup(app.dir, GIFTS);
    const size = statSync(file).size;
    console.log(`plain document: ${(size / 1e6).toFixed(0)} MB, ${GIFTS} gifts`);
    await setUp(app);
    await app.request('POST', '/timeouts', { script: 600000 });
    await openPanel(app, 'backup');

    // Restore (Replace) with its progress shown.
    app.choose(file);
    await app.click('#import-backup');
    await answerRestore(app, 'replace');
    const phases = await watchProgress(app);
    assert.ok(phases.includes('Reading: # MB of # MB'), phases.join(' | '));
    assert.ok(phases.includes('Writing: # of # rows'), phases.join(' | '));
    await panelReady(app, 'giving', { timeout: 120000 });
    await expectMessage(app, new RegExp(`^Restored large\\.json: 0 households, 1000 members, 3 funds, 0 pledges, ${GIFTS} gifts, 0 audit entries\\.`));
    assert.equal(gifts(app), GIFTS);

    // Cancel in the middle of the writing: the ledger file is as it was.
    const before = fileHash(app.dbPath);
    await openPanel(app, 'backup');
    await app.click('#import-backup');
    await answerRestore(app, 'replace');
    await waitFor(app, '#work[data-phase="writing"]', { timeout: 120000 });
    await app.click('#work-cancel');
    // Rolling back a replacing restore of this size takes a while.
    await dialog(app, { timeout: 600000 });
    await expectMessage(app, 'Cancelled; nothing was changed.');
    assert.equal(fileHash(app.dbPath), before);

    // Export to the chosen file: the same document but for its time and church name.
    const out = join(app.dir, 'exported.json');
    app.choose(out);
    await app.click('#export-backup');
    const exportPhases = await watchProgress(app);
    assert.ok(exportPhases.includes('Writing: # of # rows'), exportPhases.join(' | '));
    await expectMessage(app, /^Backup saved to exported\.json \(/);
    assert.ok(Math.abs(statSync(out).size - size) < 100, `${statSync(out).size} vs ${size}`);
    assert.match(head(out), /^\{\n {2}"format": "shepherdfolio-desktop-backup",/);

    // Encrypted export, then its restore into an emptied ledger.
    const sealed = join(app.dir, 'sealed.json');
    app.choose(sealed);
    await app.click('#export-backup-enc');
    await answerPrompt(app, 'Backup encryption password (8+ characters)', 'correct horse', { masked: true });
    await watchProgress(app);
    await expectMessage(app, /^Backup saved to sealed\.json \(/);
    assert.ok(statSync(sealed).size > size * 4 / 3, 'the envelope holds the whole document in Base64');
    await app.invoke('create_member', { firstName: 'Extra', lastName: 'Person' });
    await openPanel(app, 'backup');
    await app.click('#import-backup-enc');
    await answerPrompt(app, 'Backup encryption password', 'correct horse', { masked: true });
    await answerRestore(app, 'replace');
    const sealedPhases = await watchProgress(app);
    assert.ok(sealedPhases.includes('Checking: # MB of # MB'), sealedPhases.join(' | '));
    await panelReady(app, 'giving', { timeout: 120000 });
    await expectMessage(app, new RegExp(`^Restored sealed\\.json: .* ${GIFTS} gifts`));
    assert.equal(gifts(app), GIFTS);
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM members WHERE last_name = 'Person'")[0].n, 0);
  });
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
    await answerRestore(app, 'replace');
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
