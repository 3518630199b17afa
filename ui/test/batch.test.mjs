// The Sunday batch's rules as data: a row's problem, the running totals and
// differences, the question before posting, the gifts sent, and a draft kept
// and read back; and the merge card's preview and question.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeDom } from './fake-dom.mjs';

installFakeDom();
const {
  DUPLICATE, batchFromDraft, batchGifts, batchTotals, blankRow, differenceQuestion, draftOf, roomHeight, rowBlank,
  rowProblem, totalsTables,
} = await import('../src/batch.js');
const { mergeQuestion, previewRows } = await import('../src/merge.js');

const ann = { id: 'm1', first_name: 'Ann', last_name: 'Lee' };
const bob = { id: 'm2', first_name: 'Bob', last_name: 'Ray' };
const row = (extra) => ({ ...blankRow({ fundId: 'fund_tithe', method: 'CASH', date: '2025-06-01' }), ...extra });

test('a row\'s problem is shown on the row; blank rows have none', () => {
  const cases = [
    ['blank', row({}), undefined, null],
    ['carried fund and date alone are blank', row({ fundId: 'x', date: '' }), undefined, null],
    ['typed, not chosen', row({ typed: 'Ann', amount: '5' }), undefined, 'Choose a member from the list.'],
    ['amount without member', row({ amount: '5' }), undefined, 'Choose a member from the list.'],
    ['empty amount', row({ member: ann }), undefined, 'Enter an amount.'],
    ['bad amount', row({ member: ann, amount: '5.001' }), undefined,
      'An amount has at most two decimals (whole cents), for example 12.35.'],
    ['zero', row({ member: ann, amount: '0' }), undefined, 'Amount must be positive.'],
    ['bad date', row({ member: ann, amount: '5', date: '2025-02-30' }), undefined, 'There is no such date: 2025-02-30.'],
    ['fine', row({ member: ann, amount: '5' }), undefined, null],
    ['same member, other amount', row({ member: ann, amount: '5' }), row({ member: ann, amount: '6' }), null],
    ['other member, same amount', row({ member: ann, amount: '5' }), row({ member: bob, amount: '5.00' }), null],
    ['duplicate of the row above', row({ member: ann, amount: '5' }), row({ member: ann, amount: '5.00' }), DUPLICATE],
    ['duplicate kept', row({ member: ann, amount: '5', duplicateOk: true }), row({ member: ann, amount: '5' }), null],
  ];
  for (const [what, r, above, expected] of cases) {
    assert.equal(rowProblem(r, above)?.text ?? null, expected, what);
  }
  assert.equal(rowProblem(row({ member: ann, amount: '5' }), row({ member: ann, amount: '5' })).ask, true);
  assert.equal(rowProblem(row({ member: ann }))?.ask, undefined);
});

test('running totals per method and fund, beside the counted ones', () => {
  const batch = { counted: '1,000.00', envelopes: '3', rows: [
    row({ member: ann, amount: '500' }),
    row({ member: bob, amount: '250.50', method: 'CHECK', fundId: 'fund_missions' }),
    row({ member: ann, amount: 'x' }), // counted as a gift, its amount not yet valid
    row({}),
  ] };
  const t = batchTotals(batch);
  assert.deepEqual(t.typed, { count: 3, cents: 75050 });
  assert.equal(t.countedCents, 100000);
  assert.equal(t.countDifference, 0);
  assert.equal(t.centsDifference, -24950);
  assert.deepEqual(Object.fromEntries(t.byMethod), { CASH: { count: 2, cents: 50000 }, CHECK: { count: 1, cents: 25050 },
    OTHER: { count: 0, cents: 0 } });
  assert.deepEqual(Object.fromEntries(t.byFund), { fund_tithe: { count: 2, cents: 50000 },
    fund_missions: { count: 1, cents: 25050 } });
  assert.equal(differenceQuestion(t), 'The batch differs from the deposit slip: $750.50 typed but $1000.00 counted '
    + '($249.50 less). Post it anyway?');
  const more = batchTotals({ ...batch, counted: '', envelopes: '1' });
  assert.equal(differenceQuestion(more),
    'The batch differs from the deposit slip: 3 gifts typed but 1 envelope counted (2 gifts more). Post it anyway?');
  assert.equal(differenceQuestion(batchTotals({ ...batch, counted: '750.50' })), null);
  assert.equal(differenceQuestion(batchTotals({ ...batch, counted: '', envelopes: '' })), null);
});

