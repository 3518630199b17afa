// The Backup panel: plain and encrypted exports saved as files, restores of
// both (replace and merge, wrong password), and the online-edition import
// with its preview, duplicate question and closing messages.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  activeTab,
  PIN, answerConfirm, answerPrompt, calls, expectMessage, lock, expectNoDialog, recordCalls, setUp, shot, sql,
  tableRows, unlock,
  openPanel, panelReady,
  today, waitIdle, withPage,
} from './ui-support.mjs';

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

test('the Backup panel as drawn', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await openBackup(app);
    const panel = await app.execute(`const cards = document.querySelectorAll('#panel .card');
      const file = (id) => { const i = document.getElementById(id); return [i.type, i.accept, i.closest('label').className, i.closest('label').firstChild.textContent.trim()]; };
      return {
        headings: [...cards].map((c) => c.querySelector('h2').textContent),
        notes: [...document.querySelectorAll('#panel p.muted')].map((p) => p.textContent),
        buttons: [document.getElementById('export-backup').textContent, document.getElementById('export-backup-enc').textContent],
        files: [file('import-backup'), file('import-backup-enc'), file('import-online')],
        preview: [document.getElementById('online-preview').tagName, document.getElementById('online-preview').className,
                  document.getElementById('online-preview').textContent] };`);
    assert.deepEqual(panel, {
      headings: ['Local backup', 'Import from ShepherdFolio Online'],
      notes: ['Unlock your PIN first. Encrypted backups use Argon2id + AES-256-GCM (password 8+ characters).',
        'Use JSON from Online → Backup & Restore. Preview before import.'],
      buttons: ['Export plaintext backup', 'Export encrypted backup'],
      files: [
        ['file', '.json,application/json', 'file-label', 'Import plaintext backup'],
        ['file', '.json,application/json', 'file-label', 'Import encrypted backup'],
        ['file', '.json,application/json', 'file-label', 'Online backup JSON'],
      ],
      preview: ['PRE', 'muted', ''],
    });
    await shot(app, 'backup-unlocked');
    await lock(app);
    await openBackup(app);
    await shot(app, 'backup-locked');
  });
});

test('plain export, then restore with replace and with merge', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { ada } = await seed(app);
    await openBackup(app);
    await app.click('#export-backup');
    const name = `shepherdfolio-desktop-backup-${today()}.json`;
    const saved = await app.waitForDownload(name);
    const text = readFileSync(saved, 'utf8');
    const doc = JSON.parse(text);
    assert.equal(doc.format, 'shepherdfolio-desktop-backup');
    assert.equal(doc.church_name, 'Grace Chapel');
    assert.deepEqual(doc.data.contributions.map((c) => c.amount_cents), [4200]);
    // The file holds the command's text unchanged.
    assert.equal(text, await app.invoke('export_backup').then((t) => {
      const a = JSON.parse(t); a.exported_at = doc.exported_at; return JSON.stringify(a, null, 2); }));

    // After the export: a second member and a second gift.
    const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
    await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_offering', amountCents: 100,
      giftDate: '2025-06-01', method: 'CASH' });

    // Merge (Cancel on the replace question): the later records stay.
    await recordCalls(app);
    await app.setFile('#import-backup', saved);
    await answerConfirm(app, 'Replace all existing records? Choose Cancel to merge (if supported).', false);
    await expectMessage(app, 'Import complete.');
    await expectGivingAfterRefresh(app);
    const [merge] = await calls(app, 'import_backup');
    assert.deepEqual(merge.args, { backupJson: text, replace: false });
    assert.deepEqual(sql(app, 'SELECT last_name FROM members ORDER BY last_name').map((r) => r.last_name), ['Baker', 'Lovelace']);

    // Replace (OK): the ledger is the backup again.
    await openBackup(app);
    await recordCalls(app);
    await app.setFile('#import-backup', saved);
    await answerConfirm(app, 'Replace all existing records? Choose Cancel to merge (if supported).', true);
    await expectMessage(app, 'Import complete.');
    await expectGivingAfterRefresh(app);
    assert.equal((await calls(app, 'import_backup'))[0].args.replace, true);
    assert.deepEqual(sql(app, 'SELECT id FROM members'), [{ id: ada.id }]);
    assert.deepEqual(await tableRows(app, '#panel table'), [['2025-05-05', 'Ada Lovelace', 'Tithes', '$42.00', 'POSTED', 'CASH', '', '', '',
      'Correct Void Audit trail']]);

    // Locked: the restore is refused with the native message and nothing changes.
    await lock(app);
    await openBackup(app);
    await app.setFile('#import-backup', saved);
    await answerConfirm(app, 'Replace all existing records? Choose Cancel to merge (if supported).', true);
    await expectMessage(app, 'Unlock with admin PIN to import.');
    // The same file can be chosen again after a failure.
    await unlock(app);
    await openBackup(app);
    await app.setFile('#import-backup', saved);
    await answerConfirm(app, 'Replace all existing records? Choose Cancel to merge (if supported).', true);
    await expectMessage(app, 'Import complete.');

    // A damaged file: the native message, the ledger unchanged.
    const broken = join(app.dir, 'broken.json');
    writeFileSync(broken, text.replace('"amount_cents": 4200', '"amount_cents": 4300'));
    await openBackup(app);
    await app.setFile('#import-backup', broken);
    await answerConfirm(app, 'Replace all existing records? Choose Cancel to merge (if supported).', true);
    await expectMessage(app, 'Backup checksum mismatch — file may be corrupted.');
    assert.deepEqual(sql(app, 'SELECT amount_cents FROM contributions'), [{ amount_cents: 4200 }]);

    // A file that is not JSON: the reader's message as it stands, nothing written.
    const junk = join(app.dir, 'junk.json');
    writeFileSync(junk, 'not json at all');
    await openBackup(app);
    await app.setFile('#import-backup', junk);
    await answerConfirm(app, 'Replace all existing records? Choose Cancel to merge (if supported).', true);
    const message = await expectMessage(app, /\S/);
    assert.doesNotMatch(message, /^Import complete/);
    assert.deepEqual(sql(app, 'SELECT amount_cents FROM contributions'), [{ amount_cents: 4200 }]);
  });
});

