// The Backup panel through the program's real file dialog. With
// SF_AUTOMATION_CHOSEN_FILE empty the shell shows the GTK file dialog even
// under --automation, and the tests answer it the way a user would: real key
// presses on the X server (xdotool), after waiting for the dialog window by
// the title the page gives it. What the dialog answers becomes the token the
// page passes on: the export writes the file typed there, the restore reads
// it, Escape or Cancel does nothing, and an existing file is replaced only
// after the dialog's own question.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { pollUntil, RPC_BIN } from './harness.mjs';
import {
  PIN, calls, expectMessage, expectNoDialog, openPanel, panelReady, recordCalls, setUp, sql, withPage,
} from './ui-support.mjs';
import { answerRestore } from './backup-support.mjs';

const PRODUCT = 'ShepherdFolio Desktop';
const PLAIN_EXPORT = 'Export plaintext backup';
const PLAIN_RESTORE = 'Import plaintext backup';

// --- The X server, through xdotool and xprop -------------------------------

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 30000 });
  if (r.error) throw new Error(`xdotool ${args.join(' ')}: ${r.error.message} (is the package xdotool installed?)`);
  return r;
}

// Ids of the mapped windows whose title is exactly `title`.
function windowsTitled(title) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const r = xdotool('search', '--onlyvisible', '--name', pattern);
  return r.status === 0 ? r.stdout.trim().split('\n').map(Number) : [];
}

// Ids of the mapped windows of the process `pid`.
function windowsOf(pid) {
  const r = xdotool('search', '--onlyvisible', '--pid', String(pid));
  return r.status === 0 ? r.stdout.trim().split('\n').map(Number) : [];
}

// The window type and the window a dialog is kept above.
function windowRole(id) {
  const props = execFileSync('xprop', ['-id', String(id), '_NET_WM_WINDOW_TYPE', 'WM_TRANSIENT_FOR'],
    { encoding: 'utf8' });
  const transient = /WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(props);
  return { dialog: props.includes('_NET_WM_WINDOW_TYPE_DIALOG'), transientFor: transient ? Number(transient[1]) : null };
}

// Key presses (xdotool's names, e.g. "ctrl+l", "Escape") sent to the window
// `id` once it has the keyboard focus: real input, as from a keyboard.
function press(id, ...keys) {
  const focus = xdotool('windowfocus', '--sync', String(id));
  assert.equal(focus.status, 0, `could not focus window ${id}: ${focus.stderr}`);
  const r = xdotool('key', ...keys);
  assert.equal(r.status, 0, r.stderr);
}

function typeText(id, text) {
  const focus = xdotool('windowfocus', '--sync', String(id));
  assert.equal(focus.status, 0, `could not focus window ${id}: ${focus.stderr}`);
  const r = xdotool('type', '--delay', '15', text);
  assert.equal(r.status, 0, r.stderr);
}

// The program's process (the one that owns the window).
function programPid(app) {
  const found = app.processes().find((p) => p.exe && p.exe.endsWith('/shepherdfolio-desktop'));
  assert.ok(found, 'the program is not running');
  return found.pid;
}

// Waits for the file dialog titled `title` and checks that it is a dialog
// kept above the program's window. Returns its id.
async function fileDialog(title) {
  const id = await pollUntil(() => {
    const ids = windowsTitled(title);
    return ids.length === 1 ? ids[0] : null;
  }, `no file dialog titled "${title}" appeared`, { timeout: 15000 });
  const [main] = windowsTitled(PRODUCT);
  assert.ok(main, 'the program\'s window is not mapped');
  assert.deepEqual(windowRole(id), { dialog: true, transientFor: main });
  return id;
}

async function dialogClosed(id, title) {
  await pollUntil(() => !windowsTitled(title).includes(id), `the dialog "${title}" is still open`, { timeout: 15000 });
}

// Answers the file dialog `id` (titled `title`, of the process `pid`) with
// `path`: Ctrl+L (the location), the whole entry selected (a save dialog
// fills in the suggested name), the path typed, Return. An open dialog keeps
// its Open button greyed out until the typed location has stood still for a
// moment (GTK waits 150 ms after the last key), and a Return before then does
// nothing, as it would for a quick typist: when the dialog is still open with
// nothing else shown over it a while after a Return (a taken Return closes it
// within milliseconds, but a busy machine may be slow), Return is pressed
// again. Resolves once the dialog has closed, or once it has put a question
// of its own above itself.
async function answerWithPath(id, title, pid, path) {
  press(id, 'ctrl+l', 'ctrl+a');
  typeText(id, path);
  const acted = () => !windowsTitled(title).includes(id) || windowsOf(pid).length > 2;
  for (let attempt = 1; ; attempt += 1) {
    press(id, 'Return');
    if (await pollUntil(acted, 'not yet', { timeout: 5000 }).catch(() => false)) return;
    if (attempt === 4) throw new Error(`the dialog "${title}" did not take ${path}`);
  }
}