test('the totals as tables: rows keyed so that only changed cells are drawn again', () => {
  const names = { fund_tithe: 'Tithes', fund_missions: 'Missions' };
  const name = (id) => names[id] ?? id;
  const cases = [
    ['differs', { counted: '1,000.00', envelopes: '3' }, [
      ['Typed', '2', '$750.50'], ['Counted', '3', '$1000.00'], ['Difference', '-1', '$-249.50']], false],
    ['settled', { counted: '750.50', envelopes: '2' }, [
      ['Typed', '2', '$750.50'], ['Counted', '2', '$750.50'], ['Difference', '0', '$0.00']], true],
    ['nothing counted', { counted: '', envelopes: '' }, [
      ['Typed', '2', '$750.50'], ['Counted', '—', '—'], ['Difference', '—', '—']], false],
    ['more typed', { counted: '700', envelopes: '1' }, [
      ['Typed', '2', '$750.50'], ['Counted', '1', '$700.00'], ['Difference', '+1', '+$50.50']], false],
  ];
  for (const [what, slip, summary, settled] of cases) {
    const tables = totalsTables(batchTotals({ ...slip, rows: [
      row({ member: ann, amount: '500' }),
      row({ member: bob, amount: '250.50', method: 'WIRE', fundId: 'fund_missions' }),
    ] }), name);
    assert.deepEqual(tables.summary, { keys: ['typed', 'counted', 'difference'], rows: summary }, what);
    assert.equal(tables.settled, settled, what);
    // Every method, an unknown one by its key; the funds in the order first typed.
    assert.deepEqual(tables.methods, { keys: ['CASH', 'CHECK', 'OTHER', 'WIRE'], rows: [
      ['Cash', '1', '$500.00'], ['Check', '0', '$0.00'], ['Other', '0', '$0.00'], ['WIRE', '1', '$250.50']] }, what);
    assert.deepEqual(tables.funds, { keys: ['fund_tithe', 'fund_missions'], rows: [
      ['Tithes', '1', '$500.00'], ['Missions', '1', '$250.50']] }, what);
  }
});

test('the gifts sent leave blank rows out; a draft reads back as it was kept', () => {
  const batch = { id: 'batch-1', depositDate: '2025-06-01', counted: '7', envelopes: '2', posted: false, rows: [
    row({ member: ann, amount: '1,000', note: ' 1234 ' }), row({}), row({ member: bob, amount: '.5', method: 'OTHER' }),
    row({ typed: 'Car' }),
  ] };
  assert.deepEqual(batchGifts({ ...batch, rows: batch.rows.slice(0, 3) }), [
    { memberId: 'm1', fundId: 'fund_tithe', amountCents: 100000, giftDate: '2025-06-01', method: 'CASH', memo: '1234',
      pledgeId: null },
    { memberId: 'm2', fundId: 'fund_tithe', amountCents: 50, giftDate: '2025-06-01', method: 'OTHER', memo: null,
      pledgeId: null },
  ]);
  const kept = JSON.parse(JSON.stringify(draftOf(batch)));
  const back = batchFromDraft({ id: 'batch-1', draft: kept, posted: false });
  assert.deepEqual(back, { ...batch, saved: true });
  assert.equal(rowBlank(back.rows[3]), false);
  assert.equal(batchFromDraft({ id: 'b', draft: {}, posted: true }).posted, true);
});

test('the rows\' room is a whole number of boxes with free space below the rows; grows when they fill it', () => {
  const box = 350;
  const cases = [
    ['rows fit in the box: the room is the box', 100, 100, 350],
    ['rows grew past the box', 360.4, 360.4, 700],
    ['free space left: kept', 500, 700, null],
    ['the last bit of free space: kept', 699, 700, null],
    ['exactly full: grows', 700, 700, 1050],
    ['rows grew past the room', 1060, 1060, 1400],
    ['two boxes free: kept', 100, 800, null],
    ['more than two boxes free after rows removed: shrinks', 99, 800, 350],
  ];
  assert.equal(roomHeight(0, 0, 0), null, 'a box not shown');
  for (const [what, rows, room, expected] of cases) assert.equal(roomHeight(rows, room, box), expected, what);
});

test('the merge preview and its question', () => {
  const side = (extra) => ({ id: 'x', name: 'Ann Lee', household_id: null, email: null, phone: null, gift_count: 0,
    pledge_count: 0, giving_total_cents: 0, ...extra });
  const preview = { keep: side({ email: 'a@x' }), duplicate: side({ name: 'Ann Leigh', household_id: 'h1', gift_count: 1,
    giving_total_cents: 250 }), after: side({ email: 'a@x', household_id: 'h1', gift_count: 1, giving_total_cents: 250 }) };
  assert.deepEqual(previewRows(preview, new Map([['h1', 'Lee family']])), [
    ['Name', 'Ann Lee', 'Ann Leigh', 'Ann Lee'],
    ['Gifts', '0', '1', '1'],
    ['Pledges', '0', '0', '0'],
    ['Household', '—', 'Lee family', 'Lee family'],
    ['E-mail', 'a@x', '—', 'a@x'],
    ['Phone', '—', '—', '—'],
    ['Lifetime giving', '$0.00', '$2.50', '$2.50'],
  ]);
  assert.equal(mergeQuestion(preview),
    'Merge Ann Leigh into Ann Lee? 1 gift and 0 pledges move to Ann Lee, and the record of Ann Leigh is removed.');
});
