import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  auditTime, centsFromEntry, encryptedBackupFileName, errorText, localYear, memberLabel, moneyText,
  onlineImportQuestion, plainAmount, plainBackupFileName, previewSentences, shortId, todayUtc, yearRange,
} from '../src/format.js';

test('money text has a dollar sign, two decimals and no separators', () => {
  const cases = [
    [0, '$0.00'], [5, '$0.05'], [99, '$0.99'], [100, '$1.00'], [2550, '$25.50'],
    [123456, '$1234.56'], [-150, '$-1.50'], [-5, '$-0.05'], [100000000, '$1000000.00'],
    [-0, '$0.00'], [9007199254740991, '$90071992547409.91'],
  ];
  for (const [cents, text] of cases) assert.equal(moneyText(cents), text, `cents ${cents}`);
});

test('cents from an entry: times 100, rounded half up, in double precision', () => {
  const cases = [
    ['19.99', 1999], ['25.50', 2550], ['0.29', 29], ['10', 1000], ['150', 15000], ['-5', -500],
    ['1.005', 100], ['0.125', 13], ['0.015', 2], [' 12.5 ', 1250], ['.5', 50], ['5.', 500],
    ['1e2', 10000], ['0', 0], ['-0', 0], ['+3', 300], ['1.115', 112],
  ];
  for (const [entry, cents] of cases) {
    const got = centsFromEntry(entry);
    assert.equal(got, cents, `entry ${JSON.stringify(entry)}`);
    assert.ok(!Object.is(got, -0), `entry ${entry} gives no negative zero`);
  }
});

test('entries that are not decimal numbers give no amount', () => {
  for (const entry of ['', '   ', 'abc', '12abc', '1,50', '$5', '0x10', 'Infinity', 'NaN', '1e400', '1..2',
    '99999999999999999999', null, undefined]) {
    assert.equal(centsFromEntry(entry), null, `entry ${JSON.stringify(entry)}`);
  }
  // The null goes over the bridge as JSON null (refused there as a bad argument).
  assert.equal(JSON.stringify({ amountCents: centsFromEntry('abc') }), '{"amountCents":null}');
});

test('plain amount drops trailing zeros for the correction prefill', () => {
  const cases = [[1250, '12.5'], [1000, '10'], [1999, '19.99'], [5, '0.05'], [50, '0.5'], [0, '0'], [-150, '-1.5'], [123456, '1234.56']];
  for (const [cents, text] of cases) assert.equal(plainAmount(cents), text, `cents ${cents}`);
  for (const cents of [1250, 1000, 1999, 5, 1, 987654321]) assert.equal(centsFromEntry(plainAmount(cents)), cents);
});

test('today is the UTC date, the reports year the local one', () => {
  // Late evening of 31 December west of Greenwich is already 1 January in UTC.
  const instant = new Date(Date.UTC(2025, 0, 1, 3, 30, 0));
  assert.equal(todayUtc(instant), '2025-01-01');
  assert.equal(todayUtc(new Date(Date.UTC(2025, 5, 30, 23, 59, 59))), '2025-06-30');
  assert.equal(todayUtc(new Date(Date.UTC(987, 2, 4))), '0987-03-04');
  assert.equal(localYear(new Date(2024, 11, 31, 23, 0, 0)), 2024);
  assert.equal(localYear(new Date(2025, 0, 1, 0, 30, 0)), 2025);
  assert.deepEqual(yearRange(2025), { fromDate: '2025-01-01', toDate: '2025-12-31' });
});

test('local year follows the time zone, UTC date does not', async () => {
  const { spawnSync } = await import('node:child_process');
  const script = `import('${new URL('../src/format.js', import.meta.url)}').then(f => {
    const d = new Date(Date.UTC(2024, 11, 31, 20, 0, 0));
    console.log(f.localYear(d) + ' ' + f.todayUtc(d));
  })`;
  const run = (tz) => spawnSync(process.execPath, ['-e', script], { env: { ...process.env, TZ: tz }, encoding: 'utf8' }).stdout.trim();
  assert.equal(run('Pacific/Auckland'), '2025 2024-12-31');
  assert.equal(run('America/New_York'), '2024 2024-12-31');
});

