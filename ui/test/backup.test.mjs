// The Backup panel's texts: what a restore changed, what a backup holds
// beside the ledger, and the check's verdict.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeDom } from './fake-dom.mjs';

let backup;

before(async () => {
  installFakeDom();
  backup = await import('../src/backup.js');
});

const change = (table, added, changed, removed, unchanged) => ({ table, added, changed, removed, unchanged });

test('a restore tells what it changed, table by table, and whether a copy was kept', () => {
  const { restoredText } = backup;
  const changes = [
    change('households', 0, 0, 1, 2), change('members', 2, 1, 0, 10), change('funds', 0, 0, 0, 4),
    change('contributions', 1500, 0, 0, 0), change('statement_settings', 0, 1, 0, 0),
    change('contribution_batches', 0, 0, 0, 0), change('deposits', 3, 0, 0, 0),
  ];
  assert.equal(restoredText('b.json', { replace: true, changes, changes_known: true, safety_copy: 'x' }),
    'Restored b.json. Households: 1 removed, 2 unchanged; Members: 2 added, 1 changed, 10 unchanged; '
    + 'Gifts: 1,500 added; Statement settings: 1 changed; Deposits: 3 added. '
    + 'A safety copy of the ledger was made first.');
  assert.equal(restoredText('b.json', { replace: false, changes: [change('funds', 0, 0, 0, 4)], changes_known: true }),
    'Merged b.json: nothing in the ledger changed, so no safety copy was kept.');
  assert.equal(restoredText('b.json', { replace: false, changes: [], changes_known: false }),
    'Merged b.json. What it changed could not be compared; the safety copy of the ledger was kept.');
});

const summary = (over = {}) => ({
  church_name: 'Grace Chapel', exported_at: '2025-06-30T14:05:09.123456+00:00', carried: true,
  rows: {
    households: 2, members: 12, funds: 3, pledges: 1, contributions: 1234, contribution_audit: 1300,
    statement_settings: 1, ledger_settings: 2, backup_import_log: 0, contribution_batches: 4,
  },
  posted_gifts: 1200, posted_total_cents: 1234567, newest_gift: '2025-06-29', whole: true, problems: [],
  problem_count: 0, ...over,
});

test('what a backup holds is shown beside what the ledger holds', () => {
  const rows = backup.summaryRows(summary(), summary({ church_name: 'Other', rows: { ...summary().rows, members: 13 },
    newest_gift: null }));
  assert.deepEqual(rows, [
    ['Church', 'Grace Chapel', 'Other'],
    ['Exported', '2025-06-30 14:05:09 UTC', 'now'],
    ['Households', '2', '2'], ['Members', '12', '13'], ['Funds', '3', '3'], ['Pledges', '1', '1'],
    ['Gifts', '1,234', '1,234'], ['Audit entries', '1,300', '1,300'], ['Statement settings', '1', '1'],
    ['Settings', '2', '2'], ['Online imports recorded', '0', '0'], ['Posted batches', '4', '4'],
    ['Posted gifts', '1,200 totalling $12345.67', '1,200 totalling $12345.67'],
    ['Newest gift', '2025-06-29', 'none'],
  ]);
  // A backup of an earlier version has no carried records: it says so
  // rather than counting them as none.
  const old = backup.summaryRows(summary({ carried: false }));
  assert.deepEqual(old.find((r) => r[0] === 'Statement settings'), ['Statement settings', 'not in this backup']);
  assert.deepEqual(old.find((r) => r[0] === 'Gifts'), ['Gifts', '1,234']);
});

test('the verdict of a check', () => {
  assert.equal(backup.verdictText('b.json', summary()), 'b.json is whole: every checksum and every record checks out.');
  assert.equal(backup.verdictText('b.json', summary({ whole: false, problem_count: 1 })),
    'b.json is not whole: 1 record breaks the ledger\'s rules.');
  assert.equal(backup.verdictText('b.json', summary({ whole: false, problem_count: 3 })),
    'b.json is not whole: 3 records break the ledger\'s rules.');
});

test('the phases of a restore in words', () => {
  assert.equal(backup.progressText({ phase: 'copying', unit: 'bytes', done: 0, total: 0 }),
    'Making a safety copy of the ledger…');
  assert.equal(backup.progressText({ phase: 'comparing', unit: 'rows', done: 3, total: 12 }),
    'Comparing with the ledger as it was: 3 of 12 tables');
  assert.equal(backup.kindLabel('contributions.added'), 'Contributions added');
});