// --- The page and the ledger -----------------------------------------------

// A page whose file dialogs are the real ones.
const withDialogPage = (fn) => withPage({ env: { SF_AUTOMATION_CHOSEN_FILE: '' } }, fn);

async function seed(app) {
  const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
  await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 4200,
    giftDate: '2025-05-05', method: 'CASH' });
  return ada;
}

// What the ledger holds, for comparing before and after.
const ledgerRows = (app) => ({
  members: sql(app, 'SELECT id, first_name, last_name FROM members ORDER BY id'),
  gifts: sql(app, 'SELECT id, amount_cents, status FROM contributions ORDER BY id'),
  audit: sql(app, 'SELECT count(*) AS n FROM contribution_audit'),
});

// The commands the page sent since recordCalls, without the progress polls of long work.
const sentCommands = async (app) => (await calls(app)).filter((c) => c.cmd !== 'work_progress');

const isBackupLike = (n) => n.endsWith('.json') || n.includes('partial');
const jsonFiles = (dir) => readdirSync(dir).filter(isBackupLike).sort();
// Every such file anywhere under `dir` (the test's home, where the save dialog starts, included).
const jsonFilesUnder = (dir) => readdirSync(dir, { recursive: true }).filter((p) => isBackupLike(basename(p))).sort();

// The backup file's head and size, as a document of this program.
function checkBackupFile(path, message) {
  const bytes = statSync(path).size;
  assert.ok(message.includes(`(${(bytes / 1024).toFixed(1)} KB)`), `${message} for ${bytes} bytes`);
  const text = readFileSync(path, 'utf8');
  assert.match(text.slice(0, 200), /^\{\s*"format": "shepherdfolio-desktop-backup",/);
  const doc = JSON.parse(text);
  assert.equal(doc.church_name, 'Grace Chapel');
  assert.deepEqual(doc.data.contributions.map((c) => c.amount_cents), [4200]);
  return doc;
}

// Restores `backup` with the command line into a copy of the ledger and
// returns the copy's members.
function restoredMembers(app, backup, scratch) {
  const copy = join(scratch, 'copy.sqlite');
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', app.dbPath, `.backup '${copy}'`]);
  const pinFile = join(scratch, 'pin');
  writeFileSync(pinFile, `${PIN}\n`);
  execFileSync(RPC_BIN, ['restore', backup, '--db', copy, '--pin-file', pinFile], { stdio: ['ignore', 'ignore', 'pipe'] });
  return execFileSync('sqlite3', ['-json', copy, 'SELECT last_name FROM members ORDER BY last_name'], { encoding: 'utf8' })
    .trim();
}

// --- Tests -------------------------------------------------------------------

test('export through the real save dialog writes the file typed there', async () => {
  await withDialogPage(async (app) => {
    await setUp(app);
    await seed(app);
    await openPanel(app, 'backup');
    const out = join(app.dir, 'chosen');
    mkdirSync(out);
    const saved = join(out, 'church backup.json');

    await recordCalls(app);
    await app.click('#export-backup');
    const id = await fileDialog(PLAIN_EXPORT);
    await answerWithPath(id, PLAIN_EXPORT, programPid(app), saved);
    await dialogClosed(id, PLAIN_EXPORT);
    const message = await expectMessage(app, /^Backup saved to church backup\.json \(\d+(\.\d)? KB\)\.$/);
    assert.deepEqual(jsonFiles(out), ['church backup.json'], 'only the backup, no partial file');
    checkBackupFile(saved, message);
    // The page passed the token the dialog's answer was kept under.
    const sent = await sentCommands(app);
    assert.deepEqual(sent.map((c) => c.cmd), ['choose_file', 'export_backup_file']);
    assert.match(sent[1].args.file, /^[0-9a-f]{32}$/);

    // The file restores: a ledger that has gained Bob since has only Ada after it.
    await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
    const scratch = join(app.dir, 'scratch');
    mkdirSync(scratch);
    assert.equal(restoredMembers(app, saved, scratch), '[{"last_name":"Lovelace"}]');
    assert.deepEqual(sql(app, 'SELECT last_name FROM members ORDER BY last_name').map((r) => r.last_name),
      ['Baker', 'Lovelace'], 'the program\'s own ledger is untouched by the copy\'s restore');
  });
});

test('restore through the real open dialog reads the file chosen there', async () => {
  await withDialogPage(async (app) => {
    await setUp(app);
    const ada = await seed(app);
    await openPanel(app, 'backup');
    const folder = join(app.dir, 'backups');
    mkdirSync(folder);
    const backup = join(folder, 'sunday.json');
    writeFileSync(backup, await app.invoke('export_backup'));
    await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });

    await recordCalls(app);
    await app.click('#import-backup');
    const id = await fileDialog(PLAIN_RESTORE);
    await answerWithPath(id, PLAIN_RESTORE, programPid(app), backup);
    await dialogClosed(id, PLAIN_RESTORE);
    await answerRestore(app, 'replace');
    await expectMessage(app, 'Restored sunday.json. Members: 1 removed, 1 unchanged. A safety copy of the ledger was made first.');
    await panelReady(app, 'giving');
    assert.deepEqual(sql(app, 'SELECT id FROM members'), [{ id: ada.id }]);
    const sent = await sentCommands(app);
    assert.deepEqual(sent.map((c) => c.cmd).slice(0, 3), ['choose_file', 'check_backup_file', 'restore_backup_file']);
    const restore = sent.find((c) => c.cmd === 'restore_backup_file');
    assert.match(restore.args.file, /^[0-9a-f]{32}$/);
    assert.equal(restore.args.replace, true);
  });
});

