// The Backup panel: plain and encrypted exports written by the program to the
// file chosen in its save dialog, restores of both (read and checked first,
// then Merge, Replace with the church's name typed, or Cancel; wrong
// password; damaged files; what changed), the check of a backup file, the
// safety copies and putting one back, and the online-edition import with
// its preview, duplicate question and closing messages.
//
// Under --automation the shell's file dialog answers with the path written
// in the file named by SF_AUTOMATION_CHOSEN_FILE (app.choose below).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RPC_BIN } from './harness.mjs';
import {
  activeTab,
  PIN, answerConfirm, answerPrompt, calls, expectMessage, lock, expectNoDialog, recordCalls,
  setUp, shot, sql, tableRows, unlock,
  openPanel, panelReady,
  today, waitFor, waitIdle, withPage,
} from './ui-support.mjs';
import { REPEATED_IMPORT_QUESTION, answerNewPassword, answerRestore, restoreQuestion, withBackupPage } from './backup-support.mjs';

async function openBackup(app) {
  await openPanel(app, 'backup');
}

// Waits for the page's refresh after a restore: the Giving tab is opened anew
// and has finished drawing (its fund choices too).
async function expectGivingAfterRefresh(app) {
  await panelReady(app, 'giving');
  assert.equal(await activeTab(app), 'giving');
}

async function seed(app) {
  const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
  const gift = await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 4200,
    giftDate: '2025-05-05', method: 'CASH' });
  return { ada, gift };
}

const safetyFolder = (app) => join(app.dbPath, '..', 'safety');
const safetyCopies = (app) => { try { return readdirSync(safetyFolder(app)).sort(); } catch { return []; } };