test('error text', () => {
  assert.equal(errorText('Invalid PIN.'), 'Invalid PIN.');
  assert.equal(errorText(''), '');
  assert.equal(errorText(new Error('Amount must be positive.')), 'Amount must be positive.');
  assert.equal(errorText(new TypeError('x is undefined')), 'x is undefined');
  assert.equal(errorText({ message: 'from an object' }), 'from an object');
  assert.equal(errorText({ message: 42 }), '42');
  assert.equal(errorText({ message: null }), 'null');
  for (const other of [undefined, null, 42, {}, { reason: 'x' }, [], true]) {
    assert.equal(errorText(other), 'Something went wrong. Try again.', `value ${JSON.stringify(other)}`);
  }
});

test('audit time, short id and member label', () => {
  assert.equal(auditTime('2025-03-02T14:05:09.120+00:00'), '2025-03-02T14:05:09');
  assert.equal(auditTime('2025-03-02T14:05:09+00:00'), '2025-03-02T14:05:09');
  assert.equal(auditTime('2025-03-02T14:05:09.123456789+00:00'), '2025-03-02T14:05:09');
  assert.equal(shortId('0f8e2c4a-1b2c-4d5e-8f90-123456789abc'), '0f8e2c4a…');
  assert.equal(memberLabel({ first_name: 'Ada', last_name: '<b>Lovelace</b>' }), '<b>Lovelace</b>, Ada');
});

test('backup file names carry the UTC date', () => {
  const day = new Date(Date.UTC(2025, 5, 30, 12, 0, 0));
  assert.equal(plainBackupFileName(day), 'shepherdfolio-desktop-backup-2025-06-30.json');
  assert.equal(encryptedBackupFileName(day), 'shepherdfolio-encrypted-backup-2025-06-30.json');
});

test('online import question: what is written, what is skipped and why, what is not brought over', () => {
  const base = { people: 120, contributions: 3400, church_name: 'Example Church', skipped_contributions: 0,
    skipped_for_date: 0, unsupported_fields: [] };
  assert.equal(onlineImportQuestion(base), 'Import 120 people and 3400 gifts from Example Church?');
  assert.equal(onlineImportQuestion({ ...base, people: 1, contributions: 1 }), 'Import 1 person and 1 gift from Example Church?');
  assert.equal(onlineImportQuestion({ ...base, skipped_contributions: 3, skipped_for_date: 2,
    unsupported_fields: ['events', 'websitePages', 'stripeCustomerId'] }),
  'Import 120 people and 3397 gifts from Example Church? 3 gifts of the export are skipped, 2 of them for a date '
    + 'that is not a day of the calendar; each is listed on the Backup tab. Not brought over: events, website pages, '
    + 'the card payment account.');
  assert.equal(onlineImportQuestion({ ...base, skipped_contributions: 1 }),
    'Import 120 people and 3399 gifts from Example Church? 1 gift of the export is skipped; each is listed on the '
    + 'Backup tab.');
});

test('the online preview is told in sentences, never as raw data', () => {
  const preview = {
    church_name: 'Example', source_org_id: 'org', source_hash: 'ab', duplicate: true, households: 1, people: 2,
    funds: 3, contributions: 4, pledges: 0, unsupported_fields: ['events', 'songs'],
    expected_contribution_total_cents: 123456, skipped_contributions: 1, skipped_for_date: 1,
    notes: ['Gift "g1" (person "p1") is skipped: its batch\'s date "sometime" is not a day of the calendar.'],
  };
  const { summary, notes } = previewSentences(preview);
  assert.deepEqual(summary, [
    'The export of Example holds 1 household, 2 people, 3 funds, 4 gifts totalling $1234.56 and 0 pledges.',
    'It was imported before: importing it again replaces the ledger\'s households, members, pledges, gifts and audit '
      + 'entries with its own.',
    'Not brought over, as the desktop ledger has no place for them: events, songs.',
    'These rows are skipped or changed:',
  ]);
  assert.deepEqual(notes, preview.notes);
  for (const text of summary) assert.doesNotMatch(text, /source_hash|_cents|\{|ab\b/);
  const clean = previewSentences({ ...preview, duplicate: false, unsupported_fields: [], notes: [] });
  assert.deepEqual(clean.summary.slice(1), ['Every gift, person and pledge is imported as the export has it.']);
});