test('encrypted export, then restore: cancelled, wrong password, right password', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await seed(app);
    await openBackup(app);
    const name = `shepherdfolio-encrypted-backup-${today()}.json`;

    // Cancel or an empty entry: no call, no file.
    await recordCalls(app);
    await app.click('#export-backup-enc');
    await answerPrompt(app, 'Backup encryption password (8+ characters)', null, { masked: true });
    await app.click('#export-backup-enc');
    await answerPrompt(app, 'Backup encryption password (8+ characters)', '', { masked: true });
    // Too short: the native message, no file.
    await app.click('#export-backup-enc');
    await answerPrompt(app, 'Backup encryption password (8+ characters)', 'short7c', { masked: true });
    await expectMessage(app, 'Backup password must be at least 8 characters.');
    await waitIdle(app);
    assert.deepEqual(app.downloads(), []);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['export_backup_encrypted']);

    await app.click('#export-backup-enc');
    await answerPrompt(app, 'Backup encryption password (8+ characters)', 'correct horse', { masked: true });
    const saved = await app.waitForDownload(name);
    const envelope = JSON.parse(readFileSync(saved, 'utf8'));
    assert.equal(envelope.format, 'shepherdfolio-desktop-backup-encrypted');
    assert.doesNotMatch(readFileSync(saved, 'utf8'), /Lovelace/);

    // A new member after the export, to see the restore replace it.
    await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });

    // Cancelled password: nothing is called.
    await recordCalls(app);
    await app.setFile('#import-backup-enc', saved);
    await answerPrompt(app, 'Backup encryption password', null, { masked: true });
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);

    // Wrong password.
    await app.setFile('#import-backup-enc', saved);
    await answerPrompt(app, 'Backup encryption password', 'wrong password', { masked: true });
    await answerConfirm(app, 'Replace all existing records after restore? Cancel keeps current data if import fails.', true);
    await expectMessage(app, 'Decryption failed — wrong password or corrupted file.');
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM members')[0].n, 2);

    // Right password, replace.
    await recordCalls(app);
    await app.setFile('#import-backup-enc', saved);
    await answerPrompt(app, 'Backup encryption password', 'correct horse', { masked: true });
    await answerConfirm(app, 'Replace all existing records after restore? Cancel keeps current data if import fails.', true);
    await expectMessage(app, 'Encrypted backup restored.');
    await expectGivingAfterRefresh(app);
    const [sent] = await calls(app, 'import_backup_encrypted');
    assert.deepEqual(sent.args, { backupJson: readFileSync(saved, 'utf8'), password: 'correct horse', replace: true });
    assert.deepEqual(sql(app, 'SELECT last_name FROM members').map((r) => r.last_name), ['Lovelace']);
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

