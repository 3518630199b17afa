// The Reports panel's cards and the printed year-end statements, drawn from
// data alone on the small fake document.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { all, byAttr, byTag, installFakeDom } from './fake-dom.mjs';

let statementCard;
let pledgesTable;
let renderStatement;
let renderSettingsForm;
let SETTINGS_NOT_IN_BACKUPS;
let pdfProgressText;
let pdfSavedText;

before(async () => {
  installFakeDom();
  ({ statementCard, pledgesTable } = await import('../src/reports.js'));
  ({ renderStatement, renderSettingsForm, SETTINGS_NOT_IN_BACKUPS, pdfProgressText, pdfSavedText } =
    await import('../src/statements.js'));
});

const heading = (node) => all(node, byTag('h2'))[0].textContent;
const cells = (node, i = 0) => all(node, byTag('tbody'))[i].children.map((tr) => tr.children.map((td) => td.textContent));
const texts = (node, tag) => all(node, byTag(tag)).map((e) => e.textContent);

test('a statement heading never ends in a bare dash', () => {
  const cases = [
    ['Bob Baker', 'Contribution statement — Bob Baker'],
    [' ', 'Contribution statement — (no name)'],
    ['', 'Contribution statement — (no name)'],
  ];
  for (const [name, expected] of cases) {
    const node = statementCard({ member_name: name, year: 2025, total_cents: 0, lines: [] }, null, []);
    assert.equal(heading(node), expected);
  }
});

test('a household statement names the giver of each line; a range statement its period', () => {
  const household = statementCard({
    household_id: 'h1', household_name: 'Lee household', from_date: '2025-03-01', to_date: '2025-06-30',
    members: [], total_cents: 300,
    lines: [
      { gift_date: '2025-03-01', member_name: 'Ann Lee', fund_name: 'Tithes', amount_cents: 300, status: 'POSTED' },
      { gift_date: '2025-04-01', member_name: 'Bob Lee', fund_name: 'Missions', amount_cents: 99, status: 'VOIDED' },
    ],
  }, { subject: 'household', householdId: 'h1', period: 'range', fromDate: '2025-03-01', toDate: '2025-06-30' },
  [{ id: 'h1', name: 'Lee household' }, { id: 'h2', name: 'Ray household' }]);
  assert.equal(heading(household), 'Contribution statement — Lee household');
  assert.deepEqual(texts(household, 'th').slice(0, 5), ['Date', 'Giver', 'Fund', 'Amount', 'Status']);
  assert.deepEqual(cells(household), [
    ['2025-03-01', 'Ann Lee', 'Tithes', '$3.00', 'POSTED'],
    ['2025-04-01', 'Bob Lee', 'Missions', '$0.99', 'VOIDED'],
  ]);
  const paragraphs = texts(household, 'p');
  assert.equal(paragraphs[0], 'Total: $3.00');
  assert.ok(paragraphs.includes('Gifts dated 2025-03-01 to 2025-06-30.'));
  // The form shows what was asked: the household chosen, the range filled in.
  const select = all(household, byAttr('name', 'household'))[0];
  assert.deepEqual(select.children.map((o) => [o.value, o.hasAttribute('selected')]),
    [['h1', true], ['h2', false]]);
  assert.equal(all(household, byAttr('name', 'from'))[0].value, '2025-03-01');
  assert.equal(all(household, byAttr('name', 'to'))[0].value, '2025-06-30');
});

test('pledge balances show the fund and the period of each pledge', () => {
  const node = pledgesTable([
    { member_name: 'Ann Lee', fund_name: 'Missions', label: 'Roof', start_date: '2025-01-01', end_date: '2025-12-31',
      target_cents: 1000, paid_cents: 400, outstanding_cents: 600 },
    { member_name: 'Ann Lee', fund_name: 'Missions', label: 'Roof', start_date: '2024-01-01', end_date: null,
      target_cents: 1000, paid_cents: 1000, outstanding_cents: 0 }]);
  assert.deepEqual(texts(node, 'th'), ['Member', 'Fund', 'Pledge', 'Period', 'Target', 'Paid', 'Outstanding']);
  assert.deepEqual(cells(node), [['Ann Lee', 'Missions', 'Roof', '2025-01-01 to 2025-12-31', '$10.00', '$4.00', '$6.00'],
    ['Ann Lee', 'Missions', 'Roof', 'from 2024-01-01', '$10.00', '$10.00', '$0.00']]);
});

