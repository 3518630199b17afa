// The panels' renderers build nodes from data alone; here they run on a
// small fake document, without a window or a bridge.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { all, byAttr, byTag, installFakeDom } from './fake-dom.mjs';

let renderGiving;
let renderPeople;
let renderPledges;
let renderReports;
let renderMain;

before(async () => {
  installFakeDom();
  ({ renderGiving } = await import('../src/giving.js'));
  ({ renderPeople } = await import('../src/people.js'));
  ({ renderPledges } = await import('../src/pledges.js'));
  ({ renderReports } = await import('../src/reports.js'));
  ({ renderMain } = await import('../src/screens.js'));
});

const members = [
  { id: 'm2', first_name: 'Bob', last_name: 'Baker', giving_total_cents: 0 },
  { id: 'm1', first_name: '<i>Ada</i>', last_name: 'Lovelace', giving_total_cents: 5000 },
];
const funds = [{ id: 'fund_tithe', name: 'Tithes' }, { id: 'fund_missions', name: 'Missions' }];
const contributions = [
  { id: 'c2', gift_date: '2025-03-02', member_name: 'Ada Lovelace', fund_name: 'Missions', amount_cents: 1999, status: 'POSTED' },
  { id: 'c1', gift_date: '2025-01-01', member_name: 'Bob Baker', fund_name: 'Tithes', amount_cents: 700, status: 'VOIDED' },
];
const openPledges = [{ pledge_id: 'p1', member_name: 'Ada Lovelace', label: 'Roof <fund>', outstanding_cents: 8001 }];
const giving = (extra) => renderGiving({ members, contributions, writable: true, openPledges, funds, today: '2025-06-30', ...extra });
const optionsOf = (nodes, name) => all(nodes, byAttr('name', name))[0].children.map((o) => [o.value, o.textContent]);
const submit = (nodes) => all(nodes, (el) => el.tagName === 'BUTTON' && el.getAttribute('type') === 'submit')[0];
const rows = (nodes) => all(nodes, byTag('tbody'))[0].children.map((tr) => tr.children.map((td) => td.textContent));

test('Giving, unlocked: the whole form at once, buttons on posted rows only', () => {
  const nodes = giving();
  assert.deepEqual(all(nodes, byTag('h2')).map((e) => e.textContent), ['Record offering', 'History']);
  assert.equal(all(nodes, (el) => el.getAttribute('class') === 'banner warn').length, 0);
  assert.deepEqual(optionsOf(nodes, 'member'), [['m2', 'Baker, Bob'], ['m1', 'Lovelace, <i>Ada</i>']]);
  assert.deepEqual(optionsOf(nodes, 'fund'), [['fund_tithe', 'Tithes'], ['fund_missions', 'Missions']]);
  assert.deepEqual(optionsOf(nodes, 'pledge'), [['', '— none —'], ['p1', 'Ada Lovelace: Roof <fund> ($80.01 left)']]);
  assert.equal(all(nodes, byAttr('name', 'date'))[0].value, '2025-06-30');
  assert.equal(submit(nodes).hasAttribute('disabled'), false);
  assert.deepEqual(rows(nodes), [
    ['2025-03-02', 'Ada Lovelace', 'Missions', '$19.99', 'POSTED', 'Correct Void'],
    ['2025-01-01', 'Bob Baker', 'Tithes', '$7.00', 'VOIDED', ''],
  ]);
  assert.deepEqual(all(nodes, byAttr('data-correct')).map((b) => b.getAttribute('data-correct')), ['c2']);
  assert.deepEqual(all(nodes, byAttr('data-void')).map((b) => b.getAttribute('data-void')), ['c2']);
});

test('Giving, locked or without funds: Save offering disabled; locked: a banner and no row buttons', () => {
  const locked = giving({ writable: false });
  assert.match(all(locked, (el) => el.getAttribute('class') === 'banner warn')[0].textContent, /unlock with your admin PIN/);
  assert.equal(submit(locked).hasAttribute('disabled'), true);
  assert.equal(all(locked, byAttr('data-correct')).length + all(locked, byAttr('data-void')).length, 0);
  const noFunds = giving({ funds: [] });
  assert.deepEqual(optionsOf(noFunds, 'fund'), []);
  assert.equal(submit(noFunds).hasAttribute('disabled'), true);
  const noMembers = giving({ members: [] });
  assert.equal(all(noMembers, byTag('form')).length, 0);
  assert.equal(all(noMembers, byTag('p'))[0].textContent, 'Add members on the People tab before recording gifts.');
  assert.equal(rows(noMembers).length, 2);
});