test('online import: preview, first import, duplicate question, totals that differ, not JSON', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const file = join(app.dir, 'online.json');
    const text = onlineExport();
    writeFileSync(file, text);
    await openBackup(app);

    // A file that is not JSON: the message, the preview block unchanged (empty).
    const junk = join(app.dir, 'junk.json');
    writeFileSync(junk, 'this is not { json');
    await app.setFile('#import-online', junk);
    await expectMessage(app, 'Invalid JSON.');
    assert.equal(await app.text('#online-preview'), '');

    // First import: preview shown, no duplicate question, replace false.
    await recordCalls(app);
    await app.setFile('#import-online', file);
    await answerConfirm(app, 'Import 2 people and 2 gifts from Example <Church>?', false);
    const preview = await app.execute(`return document.getElementById('online-preview').textContent;`);
    const shown = JSON.parse(preview);
    assert.equal(preview, JSON.stringify(shown, null, 2));
    assert.deepEqual(Object.keys(shown), ['church_name', 'source_org_id', 'source_hash', 'duplicate', 'households',
      'people', 'funds', 'contributions', 'pledges', 'unsupported_fields', 'expected_contribution_total_cents']);
    assert.equal(shown.duplicate, false);
    assert.deepEqual(shown.unsupported_fields, ['events']);
    // Cancel on the import question: no import call, the preview stays.
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['preview_online_import']);
    assert.deepEqual((await calls(app))[0].args, { backupJson: text });
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM members')[0].n, 0);
    await shot(app, 'backup-online-preview');

    await recordCalls(app);
    await app.setFile('#import-online', file);
    await answerConfirm(app, 'Import 2 people and 2 gifts from Example <Church>?', true);
    await expectMessage(app, 'Import complete — totals reconciled.');
    await expectGivingAfterRefresh(app);
    assert.deepEqual((await calls(app, 'import_online_backup'))[0].args, { backupJson: text, replace: false });
    assert.deepEqual(sql(app, 'SELECT id, fund_id, amount_cents, gift_date FROM contributions ORDER BY id'), [
      { id: 'c-1', fund_id: 'fund-building', amount_cents: 2500, gift_date: '2023-05-14' },
      { id: 'c-2', fund_id: 'fund_offering', amount_cents: 1000, gift_date: '2023-05-14' },
    ]);
    assert.equal((await tableRows(app, '#panel table')).length, 2);

    // The same export again: the duplicate question first; Cancel makes no import call.
    await openBackup(app);
    await recordCalls(app);
    await app.setFile('#import-online', file);
    await answerConfirm(app, 'This backup was imported before. Replace existing data?', false);
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['preview_online_import']);
    assert.equal(JSON.parse(await app.text('#online-preview')).duplicate, true);

    // Agreed twice: replace true.
    await app.invoke('create_member', { firstName: 'Local', lastName: 'Only' });
    await recordCalls(app);
    await app.setFile('#import-online', file);
    await answerConfirm(app, 'This backup was imported before. Replace existing data?', true);
    await answerConfirm(app, 'Import 2 people and 2 gifts from Example <Church>?', true);
    await expectMessage(app, 'Import complete — totals reconciled.');
    assert.deepEqual((await calls(app, 'import_online_backup'))[0].args, { backupJson: text, replace: true });
    assert.deepEqual(sql(app, 'SELECT id FROM members ORDER BY id').map((r) => r.id), ['p-1', 'p-2']);

    // An export whose total differs (a negative amount is counted but skipped).
    const other = join(app.dir, 'other.json');
    writeFileSync(other, onlineExport({ id: 'org-43', contributionBatches: [{ date: '2024-01-07', contributions: [
      { id: 'c-9', personId: 'p-2', amountCents: 700 }, { id: 'c-10', personId: 'p-2', amountCents: -500 }] }] }));
    await openBackup(app);
    await app.setFile('#import-online', other);
    await answerConfirm(app, 'Import 2 people and 2 gifts from Example <Church>?', true);
    await expectMessage(app, 'Import complete — contribution totals differ; review reports.');
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM contributions WHERE id = 'c-10'")[0].n, 0);

    // Locked: the native message after the questions; nothing imported.
    await lock(app);
    await openBackup(app);
    const third = join(app.dir, 'third.json');
    writeFileSync(third, onlineExport({ id: 'org-44', people: [{ id: 'p-3', firstName: 'New', lastName: 'Person' }],
      contributionBatches: [], pledges: [] }));
    await app.setFile('#import-online', third);
    await answerConfirm(app, 'Import 1 people and 0 gifts from Example <Church>?', true);
    await expectMessage(app, 'Unlock with your admin PIN to make changes.');
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM members WHERE id = 'p-3'")[0].n, 0);
    assert.equal(JSON.parse(await app.text('#online-preview')).source_org_id, 'org-44');
    assert.ok(PIN);
  });
});
