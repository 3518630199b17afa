// Automatic backups off this disk in the real window: set up in the Backup
// tab (the folder from the shell's folder chooser, the password kept in a
// real keyring), a change, the window closed: the close waits for the sealed
// backup with its progress line, the file is in the folder and restores the
// ledger; the next start finds the password in the keyring and the header
// tells the last backup. A Cancel while closing writes nothing and loses
// nothing; a missing folder is told in the header.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RPC_BIN, freshDirs, pollUntil, startApp } from './harness.mjs';
import { startKeyring } from './keyring-support.mjs';
import {
  PIN, answerConfirm, answerPrompt, dialog, openPanel, panelReady, setUp, sql, unlock, waitFor, waitIdle,
} from './ui-support.mjs';

const PASSWORD = 'sealed with care';
const NAME = /^shepherdfolio-encrypted-backup-\d{4}-\d\d-\d\dT\d{6}Z-auto-[0-9a-f]{8}\.json$/;
const LEDGER_BENCH = process.env.SF_LEDGER_BENCH_BIN || join(RPC_BIN, '..', 'bench', 'ledger_bench');

const backupsIn = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

// The window's program has ended (its window closed).
async function programGone(app) {
  await pollUntil(() => !app.processes().some((p) => /shepherdfolio-desktop$/.test(p.exe ?? '')),
    'the program did not end after its window closed', { timeout: 120000, interval: 100 });
}

// The Backup tab's set-up: folder, password twice, keep it in the keyring or not.
async function setUpAutoBackups(app, answerFile, folder, remember) {
  await openPanel(app, 'backup');
  await waitFor(app, '#auto-backup-setup');
  writeFileSync(answerFile, folder);
  await app.click('#auto-backup-setup');
  await answerPrompt(app, 'Password that seals the automatic backups (8+ characters)', PASSWORD, { masked: true });
  await answerPrompt(app, 'The same password again', PASSWORD, { masked: true });
  await answerConfirm(app, 'Keep the password in this computer\'s keyring, so that it is not asked at each start? '
    + 'Cancel holds it only until ShepherdFolio closes.', remember);
  await panelReady(app, 'backup');
  await waitFor(app, '#auto-backup-folder');
  assert.equal(await app.text('#auto-backup-folder'), `Folder: ${folder}`);
}

// Closes the window as a page's window.close() does (the close button and
// the driver come the same way) and waits for the closing box.
async function closeWindow(app) {
  await app.execute('window.close();');
  await waitFor(app, '#closing');
  return app.text('#closing-title');
}