test('People, Pledges and Reports', () => {
  const people = renderPeople({ members });
  assert.deepEqual(all(people, byTag('li')).map((li) => li.textContent), [
    'Baker, Bob — lifetime $0.00 Edit name', 'Lovelace, <i>Ada</i> — lifetime $50.00 Edit name']);
  assert.deepEqual(all(people, byAttr('data-edit-member')).map((b) => [b.getAttribute('data-first'), b.getAttribute('data-last')]),
    [['Bob', 'Baker'], ['<i>Ada</i>', 'Lovelace']]);

  const pledges = renderPledges({ members, funds, today: '2025-06-30',
    balances: [{ member_name: 'Bob Baker', label: 'Paid off', paid_cents: 500, outstanding_cents: 0 }] });
  assert.deepEqual(optionsOf(pledges, 'fund'), [['fund_tithe', 'Tithes'], ['fund_missions', 'Missions']]);
  assert.equal(all(pledges, byAttr('name', 'start'))[0].value, '2025-06-30');
  assert.deepEqual(rows(pledges), [['Bob Baker', 'Paid off', '$5.00', '$0.00']]);

  const summary = { grand_total_cents: 1999, fund_totals: [{ fund_name: 'Missions', total_cents: 1999 }] };
  const audit = [{ created_at: '2025-03-02T14:05:09.120+00:00', action: 'CREATE', contribution_id: '0f8e2c4a-1b2c', actor: 'admin' }];
  const reports = renderReports({ year: 2025, summary, audit, statement: {
    member_name: 'Bob Baker', total_cents: 700, lines: [{ gift_date: '2025-01-01', fund_name: 'Tithes', amount_cents: 700, status: 'POSTED' }] } });
  assert.deepEqual(all(reports, byTag('h2')).map((e) => e.textContent),
    ['2025 summary', 'Contribution statement — Bob Baker', 'Pledge balances', 'Audit trail (recent)',
      'Year-end statements', 'Files for the accountant', 'Statement settings']);
  assert.deepEqual(all(reports, byTag('tbody')).map((b) => b.children.map((tr) => tr.children.map((td) => td.textContent))), [
    [['2025-01-01', 'Tithes', '$7.00', 'POSTED']],
    [],
    [['2025-03-02T14:05:09', 'CREATE', '0f8e2c4a…', 'admin']],
  ]);
  const empty = renderReports({ year: 2025, summary, audit: [], statement: null });
  assert.equal(all(empty, (el) => el.getAttribute('class') === 'muted')[0].textContent,
    'Add members and gifts to generate contribution statements.');
});

test('amount columns, the hidden caption of the button column, long names cut with their whole text as tooltip', () => {
  const long = 'N'.repeat(5000);
  const nodes = giving({ contributions: [{ ...contributions[0], member_name: long }],
    members: [{ id: 'm9', first_name: long, last_name: 'Long' }] });
  const heads = all(nodes, byTag('th'));
  assert.deepEqual(heads.map((th) => th.textContent), ['Date', 'Member', 'Fund', 'Amount', 'Status', 'Actions']);
  assert.equal(all(heads[5], (el) => el.getAttribute('class') === 'visually-hidden').length, 1);
  assert.deepEqual(heads.map((th) => th.getAttribute('class')), [null, null, null, 'num', null, null]);
  assert.deepEqual(heads.map((th) => th.getAttribute('scope')), ['col', 'col', 'col', 'col', 'col', 'col']);
  const cells = all(all(nodes, byTag('tbody'))[0], byTag('td'));
  assert.equal(cells[3].getAttribute('class'), 'num');
  const name = all(cells[1], (el) => el.getAttribute('class') === 'cut')[0];
  assert.equal(name.getAttribute('title'), long);
  assert.equal(name.textContent, long);
  assert.equal(all(nodes, byTag('tr'))[1].getAttribute('data-gift'), 'c2');
  // A choice cannot wrap: its text is cut, the title has it whole.
  const [choice] = all(nodes, byAttr('name', 'member'))[0].children;
  assert.equal(choice.textContent, ('Long, ' + long).slice(0, 79) + '…');
  assert.equal(choice.getAttribute('title'), 'Long, ' + long);
  // The amount is a text field (it takes thousands separators), checked by the page.
  const amount = all(nodes, byAttr('name', 'amount'))[0];
  assert.deepEqual([amount.getAttribute('type'), amount.getAttribute('inputmode'), amount.hasAttribute('required')],
    ['text', 'decimal', true]);
  assert.equal(all(nodes, byAttr('id', 'give-form'))[0].hasAttribute('novalidate'), true);

  const pledges = renderPledges({ members, funds, today: '2025-06-30',
    balances: [{ member_name: 'Bob Baker', label: 'L'.repeat(60), paid_cents: 500, outstanding_cents: 0 }] });
  assert.deepEqual(all(pledges, byTag('th')).map((th) => th.getAttribute('class')), [null, null, 'num', 'num']);
  assert.equal(all(pledges, (el) => el.getAttribute('class') === 'cut')[1].getAttribute('title'), 'L'.repeat(60));
});

test('the tab bar is a tab list; the panel its tab panel inside the main landmark', () => {
  const screen = renderMain({ church_name: 'Grace', session_unlocked: false, db_path: '/x' }, 'pledges');
  const [nav] = all(screen, byTag('nav'));
  assert.equal(nav.getAttribute('role'), 'tablist');
  const tabs = all(nav, byTag('button'));
  assert.deepEqual(tabs.map((b) => [b.getAttribute('role'), b.getAttribute('id'), b.getAttribute('aria-selected'),
    b.getAttribute('tabindex'), b.getAttribute('aria-controls')]), [
    ['tab', 'tab-giving', 'false', '-1', 'panel'],
    ['tab', 'tab-people', 'false', '-1', 'panel'],
    ['tab', 'tab-pledges', 'true', '0', 'panel'],
    ['tab', 'tab-reports', 'false', '-1', 'panel'],
    ['tab', 'tab-backup', 'false', '-1', 'panel'],
  ]);
  const [main] = all(screen, byTag('main'));
  const [panel] = all(main, byAttr('id', 'panel'));
  assert.deepEqual([panel.getAttribute('role'), panel.getAttribute('aria-labelledby')], ['tabpanel', 'tab-pledges']);
});