test('the Backup panel as drawn', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    await openBackup(app);
    const panel = await app.execute(`const cards = document.querySelectorAll('#panel .card');
      return {
        headings: [...cards].map((c) => c.querySelector('h2').textContent),
        notes: [...document.querySelectorAll('#panel p.muted')].map((p) => p.textContent),
        buttons: [...document.querySelectorAll('#panel button')].map((b) => [b.id, b.textContent]),
        inputs: document.querySelectorAll('#panel input').length,
        none: document.getElementById('safety-none').textContent,
        preview: [document.getElementById('online-preview').tagName, document.getElementById('online-preview').className ?? '',
                  document.getElementById('online-preview').textContent] };`);
    assert.deepEqual(panel, {
      headings: ['Local backup', 'Automatic backups off this disk', 'Safety copies', 'Import from ShepherdFolio Online'],
      notes: ['Unlock your PIN first. Encrypted backups use Argon2id + AES-256-GCM (password 8+ characters).',
        'A sealed backup goes to a folder you choose (a USB stick, or a folder a sync service copies off this computer) '
        + 'when ShepherdFolio closes after a change, and at most once a day while it is open. The newest are kept; older '
        + 'ones it wrote there are removed, and nothing else.',
        'Before a restore, an online import, putting a copy back or merging two members, the ledger is copied here; '
        + 'a copy is kept when the ledger changed. The newest five are kept.',
        'Use JSON from Online → Backup & Restore. Preview before import.'],
      buttons: [['export-backup', 'Export plaintext backup'], ['export-backup-enc', 'Export encrypted backup'],
        ['import-backup', 'Import plaintext backup'], ['import-backup-enc', 'Import encrypted backup'],
        ['check-backup', 'Check a backup file'], ['auto-backup-setup', 'Set up automatic backups…'],
        ['import-online', 'Import online backup JSON']],
      inputs: 0,
      none: 'No safety copies yet.',
      preview: ['DIV', '', ''],
    });
    // Arguments that are not plain data are told as such, not as a missing key.
    const cyclic = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const args = { backupJson: 'x', replace: true }; args.self = args;
      window.webkit.messageHandlers.invoke.postMessage({ cmd: 'import_backup', args }).then(() => done('resolved'), (e) => done(e.message));`);
    assert.equal(cyclic, 'The arguments of import_backup could not be passed to the program: they are too large or not plain data.');

    await shot(app, 'backup-unlocked');
    await lock(app);
    await openBackup(app);
    await shot(app, 'backup-locked');
  });
});

test('plain export to the chosen file, then restore: Cancel, Merge, Replace, safety copies, damaged files', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    const { ada } = await seed(app);
    await openBackup(app);

    // The save dialog cancelled: no call, no file.
    await recordCalls(app);
    app.choose(null);
    await app.click('#export-backup');
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file']);

    // Saved where the dialog says, under the name given there.
    const saved = join(app.dir, 'my backup.json');
    writeFileSync(saved, 'an older file');
    app.choose(saved);
    await recordCalls(app);
    await app.click('#export-backup');
    const done = await expectMessage(app, /^Backup saved to my backup\.json \(\d+(\.\d)? KB\)\.$/);
    const text = readFileSync(saved, 'utf8');
    assert.ok(done.includes(`(${(text.length / 1024).toFixed(1)} KB)`), done);
    assert.deepEqual(readdirSync(app.dir).filter((n) => n.includes('partial')), []);
    const doc = JSON.parse(text);
    assert.equal(doc.format, 'shepherdfolio-desktop-backup');
    assert.equal(doc.church_name, 'Grace Chapel');
    assert.deepEqual(doc.data.contributions.map((c) => c.amount_cents), [4200]);
    // The page sent only the dialog's token, never a path or the text.
    const [choose, exported] = await calls(app);
    assert.deepEqual(choose.args, { mode: 'save', suggestedName: `shepherdfolio-desktop-backup-${today()}.json`,
      title: 'Export plaintext backup' });
    assert.equal(exported.cmd, 'export_backup_file');
    assert.match(exported.args.file, /^[0-9a-f]{32}$/);
    assert.equal(exported.args.password, null);
    // The file holds the text command's document.
    assert.equal(text, await app.invoke('export_backup').then((t) => {
      const a = JSON.parse(t); a.exported_at = doc.exported_at; return JSON.stringify(a, null, 2); }));

    // A path made up by the page is refused: only chosen files are known.
    for (const [cmd, args] of [['restore_backup_file', { file: saved, password: null, replace: true }],
      ['export_backup_file', { file: join(app.dir, 'x.json'), password: null }],
      ['import_online_file', { file: saved, replace: false }],
      // A token chosen for saving does not open a file for reading.
      ['restore_backup_file', { file: exported.args.file, password: null, replace: true }]]) {
      const r = await app.invokeSettled(cmd, args);
      assert.deepEqual(r, { ok: false, error: 'The chosen file is no longer known; choose the file again.' });
    }

    // After the export: a second member and a second gift.
    const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
    await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_offering', amountCents: 100,
      giftDate: '2025-06-01', method: 'CASH' });
    const members = () => sql(app, 'SELECT last_name FROM members ORDER BY last_name').map((r) => r.last_name);

    // Cancel on the restore question, asked once the file has been read and
    // checked: what the backup holds beside the ledger; nothing written, no
    // safety copy.
    await recordCalls(app);
    app.choose(saved);
    await app.click('#import-backup');
    const q = await restoreQuestion(app);
    assert.deepEqual(q.buttons, ['Cancel', 'Replace (disabled)', 'Merge']);
    assert.equal(q.focused, 'dialog-merge');
    assert.equal(q.verdict, 'my backup.json is whole: every checksum and every record checks out.');
    assert.equal(q.otherChurch, null);
    assert.equal(q.nameNote, 'To replace this ledger\'s records, type its church name, Grace Chapel:');
    assert.deepEqual(q.rows.filter((r) => ['Church', 'Members', 'Gifts', 'Settings', 'Posted gifts', 'Newest gift'].includes(r[0])), [
      ['Church', 'Grace Chapel', 'Grace Chapel'], ['Members', '1', '2'], ['Gifts', '1', '2'], ['Settings', '0', '0'],
      ['Posted gifts', '1 totalling $42.00', '2 totalling $43.00'], ['Newest gift', '2025-05-05', '2025-06-01']]);
    assert.match(q.rows[1][1], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);
    // A name that is not the church's keeps Replace out of reach.
    await app.type('#restore-name', 'Grace');
    assert.equal(await app.execute(`return document.getElementById('dialog-replace').disabled;`), true);
    await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
    await app.click('#dialog-cancel');
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file', 'check_backup_file']);
    assert.deepEqual(members(), ['Baker', 'Lovelace']);
    assert.deepEqual(safetyCopies(app), []);

    // Merge: the later records stay, Ada's e-mail comes back; a safety copy was made first.
    await app.invoke('update_member', { id: ada.id, firstName: 'Ada', lastName: 'Lovelace', householdId: null,
      email: 'ada@example.org', phone: null, active: true });
    await app.click('#import-backup');
    await answerRestore(app, 'merge');
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Merged my backup.json. Members: 1 changed, 1 unchanged. A safety copy of the ledger was made first.');
    assert.deepEqual(members(), ['Baker', 'Lovelace']);
    assert.equal(sql(app, `SELECT email FROM members WHERE id = '${ada.id}'`)[0].email, null);
    assert.equal(safetyCopies(app).length, 1);
    assert.match(safetyCopies(app)[0], /^church\.\d{8}T\d{9}Z\.restore-merge\.sqlite3$/);

    // The same merge again changes nothing: it says so, and keeps no copy.
    await openBackup(app);
    await app.click('#import-backup');
    await answerRestore(app, 'merge');
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Merged my backup.json: nothing in the ledger changed, so no safety copy was kept.');
    assert.equal(safetyCopies(app).length, 1);

    // Replace, with the church's name typed: the ledger is the backup again.
    await openBackup(app);
    await recordCalls(app);
    await app.click('#import-backup');
    await answerRestore(app, 'replace');
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Restored my backup.json. Members: 1 removed, 1 unchanged; Gifts: 1 removed, 1 unchanged; '
      + 'Audit entries: 1 removed, 1 unchanged. A safety copy of the ledger was made first.');
    const [sent] = await calls(app, 'restore_backup_file');
    assert.equal(sent.args.replace, true);
    assert.match(sent.args.file, /^[0-9a-f]{32}$/);
    assert.deepEqual(sql(app, 'SELECT id FROM members'), [{ id: ada.id }]);
    assert.deepEqual(await tableRows(app, '#panel table'), [['2025-05-05', 'Ada Lovelace', 'Tithes', '$42.00', 'POSTED', 'CASH', '', '', '',
      'Correct Void Audit trail']]);

    // The Backup panel lists both copies, newest first; putting back the
    // older one (made before the merge) brings Bob back.
    await openBackup(app);
    const listed = await tableRows(app, '#safety-copies');
    assert.equal(listed.length, 2);
    assert.deepEqual(listed.map((r) => r[2]), ['a replacing restore', 'a merging restore']);
    assert.deepEqual(listed.map((r) => r[3]), ['Put back', 'Put back']);
    await app.click('#safety-copies tr:nth-child(2) .put-back');
    await answerConfirm(app, `Put back the safety copy of ${listed[1][0]}? The ledger as it stands now is replaced by that copy; `
      + 'a safety copy of it is made first.', true);
    await expectGivingAfterRefresh(app);
    await expectMessage(app, `Put back the safety copy of ${listed[1][0]}.`);
    assert.deepEqual(members(), ['Baker', 'Lovelace']);
    assert.equal(safetyCopies(app).filter((n) => n.includes('put-back')).length, 1);
    // The put-back is undone by putting back the copy it made.
    await openBackup(app);
    assert.equal((await tableRows(app, '#safety-copies'))[0][2], 'putting a copy back');
    // Cancel on the question: nothing changes.
    const newest = (await tableRows(app, '#safety-copies'))[0][0];
    await app.click('#safety-copies tr:nth-child(1) .put-back');
    await answerConfirm(app, `Put back the safety copy of ${newest}? The ledger as it stands now is replaced by that copy; `
      + 'a safety copy of it is made first.', false);
    await expectNoDialog(app);
    assert.deepEqual(members(), ['Baker', 'Lovelace']);

    // Locked: the file is still read and shown (reading needs no session);
    // the restore is refused with the native message and nothing changes.
    await lock(app);
    await openBackup(app);
    await app.click('#import-backup');
    await answerRestore(app, 'merge');
    await expectMessage(app, 'Unlock with admin PIN to import.');
    assert.deepEqual(members(), ['Baker', 'Lovelace']);
    await unlock(app);

    // A damaged file: the message of its check, no question, the ledger unchanged.
    const broken = join(app.dir, 'broken.json');
    writeFileSync(broken, text.replace('"amount_cents": 4200', '"amount_cents": 4300'));
    const copies = safetyCopies(app);
    await openBackup(app);
    await recordCalls(app);
    app.choose(broken);
    await app.click('#import-backup');
    await expectMessage(app, 'Backup checksum mismatch — file may be corrupted.');
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file', 'check_backup_file']);
    assert.deepEqual(members(), ['Baker', 'Lovelace']);

    // A file that is not JSON: the reader's message as it stands, nothing written.
    const junk = join(app.dir, 'junk.json');
    writeFileSync(junk, 'not json at all');
    app.choose(junk);
    await app.click('#import-backup');
    const message = await expectMessage(app, /\S/);
    assert.doesNotMatch(message, /^Restored/);
    assert.deepEqual(members(), ['Baker', 'Lovelace']);
    assert.deepEqual(safetyCopies(app), copies, 'no safety copy for a file that fails its checks');

    // A folder the program cannot write to: the message, no file.
    app.choose('/proc/sf-no-such-folder/backup.json');
    await app.click('#export-backup');
    await expectMessage(app, 'File not found: /proc/sf-no-such-folder');
  });
});

test('encrypted export, then restore: cancelled, wrong password, right password', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    await seed(app);
    await openBackup(app);
    const saved = join(app.dir, 'sealed.json');
    app.choose(saved);

    // Cancel, or a password too short: no call, no file.
    await recordCalls(app);
    await app.click('#export-backup-enc');
    await waitFor(app, '#new-password-cancel');
    await app.click('#new-password-cancel');
    await app.click('#export-backup-enc');
    await answerNewPassword(app, 'short7c');
    await app.waitUntil(`return document.getElementById('new-password-error').textContent
      === 'Backup password must be at least 8 characters.';`);
    await app.click('#new-password-cancel');
    await waitIdle(app);
    assert.deepEqual(await calls(app), []);
    assert.deepEqual(readdirSync(app.dir).filter((n) => n.startsWith('sealed')), []);

    await app.click('#export-backup-enc');
    await answerNewPassword(app, 'correct horse');
    await expectMessage(app, /^Backup saved to sealed\.json \(/);
    const [choose] = await calls(app, 'choose_file');
    assert.equal(choose.args.suggestedName, `shepherdfolio-encrypted-backup-${today()}.json`);
    const envelope = JSON.parse(readFileSync(saved, 'utf8'));
    assert.equal(envelope.format, 'shepherdfolio-desktop-backup-encrypted');
    assert.doesNotMatch(readFileSync(saved, 'utf8'), /Lovelace/);

    // A new member after the export, to see the restore replace it.
    await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });

    // Cancelled password: the file is seen to be sealed, nothing else is done.
    const SEALED_PROMPT = 'sealed.json is a sealed backup. Backup encryption password';
    await recordCalls(app);
    await app.click('#import-backup-enc');
    await answerPrompt(app, SEALED_PROMPT, null, { masked: true });
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file', 'check_backup_file']);

    // Wrong password: its message, no question.
    await app.click('#import-backup-enc');
    await answerPrompt(app, SEALED_PROMPT, 'wrong password', { masked: true });
    await expectMessage(app, 'Decryption failed — wrong password or corrupted file.');
    await expectNoDialog(app);
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM members')[0].n, 2);

    // Right password, replace; chosen with the plain restore's button, the
    // sealed file is still known for what it is and its password asked.
    await recordCalls(app);
    await app.click('#import-backup');
    await answerPrompt(app, SEALED_PROMPT, 'correct horse', { masked: true });
    await answerRestore(app, 'replace');
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Restored sealed.json. Members: 1 removed, 1 unchanged. A safety copy of the ledger was made first.');
    const [sent] = await calls(app, 'restore_backup_file');
    assert.equal(sent.args.password, 'correct horse');
    assert.deepEqual((await calls(app, 'check_backup_file')).map((c) => c.args.password), [null, 'correct horse']);
    assert.deepEqual(sql(app, 'SELECT last_name FROM members').map((r) => r.last_name), ['Lovelace']);
  });
});

// The question before importing onlineExport(): it has an "events" list.
const IMPORT_QUESTION = 'Import 2 people and 2 gifts from Example <Church>? Not brought over: events.';
// Another church's ledger beside the test's, filled with sqlite3 (which does
// not check references) and exported with the command line: `rows` are SQL
// statements run on it first.
function otherBackup(dir, name, rows) {
  const db = join(dir, `${name}.sqlite`);
  execFileSync(RPC_BIN, ['rpc', '--db', db], { input: '{"id":1,"cmd":"get_bootstrap_state","args":{}}\n' });
  execFileSync('sqlite3', [db, `INSERT INTO members VALUES ('o1', NULL, 'Olga', 'Other', NULL, NULL, 1, 'c', 'u');
    INSERT INTO contributions VALUES ('g1', 'o1', 'fund_tithe', NULL, 900, '2024-02-02', 'CASH', NULL, 'POSTED', NULL,
      NULL, 'c', 'u');
    INSERT INTO statement_settings VALUES (1, 'Other Road', 'Thanks', 'Amen'); ${rows}`]);
  const file = join(dir, `${name}.json`);
  execFileSync(RPC_BIN, ['export', '--out', file, '--db', db], { stdio: 'ignore' });
  return file;
}

// What the check shows under the Local backup card.
const checkShown = (app) => app.execute(`const block = document.getElementById('backup-check');
  return { verdict: block.querySelector('.dialog-summary > p')?.textContent ?? null,
    heads: [...block.querySelectorAll('thead th')].map((th) => th.textContent),
    rows: [...block.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)),
    problems: [...block.querySelectorAll('.check-problems li')].map((li) => li.textContent),
    notes: [...block.querySelectorAll('p.muted')].map((p) => p.textContent) };`);

test('check a backup file, and restores of backups that are not whole, of another church or an earlier version', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    await seed(app);
    await openBackup(app);
    const plain = join(app.dir, 'plain.json');
    writeFileSync(plain, await app.invoke('export_backup'));
    const sealed = join(app.dir, 'sealed.json');
    writeFileSync(sealed, await app.invoke('export_backup_encrypted', { password: 'correct horse' }));

    // A whole plain backup: what it holds beside the ledger, and the verdict.
    await recordCalls(app);
    app.choose(plain);
    await app.click('#check-backup');
    await waitFor(app, '#backup-check .dialog-summary');
    let shown = await checkShown(app);
    assert.equal(shown.verdict, 'plain.json is whole: every checksum and every record checks out.');
    assert.deepEqual(shown.heads, ['', 'In the backup', 'In this ledger']);
    assert.deepEqual(shown.rows.filter((r) => ['Church', 'Members', 'Gifts', 'Posted batches', 'Newest gift'].includes(r[0])), [
      ['Church', 'Grace Chapel', 'Grace Chapel'], ['Members', '1', '1'], ['Gifts', '1', '1'], ['Posted batches', '0', '0'],
      ['Newest gift', '2025-05-05', '2025-05-05']]);
    assert.deepEqual(shown.problems, []);
    assert.deepEqual((await calls(app)).map((c) => [c.cmd, c.args.title ?? c.args.password]),
      [['choose_file', 'Check a backup file'], ['check_backup_file', null]]);

    // Sealed: the password asked, then the same; a wrong one is told.
    app.choose(sealed);
    await app.click('#check-backup');
    await answerPrompt(app, 'sealed.json is a sealed backup. Backup encryption password', 'wrong horse', { masked: true });
    await expectMessage(app, 'Decryption failed — wrong password or corrupted file.');
    assert.equal((await checkShown(app)).verdict, null, 'nothing shown for a file that could not be checked');
    await app.click('#check-backup');
    await answerPrompt(app, 'sealed.json is a sealed backup. Backup encryption password', 'correct horse', { masked: true });
    await waitFor(app, '#backup-check .dialog-summary');
    assert.equal((await checkShown(app)).verdict, 'sealed.json is whole: every checksum and every record checks out.');

    // A backup whose checksums match but whose records break the ledger's
    // rules: the check lists them, and a restore does not go on.
    const bad = otherBackup(app.dir, 'bad',
      "PRAGMA ignore_check_constraints = ON; UPDATE contributions SET fund_id = 'fund_gone', amount_cents = 0;");
    app.choose(bad);
    await app.click('#check-backup');
    await waitFor(app, '#backup-check .check-problems');
    shown = await checkShown(app);
    assert.equal(shown.verdict, 'bad.json is not whole: 2 records break the ledger\'s rules.');
    assert.deepEqual(shown.problems, ['Gift g1: the amount must be above zero, not 0.',
      'Gift g1: its fund fund_gone is not in the backup.']);
    await shot(app, 'backup-check');
    const before = sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n;
    await recordCalls(app);
    await app.click('#import-backup');
    await expectMessage(app, 'bad.json is not whole: 2 records break the ledger\'s rules. '
      + 'It is not restored; the problems are listed on the Backup tab.');
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file', 'check_backup_file']);
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n, before);

    // Another church's backup: said before anything is chosen.
    const other = otherBackup(app.dir, 'other', '');
    app.choose(other);
    await app.click('#import-backup');
    let q = await restoreQuestion(app);
    assert.equal(q.otherChurch, 'This backup is of Church, not of Grace Chapel.');
    assert.deepEqual(q.rows.find((r) => r[0] === 'Church'), ['Church', 'Church', 'Grace Chapel']);
    await shot(app, 'backup-restore-question');
    await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
    await app.click('#dialog-cancel');
    await expectNoDialog(app);

    // A backup of an earlier version: the records it cannot hold are said
    // to be absent, and a replacing restore leaves the ledger's own.
    await app.invoke('set_statement_settings', { address: '1 Chapel Lane', acknowledgment: 'Thank you', closing: 'Rev. Lee' });
    const doc = JSON.parse(readFileSync(plain, 'utf8'));
    delete doc.carried;
    const earlier = join(app.dir, 'earlier.json');
    writeFileSync(earlier, JSON.stringify(doc, null, 2));
    app.choose(earlier);
    await app.click('#import-backup');
    q = await restoreQuestion(app);
    assert.deepEqual(q.rows.find((r) => r[0] === 'Statement settings'), ['Statement settings', 'not in this backup', '1']);
    assert.equal(await app.execute(`return document.querySelector('#restore-summary p.muted')?.textContent;`),
      'This backup was made by an earlier version: it holds the six tables above only. A restore leaves the ledger\'s '
      + 'statement settings, settings, online import records and posted batches as they are.');
    await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
    await app.type('#restore-name', 'Grace Chapel');
    await app.click('#dialog-replace');
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Restored earlier.json: nothing in the ledger changed, so no safety copy was kept.');
    assert.equal(sql(app, 'SELECT address FROM statement_settings')[0].address, '1 Chapel Lane');
  });
});

const onlineExport = (extra = {}) => JSON.stringify({
  id: 'org-42',
  name: 'Example <Church>',
  households: [{ id: 'hh-1', name: 'Smiths' }],
  people: [
    { id: 'p-1', householdId: 'hh-1', firstName: 'Sam', lastName: 'Smith', email: 's@example.org', active: true },
    { id: 'p-2', firstName: 'Sue', lastName: 'Smith' },
  ],
  funds: [{ id: 'fund-building', name: 'Building' }],
  givingCategories: [{ id: 'cat-b', fundId: 'fund-building' }],
  contributionBatches: [{ date: '2023-05-14T09:30:00Z', contributions: [
    { id: 'c-1', personId: 'p-1', categoryId: 'cat-b', amountCents: 2500, type: 'CHECK' },
    { id: 'c-2', personId: 'p-2', amountCents: 1000 },
  ] }],
  pledges: [{ id: 'pl-1', personId: 'p-1', categoryId: 'cat-b', amountCents: 50000, notes: '' }],
  events: [],
  ...extra,
}, null, 2);

test('online import: preview, first import, duplicate question, totals of this import, not JSON', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    // Gifts already in the ledger do not make a complete import look incomplete.
    await seed(app);
    const file = join(app.dir, 'online.json');
    writeFileSync(file, onlineExport());
    await openBackup(app);

    // A file that is not JSON: the message, the preview block unchanged (empty).
    const junk = join(app.dir, 'junk.json');
    writeFileSync(junk, 'this is not { json');
    app.choose(junk);
    await app.click('#import-online');
    await expectMessage(app, 'Invalid JSON.');
    assert.equal(await app.text('#online-preview'), '');

    // First import: preview shown, no duplicate question, replace false.
    app.choose(file);
    await recordCalls(app);
    await app.click('#import-online');
    await answerConfirm(app, IMPORT_QUESTION, false);
    // The preview in sentences, no ids, hashes or cent counts.
    const preview = await app.execute(`return [...document.querySelectorAll('#online-preview p, #online-preview li')]
      .map((e) => e.tagName + ': ' + e.textContent);`);
    assert.deepEqual(preview, [
      'P: The export of Example <Church> holds 1 household, 2 people, 1 fund, 2 gifts totalling $35.00 and 1 pledge.',
      'P: Not brought over, as the desktop ledger has no place for them: events.',
      'P: Every gift, person and pledge is imported as the export has it.']);
    // Cancel on the import question: no import call, the preview stays.
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file', 'preview_online_import_file']);
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM members WHERE id LIKE 'p-%'")[0].n, 0);
    await shot(app, 'backup-online-preview');

    await recordCalls(app);
    await app.click('#import-online');
    await answerConfirm(app, IMPORT_QUESTION, true);
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Import complete — totals reconciled.');
    assert.equal((await calls(app, 'import_online_file'))[0].args.replace, false);
    assert.deepEqual(sql(app, "SELECT id, fund_id, amount_cents, gift_date FROM contributions WHERE id LIKE 'c-%' ORDER BY id"), [
      { id: 'c-1', fund_id: 'fund-building', amount_cents: 2500, gift_date: '2023-05-14' },
      { id: 'c-2', fund_id: 'fund_offering', amount_cents: 1000, gift_date: '2023-05-14' },
    ]);
    // Every import, merging ones too, copies the ledger first.
    assert.equal(safetyCopies(app).length, 1);
    assert.match(safetyCopies(app)[0], /\.import-online-merge\.sqlite3$/);

    // The same export again: the question says what goes; Cancel makes no import call.
    await openBackup(app);
    await recordCalls(app);
    await app.click('#import-online');
    await answerConfirm(app, REPEATED_IMPORT_QUESTION, false);
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file', 'preview_online_import_file']);
    assert.match(await app.text('#online-preview'), /It was imported before: importing it again replaces/);

    // Agreed twice: replace true, hand-entered records gone, a safety copy holds them.
    await app.invoke('create_member', { firstName: 'Local', lastName: 'Only' });
    await recordCalls(app);
    await app.click('#import-online');
    await answerConfirm(app, REPEATED_IMPORT_QUESTION, true);
    await answerConfirm(app, IMPORT_QUESTION, true);
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Import complete — totals reconciled.');
    assert.equal((await calls(app, 'import_online_file'))[0].args.replace, true);
    assert.deepEqual(sql(app, 'SELECT id FROM members ORDER BY id').map((r) => r.id), ['p-1', 'p-2']);
    assert.equal(safetyCopies(app).length, 2);
    assert.equal(safetyCopies(app).filter((n) => n.endsWith('.import-online-replace.sqlite3')).length, 1);

    // An export whose gifts do not all arrive (a negative amount is counted but skipped).
    const other = join(app.dir, 'other.json');
    writeFileSync(other, onlineExport({ id: 'org-43', contributionBatches: [
      { date: '2024-01-07', contributions: [
        { id: 'c-9', personId: 'p-2', amountCents: 700 }, { id: 'c-10', personId: 'p-2', amountCents: -500 }] },
      { date: '2025-02-30', contributions: [{ id: 'c-11', personId: 'p-2', amountCents: 900 }] }] }));
    await openBackup(app);
    app.choose(other);
    await app.click('#import-online');
    await answerConfirm(app, 'Import 2 people and 1 gift from Example <Church>? 2 gifts of the export are skipped, '
      + '1 of them for a date that is not a day of the calendar; each is listed on the Backup tab. '
      + 'Not brought over: events.', true);
    await expectGivingAfterRefresh(app);
    await expectMessage(app, 'Import complete — the imported gifts total $7.00, the export\'s gifts $11.00; '
      + 'a difference of $4.00; 2 gifts were skipped (each is listed in the preview); review reports.');
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM contributions WHERE id IN ('c-10', 'c-11')")[0].n, 0);

    // Locked: the native message after the questions; nothing imported.
    await lock(app);
    await openBackup(app);
    const third = join(app.dir, 'third.json');
    writeFileSync(third, onlineExport({ id: 'org-44', people: [{ id: 'p-3', firstName: 'New', lastName: 'Person' }],
      contributionBatches: [], pledges: [] }));
    app.choose(third);
    await app.click('#import-online');
    await answerConfirm(app, 'Import 1 person and 0 gifts from Example <Church>? Not brought over: events.', true);
    await expectMessage(app, 'Unlock with your admin PIN to make changes.');
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM members WHERE id = 'p-3'")[0].n, 0);
    assert.match(await app.text('#online-preview'), /^The export of Example <Church> holds 1 household, 1 person, /);
    assert.ok(PIN);
  });
});