// A scratch ledger restored from `file` with the command line; its households.
function restoredHouseholds(dir, file) {
  const db = join(dir, 'scratch.sqlite');
  const pin = join(dir, 'pin');
  const password = join(dir, 'password');
  writeFileSync(pin, PIN + '\n');
  writeFileSync(password, PASSWORD + '\n');
  execFileSync(RPC_BIN, ['rpc', '--db', db],
    { input: JSON.stringify({ id: 1, cmd: 'setup_church', args: { name: 'Scratch', adminPin: PIN } }) + '\n' });
  execFileSync(RPC_BIN, ['restore', file, '--password-file', password, '--pin-file', pin, '--db', db],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  return JSON.parse(execFileSync('sqlite3', ['-json', db, 'SELECT name FROM households ORDER BY name'],
    { encoding: 'utf8' }) || '[]').map((r) => r.name);
}

test('set up, change, close: the window waits for the sealed backup, which restores the ledger', async () => {
  const keyring = await startKeyring();
  const dirs = freshDirs();
  const folder = join(dirs.dir, 'stick');
  mkdirSync(folder);
  const answer = join(dirs.dir, 'answer');
  const env = { ...keyring.env, SF_AUTOMATION_CHOSEN_FILE: answer };
  try {
    let app = await startApp({ dataHome: dirs.dataHome, env });
    let before;
    try {
      await setUp(app);
      await setUpAutoBackups(app, answer, folder, true);
      assert.equal(await app.text('#auto-backup-password-state'), 'Password: kept in this computer\'s keyring');
      await app.invoke('create_household', { name: 'Okafor' });
      await app.invoke('create_household', { name: 'Lindqvist' });
      // (The daily backup may have come first on a slow machine: what
      // closing adds is counted.)
      before = backupsIn(folder);

      const title = await closeWindow(app);
      assert.equal(title, 'Saving the automatic backup before closing…');
      await programGone(app);
    } finally {
      await app.close();
    }
    const all = backupsIn(folder);
    const files = all.filter((f) => !before.includes(f));
    assert.equal(files.length, 1, JSON.stringify(all));
    assert.match(files[0], NAME);
    assert.ok(!files.some((f) => f.includes('.partial-')));
    // The sealed file opens with the password and holds the ledger.
    assert.deepEqual(restoredHouseholds(dirs.dir, join(folder, files[0])), ['Lindqvist', 'Okafor']);

    // The next start finds the password in the keyring; the header tells the
    // backup; closing without a change does not wait.
    app = await startApp({ dataHome: dirs.dataHome, env });
    try {
      await waitFor(app, '#unlock-btn');
      await app.waitUntil(`return document.getElementById('auto-backup-line')?.textContent.startsWith('Last backup off this disk: ');`,
        { timeout: 20000 });
      await pollUntil(async () => (await app.invoke('auto_backup_status')).password === 'keyring',
        'the password was not found in the keyring', { timeout: 20000, interval: 200 });
      await openPanel(app, 'backup');
      assert.equal(await app.text('#auto-backup-password-state'), 'Password: kept in this computer\'s keyring');
      const last = await app.text('#auto-backup-last');
      assert.ok(last.startsWith('Last backup: ') && last.endsWith(`, ${files[0]}`), last);
      await app.execute('window.close();');
      await programGone(app);
    } finally {
      await app.close();
    }
    assert.deepEqual(backupsIn(folder), all, 'nothing changed: no new backup');
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
    await keyring.stop();
  }
});

test('Cancel while closing writes no backup and the ledger keeps every change', async () => {
  const dirs = freshDirs();
  const folder = join(dirs.dir, 'stick');
  mkdirSync(folder);
  const answer = join(dirs.dir, 'answer');
  // A ledger large enough that its backup takes a while (about 200,000 gifts).
  const db = join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data', 'church.sqlite');
  mkdirSync(join(dirs.dataHome, 'org.shepherdfolio.desktop', 'data'), { recursive: true });
  execFileSync(LEDGER_BENCH, ['--generate', db, '200000', '--church', 'Grace Chapel', '--pin', PIN],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  // No keyring here: the password is held for this run only.
  const env = { SF_AUTOMATION_CHOSEN_FILE: answer, DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: '' };
  let before;
  try {
    const app = await startApp({ dataHome: dirs.dataHome, env });
    try {
      await waitFor(app, '#unlock-btn');
      await unlock(app);
      await setUpAutoBackups(app, answer, folder, false);
      assert.equal(await app.text('#auto-backup-password-state'),
        'Password: held until ShepherdFolio closes (asked once per start)');
      await app.invoke('create_household', { name: 'Okafor' });
      before = backupsIn(folder);  // a daily one may have come first on a slow machine

      await closeWindow(app);
      // The progress line moves on, then Cancel.
      await app.waitUntil(`return /^(Preparing|Sealing)/.test(document.getElementById('closing-text').textContent);`,
        { timeout: 30000, interval: 20 });
      await app.click('#closing-cancel');
      await programGone(app);
    } finally {
      await app.close();
    }
    assert.deepEqual(backupsIn(folder), before, 'no new file, not even a partial one');
    const rows = execFileSync('sqlite3', [db, "SELECT count(*) FROM households WHERE name = 'Okafor'"], { encoding: 'utf8' });
    assert.equal(rows.trim(), '1');
    // The ledger is back in its own journal mode and whole.
    assert.equal(execFileSync('sqlite3', [db, 'PRAGMA journal_mode; PRAGMA integrity_check;'], { encoding: 'utf8' }).trim(),
      'delete\nok');
    assert.ok(!existsSync(db + '-wal') || statSync(db + '-wal').size === 0);
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
});

test('a missing folder is told in the header, and the ledger stays usable', async () => {
  const dirs = freshDirs();
  const folder = join(dirs.dir, 'stick');
  mkdirSync(folder);
  const answer = join(dirs.dir, 'answer');
  const env = { SF_AUTOMATION_CHOSEN_FILE: answer, DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: '' };
  try {
    const app = await startApp({ dataHome: dirs.dataHome, env });
    try {
      await setUp(app);
      await setUpAutoBackups(app, answer, folder, false);
      rmSync(folder, { recursive: true });
      await app.click('#auto-backup-now');
      const expected = `Backup folder not found: ${folder}. Connect the drive that holds it, or choose another folder `
        + 'in the Backup tab; the ledger is unaffected.';
      await app.waitUntil(`return document.getElementById('auto-backup-line')?.textContent === ${JSON.stringify(expected)};`,
        { timeout: 20000 });
      const d = await dialog(app);
      assert.equal(d.text, expected);
      await app.click('#dialog-ok');
      await waitIdle(app);
      assert.equal(await app.attribute('#auto-backup-line', 'class'), 'auto-backup-line warn');
      // Said once: the header, not one dialog after another.
      assert.equal(await app.execute(`return document.querySelectorAll('#dialog').length;`), 0);
      await app.invoke('create_household', { name: 'Still here' });
      assert.equal(sql(app, "SELECT count(*) AS n FROM households WHERE name = 'Still here'")[0].n, 1);
      // Closing: the folder is missing, so the window closes at once.
      await app.execute('window.close();');
      await programGone(app);
    } finally {
      await app.close();
    }
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
});