test('Escape or Cancel in the real dialogs: nothing is said, written or changed', async () => {
  await withDialogPage(async (app) => {
    await setUp(app);
    await seed(app);
    await openPanel(app, 'backup');
    const before = ledgerRows(app);
    const filesBefore = jsonFilesUnder(app.dir);
    const safety = join(app.dbPath, '..', 'safety');
    const safetyCopies = () => { try { return readdirSync(safety); } catch { return []; } };

    // The save dialog closed with Escape.
    await recordCalls(app);
    await app.click('#export-backup');
    const save = await fileDialog(PLAIN_EXPORT);
    press(save, 'Escape');
    await dialogClosed(save, PLAIN_EXPORT);
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file']);
    assert.deepEqual(jsonFilesUnder(app.dir), filesBefore, 'no file written');

    // The open dialog closed with its Cancel button (Alt+C), after a path was typed.
    const backup = join(app.dir, 'other.json');
    writeFileSync(backup, await app.invoke('export_backup'));
    await recordCalls(app);
    await app.click('#import-backup');
    const open = await fileDialog(PLAIN_RESTORE);
    press(open, 'ctrl+l');
    typeText(open, backup);
    press(open, 'alt+c');
    await dialogClosed(open, PLAIN_RESTORE);
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file']);
    assert.deepEqual(ledgerRows(app), before);
    assert.deepEqual(safetyCopies(), []);

    // The dialogs still work afterwards: Escape once more, then a real choice.
    await app.click('#export-backup');
    const again = await fileDialog(PLAIN_EXPORT);
    const saved = join(app.dir, 'after cancel.json');
    await answerWithPath(again, PLAIN_EXPORT, programPid(app), saved);
    await dialogClosed(again, PLAIN_EXPORT);
    checkBackupFile(saved, await expectMessage(app, /^Backup saved to after cancel\.json \(/));
    assert.deepEqual(ledgerRows(app), before);
  });
});

test('saving over an existing file asks first; only Replace overwrites it', async () => {
  await withDialogPage(async (app) => {
    await setUp(app);
    await seed(app);
    await openPanel(app, 'backup');
    const folder = join(app.dir, 'existing');
    mkdirSync(folder);
    const target = join(folder, 'old.json');
    writeFileSync(target, 'an older file');
    const pid = programPid(app);

    // The dialog's question waits above it, and the file is left alone while it does.
    const question = async (chooser) => {
      const known = new Set([...windowsTitled(PRODUCT), chooser]);
      const id = await pollUntil(() => windowsOf(pid).find((w) => !known.has(w)) ?? null,
        'the save dialog did not ask before replacing the file', { timeout: 15000 });
      assert.deepEqual(windowRole(id), { dialog: true, transientFor: chooser });
      assert.equal(readFileSync(target, 'utf8'), 'an older file');
      return id;
    };
    const gone = (id) => pollUntil(() => !windowsOf(pid).includes(id), 'the question is still open', { timeout: 15000 });

    await recordCalls(app);
    await app.click('#export-backup');
    const chooser = await fileDialog(PLAIN_EXPORT);
    await answerWithPath(chooser, PLAIN_EXPORT, pid, target);
    // Escape on the question: back in the save dialog, nothing written.
    const first = await question(chooser);
    press(first, 'Escape');
    await gone(first);
    assert.deepEqual(windowsTitled(PLAIN_EXPORT), [chooser], 'the save dialog stays open');
    assert.equal(readFileSync(target, 'utf8'), 'an older file');
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file']);

    // Save again and answer Replace (Alt+R): the backup takes the file's place.
    press(chooser, 'Return');
    const second = await question(chooser);
    press(second, 'alt+r');
    await gone(second);
    await dialogClosed(chooser, PLAIN_EXPORT);
    const message = await expectMessage(app, /^Backup saved to old\.json \(/);
    checkBackupFile(target, message);
    assert.deepEqual(jsonFiles(folder), ['old.json']);
    assert.deepEqual((await sentCommands(app)).map((c) => c.cmd), ['choose_file', 'export_backup_file']);
  });
});