test('a printed year-end statement carries the church, the donor, the gifts, the totals and the sentence', () => {
  const run = {
    year: 2025, from_date: '2025-01-01', to_date: '2025-12-31', church_name: 'Grace Chapel',
    settings: { address: '1 Main St\nSpringfield', acknowledgment: 'No goods or services were provided.', closing: 'J. Doe, Treasurer' },
  };
  const member = {
    kind: 'member', id: 'm1', name: 'Ann Lee', members: [{ member_id: 'm1', member_name: 'Ann Lee' }],
    lines: [
      { gift_date: '2025-01-05', member_name: 'Ann Lee', fund_name: 'Tithes', amount_cents: 25000, status: 'POSTED' },
      { gift_date: '2025-02-05', member_name: 'Ann Lee', fund_name: 'Missions', amount_cents: 1050, status: 'POSTED' },
    ],
    fund_totals: [{ fund_name: 'Tithes', total_cents: 25000 }, { fund_name: 'Missions', total_cents: 1050 }],
    total_cents: 26050,
  };
  const node = renderStatement(run, member, 0, 2);
  assert.equal(texts(node, 'h3')[0], 'Grace Chapel');
  const p = texts(node, 'p');
  assert.deepEqual(p, ['1 Main St\nSpringfield', 'Donor: Ann Lee', 'Period: 2025-01-01 to 2025-12-31',
    'Total for 2025: $260.50', 'No goods or services were provided.', 'J. Doe, Treasurer', 'Statement 1 of 2']);
  assert.deepEqual(cells(node, 0), [['2025-01-05', 'Tithes', '$250.00'], ['2025-02-05', 'Missions', '$10.50']]);
  assert.deepEqual(cells(node, 1), [['Tithes', '$250.00'], ['Missions', '$10.50']]);

  // A household's statement names its givers and the giver of each gift; no
  // address or closing line leaves no empty paragraph.
  const household = renderStatement({ ...run, settings: { address: '', acknowledgment: 'Thanks.', closing: '' } }, {
    ...member, kind: 'household', id: 'h1', name: '',
    members: [{ member_name: 'Ann Lee' }, { member_name: 'Bob Lee' }],
    lines: [{ gift_date: '2025-03-01', member_name: 'Bob Lee', fund_name: 'Tithes', amount_cents: 5, status: 'POSTED' }],
  }, 1, 2);
  assert.deepEqual(texts(household, 'p'), ['Household: (no name)', 'Givers: Ann Lee, Bob Lee',
    'Period: 2025-01-01 to 2025-12-31', 'Total for 2025: $260.50', 'Thanks.', 'Statement 2 of 2']);
  assert.deepEqual(cells(household, 0), [['2025-03-01', 'Bob Lee', 'Tithes', '$0.05']]);
});

test('the settings form says the settings are not in backups; locked, it cannot be saved', () => {
  const settings = { address: 'A', acknowledgment: 'B', closing: 'C' };
  const open = renderSettingsForm(settings, true);
  assert.equal(texts(open, 'p')[0], SETTINGS_NOT_IN_BACKUPS);
  assert.match(SETTINGS_NOT_IN_BACKUPS, /not part of backups/);
  assert.equal(all(open, byAttr('name', 'address'))[0].textContent, 'A');
  assert.equal(all(open, byAttr('name', 'closing'))[0].value, 'C');
  const button = (node) => all(node, byTag('button'))[0];
  assert.equal(button(open).hasAttribute('disabled'), false);
  assert.equal(button(renderSettingsForm(settings, false)).hasAttribute('disabled'), true);
});

test('the PDF of the year-end statements: its progress and its closing message in words', () => {
  const progress = [
    [{ phase: 'reading', unit: 'statements', done: 0, total: 0 }, 'Reading the gifts…'],
    [{ phase: 'writing', unit: 'statements', done: 0, total: 0 }, 'Reading the gifts…'],
    [{ phase: 'writing', unit: 'statements', done: 1234, total: 12000 }, 'Writing statements: 1,234 of 12,000'],
    [{ phase: 'writing', unit: 'statements', done: 7, total: 7 }, 'Writing statements: 7 of 7'],
  ];
  for (const [p, text] of progress) assert.equal(pdfProgressText(p), text, JSON.stringify(p));
  const saved = [
    [{ file_name: 'a.pdf', statements: 1, pages: 1 }, 'Saved 1 statement (1 page) to a.pdf.'],
    [{ file_name: 'b c.pdf', statements: 1, pages: 2 }, 'Saved 1 statement (2 pages) to b c.pdf.'],
    [{ file_name: 'y.pdf', statements: 12000, pages: 12345 }, 'Saved 12,000 statements (12,345 pages) to y.pdf.'],
  ];
  for (const [r, text] of saved) assert.equal(pdfSavedText(r), text);
});
