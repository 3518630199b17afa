// The panels' renderers build nodes from data alone; here they run on a
// small fake document, without a window or a bridge.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { all, byAttr, byTag, installFakeDom } from './fake-dom.mjs';

let renderGiving;
let renderPeople;
let householdsShown;
let renderPledges;
let dayAfter;
let renderReports;
let renderMain;

before(async () => {
  installFakeDom();
  ({ renderGiving } = await import('../src/giving.js'));
  ({ renderPeople, householdsShown } = await import('../src/people.js'));
  ({ renderPledges, dayAfter } = await import('../src/pledges.js'));
  ({ renderReports } = await import('../src/reports.js'));
  ({ renderMain } = await import('../src/screens.js'));
});

const members = [
  { id: 'm2', first_name: 'Bob', last_name: 'Baker', giving_total_cents: 0 },
  { id: 'm1', first_name: '<i>Ada</i>', last_name: 'Lovelace', giving_total_cents: 5000 },
];
const funds = [{ id: 'fund_tithe', name: 'Tithes' }, { id: 'fund_missions', name: 'Missions' }];
const contributions = [
  { id: 'c2', gift_date: '2025-03-02', member_name: 'Ada Lovelace', fund_name: 'Missions', amount_cents: 1999, status: 'POSTED',
    method: 'CASH', memo: 'envelope 4', pledge_label: 'Roof <fund>', void_reason: null },
  { id: 'c1', gift_date: '2025-01-01', member_name: 'Bob Baker', fund_name: 'Tithes', amount_cents: 700, status: 'VOIDED',
    method: 'CHECK', memo: null, pledge_label: null, void_reason: 'bounced' },
];
const history = (rows) => ({ filter: {}, rows, next: null, back: [], before: null });
const openPledges = [{ pledge_id: 'p1', member_name: 'Ada Lovelace', label: 'Roof <fund>', outstanding_cents: 8001 }];
const giving = (extra) => renderGiving({ hasMembers: true, history: history(contributions), writable: true, openPledges,
  memberPledges: [], funds, today: '2025-06-30', ...extra });
const optionsOf = (nodes, name) => all(nodes, byAttr('name', name))[0].children.map((o) => [o.value, o.textContent]);
const groupsOf = (nodes, name) => all(nodes, byAttr('name', name))[0].children.map((g) => g.tagName === 'OPTGROUP'
  ? [g.getAttribute('label'), g.children.map((o) => o.value)] : g.value);
const submit = (nodes) => all(nodes, (el) => el.tagName === 'BUTTON' && el.getAttribute('type') === 'submit')[0];
const rows = (nodes) => all(nodes, byTag('tbody'))[0].children.map((tr) => tr.children.map((td) => td.textContent));

test('a full page of History: the first rows drawn at once, the rest in later steps, the page busy until then', async () => {
  const { idle } = await import('../src/idle.js');
  const { FIRST_ROWS, PAGE_SIZE, renderHistory } = await import('../src/history.js');
  const many = Array.from({ length: PAGE_SIZE }, (_, i) => ({ ...contributions[0], id: `g${i}`, memo: `envelope ${i}` }));
  // The History card alone: nothing else of the tab keeps the page busy, so
  // the page turning idle is the rows' own doing.
  const end = Date.now() + 5000;
  while (!idle()) {
    assert.ok(Date.now() < end, 'the page was busy before the table was drawn');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  const nodes = renderHistory({ history: history(many), funds, writable: true });
  const memos = () => rows(nodes).map((cells) => cells[6]);
  assert.deepEqual(memos(), many.slice(0, FIRST_ROWS).map((g) => g.memo));
  // Until the page says it is idle, and never before every row is drawn.
  while (!idle()) {
    assert.ok(Date.now() < end, 'the page stayed busy');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  assert.deepEqual(memos(), many.map((g) => g.memo), 'every row, in order, once');
  // A page that fits in the first step is drawn whole at once.
  assert.equal(rows(giving({ history: history(many.slice(0, FIRST_ROWS)) })).length, FIRST_ROWS);
});

test('the later rows of a page: a step after each frame drawn, LATER_ROWS at a time', async () => {
  const { idle } = await import('../src/idle.js');
  const { FIRST_ROWS, LATER_ROWS, PAGE_SIZE, renderHistory } = await import('../src/history.js');
  assert.ok(FIRST_ROWS + LATER_ROWS < PAGE_SIZE, 'a full page takes more than one later step');
  const many = Array.from({ length: PAGE_SIZE }, (_, i) => ({ ...contributions[0], id: `g${i}`, memo: `envelope ${i}` }));
  // Frames drawn when the test says so.
  const frames = [];
  const saved = globalThis.requestAnimationFrame;
  globalThis.requestAnimationFrame = (f) => frames.push(f);
  try {
    const nodes = renderHistory({ history: history(many), funds, writable: true });
    const memos = () => rows(nodes).map((cells) => cells[6]);
    const seen = [memos().length];
    while (seen.at(-1) < PAGE_SIZE) {
      assert.equal(frames.length, 1, 'one step waits for the next frame');
      frames.shift()();
      await new Promise((resolve) => setTimeout(resolve, 0));
      seen.push(memos().length);
      assert.ok(seen.length < 10, `steps: ${seen}`);
    }
    const expected = [FIRST_ROWS];
    while (expected.at(-1) < PAGE_SIZE) expected.push(Math.min(PAGE_SIZE, expected.at(-1) + LATER_ROWS));
    assert.deepEqual(seen, expected);
    assert.deepEqual(memos(), many.map((g) => g.memo), 'every row, in order, once');
    assert.equal(frames.length, 0);
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.ok(idle(), 'idle once the last step is drawn');
  } finally {
    globalThis.requestAnimationFrame = saved;
  }
});

test('Giving, unlocked: the whole form at once, buttons on posted rows only', () => {
  const nodes = giving();
  assert.deepEqual(all(nodes, byTag('h2')).map((e) => e.textContent), ['Record offering', 'History', 'Sunday batch']);
  assert.equal(all(nodes, (el) => el.getAttribute('class') === 'banner warn').length, 0);
  // The member is chosen with the finder: a combobox, and a hidden input that holds the chosen id.
  const [form] = all(nodes, byAttr('id', 'give-form'));
  assert.deepEqual(all(form, byAttr('data-finder', 'member')).map((b) => b.getAttribute('role')), ['combobox']);
  assert.deepEqual(all(form, byAttr('name', 'member')).map((i) => [i.getAttribute('type'), i.value]), [['hidden', '']]);
  assert.deepEqual(optionsOf(nodes, 'fund'), [['fund_tithe', 'Tithes'], ['fund_missions', 'Missions']]);
  assert.deepEqual(optionsOf(nodes, 'pledge'), [['', '— none —'], ['p1', 'Ada Lovelace: Roof <fund> ($80.01 left)']]);
  assert.equal(all(nodes, byAttr('name', 'date'))[0].value, '2025-06-30');
  assert.equal(submit(nodes).hasAttribute('disabled'), false);
  assert.deepEqual(rows(nodes), [
    ['2025-03-02', 'Ada Lovelace', 'Missions', '$19.99', 'POSTED', 'CASH', 'envelope 4', 'Roof <fund>', '', 'Correct Void Audit trail'],
    ['2025-01-01', 'Bob Baker', 'Tithes', '$7.00', 'VOIDED', 'CHECK', '', '', 'bounced', 'Audit trail'],
  ]);
  assert.deepEqual(all(nodes, byAttr('data-correct')).map((b) => b.getAttribute('data-correct')), ['c2']);
  assert.deepEqual(all(nodes, byAttr('data-void')).map((b) => b.getAttribute('data-void')), ['c2']);
  assert.deepEqual(all(nodes, byAttr('data-audit')).map((b) => b.getAttribute('data-audit')), ['c2', 'c1']);
  // A member chosen: their own and household pledges first, then every open pledge.
  const chosen = giving({ memberPledges: [{ pledge_id: 'p7', member_name: 'Cy Lovelace', label: 'Organ', outstanding_cents: 100 },
    { pledge_id: 'p8', member_name: 'Cy Lovelace', label: 'Paid', outstanding_cents: 0 }] });
  assert.deepEqual(groupsOf(chosen, 'pledge'), ['', ['This member and household', ['p7']], ['All open pledges', ['p1']]]);
  // The History's paging: Newer off on the newest page, Older on while a page follows.
  const pager = (n) => all(n, (el) => el.hasAttribute('data-newer') || el.hasAttribute('data-older'))
    .map((b) => [b.textContent, b.hasAttribute('disabled')]);
  assert.deepEqual(pager(nodes), [['Newer', true], ['Older', true]]);
  assert.deepEqual(pager(giving({ history: { ...history(contributions), next: 'x', back: [null] } })),
    [['Newer', false], ['Older', false]]);
});

test('Giving, locked or without funds: Save offering disabled; locked: a banner and no row buttons', () => {
  const locked = giving({ writable: false });
  assert.match(all(locked, (el) => el.getAttribute('class') === 'banner warn')[0].textContent, /unlock with your admin PIN/);
  assert.equal(submit(locked).hasAttribute('disabled'), true);
  assert.equal(all(locked, byAttr('data-correct')).length + all(locked, byAttr('data-void')).length, 0);
  assert.equal(all(locked, byAttr('data-audit')).length, 2);
  const noFunds = giving({ funds: [] });
  assert.deepEqual(optionsOf(noFunds, 'fund'), []);
  assert.equal(submit(noFunds).hasAttribute('disabled'), true);
  const noMembers = giving({ hasMembers: false });
  assert.equal(all(noMembers, byAttr('id', 'give-form')).length, 0);
  assert.equal(all(noMembers, byTag('p'))[0].textContent, 'Add members on the People tab before recording gifts.');
  assert.equal(rows(noMembers).length, 2);
});

test('People, Pledges and Reports', () => {
  const people = renderPeople({ households: [{ id: 'h1', name: 'Lovelaces' }], list: { query: '', sort: 'name', after: null,
    back: [], next: 'm1', rows: [
      { ...members[0], household_name: null, email: null, phone: null, active: false },
      { ...members[1], household_id: 'h1', household_name: 'Lovelaces', email: 'ada@x.org', phone: '555', active: true }] } });
  assert.deepEqual(all(people, byTag('h2')).map((e) => e.textContent), ['Add member', 'Members', 'Households', 'Merge two members']);
  assert.deepEqual(rows(people), [
    ['Baker, Bob (inactive)', '', '', '', 'No', '$0.00', 'Edit'],
    ['Lovelace, <i>Ada</i>', 'Lovelaces', 'ada@x.org', '555', 'Yes', '$50.00', 'Edit']]);
  assert.deepEqual(all(people, byAttr('data-edit-member')).map((b) => b.getAttribute('data-edit-member')), ['m2', 'm1']);
  assert.deepEqual(all(people, byAttr('aria-sort')).map((th) => th.getAttribute('aria-sort')), ['ascending']);
  assert.deepEqual(all(people, byAttr('data-rename-household')).map((b) => b.getAttribute('data-rename-household')), ['h1']);
  // Of many households only the first 50 are drawn, with a line that says so; a filter narrows them.
  const many = Array.from({ length: 60 }, (_, i) => ({ id: 'h' + i, name: 'Family ' + String(i).padStart(2, '0') }));
  many.push({ id: 'hz', name: 'Núñez household' });
  const crowded = renderPeople({ households: many, list: { query: '', sort: 'name', after: null, back: [], next: null, rows: [] } });
  assert.equal(all(crowded, byAttr('data-rename-household')).length, 50);
  assert.ok(all(crowded, byTag('p')).some((p) => p.textContent === 'Showing 50 of 61 households; type part of a name to find others.'));
  assert.deepEqual(householdsShown(many, ' NUNEZ ').shown.map((x) => x.id), ['hz']);
  assert.deepEqual(householdsShown(many, 'family 5'), { shown: many.slice(50, 60), count: 10 });

  const list = (rows, extra) => ({ openOnly: false, rows, next: null, back: [], after: null, ...extra });
  const pledges = renderPledges({ funds, today: '2025-06-30', list: list([
    { pledge_id: 'p1', member_name: 'Bob Baker', label: 'Paid off', paid_cents: 500, outstanding_cents: 0,
      fund_id: 'fund_missions', fund_name: 'Missions', start_date: '2025-01-01', end_date: '2025-06-29' },
    { pledge_id: 'p2', member_name: 'Bob Baker', label: 'Roof', paid_cents: 0, outstanding_cents: 900,
      fund_id: 'fund_tithe', fund_name: 'Tithes', start_date: '', end_date: '2025-06-30' },
    { pledge_id: 'p3', member_name: 'Ada Lovelace', label: 'Camp', paid_cents: 0, outstanding_cents: 100,
      fund_id: 'fund_tithe', fund_name: 'Tithes', start_date: '2025-02-01', end_date: null },
  ], { next: 'p3' }) });
  assert.deepEqual(optionsOf(pledges, 'fund'), [['fund_tithe', 'Tithes'], ['fund_missions', 'Missions']]);
  assert.equal(all(pledges, byAttr('name', 'start'))[0].value, '2025-06-30');
  // Each pledge's fund and period; only an end date still to come is open. Locked: no actions.
  assert.deepEqual(rows(pledges), [
    ['Bob Baker', 'Paid off', 'Missions', '2025-01-01 – 2025-06-29', '$5.00', '$0.00', ''],
    ['Bob Baker', 'Roof', 'Tithes', '— – 2025-06-30', '$0.00', '$9.00', ''],
    ['Ada Lovelace', 'Camp', 'Tithes', '2025-02-01 – open', '$0.00', '$1.00', '']]);
  assert.deepEqual(all(pledges, byAttr('data-pledge')).map((tr) => tr.getAttribute('data-open')), ['false', 'false', 'true']);
  // A page of the list: Next while a page follows, Previous once a page was read before it.
  const pagerOf = (nodes) => [all(nodes, byAttr('data-pledges-back'))[0].hasAttribute('disabled'),
    all(nodes, byAttr('data-pledges-next'))[0].hasAttribute('disabled')];
  assert.deepEqual(pagerOf(pledges), [true, false]);
  const editable = renderPledges({ funds, today: '2025-06-30', writable: true, list: list([
    { pledge_id: 'p1', member_name: 'B', label: 'L', paid_cents: 0, outstanding_cents: 0, fund_id: 'x', start_date: '', end_date: '2025-01-01' },
    { pledge_id: 'p2', member_name: 'B', label: 'L', paid_cents: 0, outstanding_cents: 0, fund_id: 'x', start_date: '', end_date: null }],
  { back: [null], after: 'p0' }) });
  // A closed pledge is not offered "Close".
  assert.deepEqual(all(editable, byAttr('data-pledge')).map((tr) => all([tr], byTag('button')).map((b) => b.textContent)),
    [['Edit', 'Delete'], ['Edit', 'Close', 'Delete']]);
  assert.deepEqual(pagerOf(editable), [false, true]);
  assert.deepEqual(rows(renderPledges({ funds, today: '2025-06-30', list: list([]) })), [['No pledges.']]);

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
  const nodes = giving({ history: history([{ ...contributions[0], member_name: long }]),
    openPledges: [{ ...openPledges[0], member_name: long }] });
  const heads = all(nodes, byTag('th'));
  assert.deepEqual(heads.map((th) => th.textContent),
    ['Date', 'Member', 'Fund', 'Amount', 'Status', 'Method', 'Memo', 'Pledge', 'Void reason', 'Actions']);
  assert.equal(all(heads[9], (el) => el.getAttribute('class') === 'visually-hidden').length, 1);
  assert.deepEqual(heads.map((th) => th.getAttribute('class')), [null, null, null, 'num', null, null, null, null, null, null]);
  assert.deepEqual(heads.map((th) => th.getAttribute('scope')), Array(10).fill('col'));
  const cells = all(all(nodes, byTag('tbody'))[0], byTag('td'));
  assert.equal(cells[3].getAttribute('class'), 'num');
  const name = all(cells[1], (el) => el.getAttribute('class') === 'cut')[0];
  assert.equal(name.getAttribute('title'), long);
  assert.equal(name.textContent, long);
  assert.equal(all(nodes, byTag('tr'))[1].getAttribute('data-gift'), 'c2');
  // A choice cannot wrap: its text is cut, the title has it whole.
  const choice = all(nodes, byAttr('name', 'pledge'))[0].children[1];
  assert.equal(choice.textContent, (long + ': Roof <fund> ($80.01 left)').slice(0, 79) + '…');
  assert.equal(choice.getAttribute('title'), long + ': Roof <fund> ($80.01 left)');
  // The amount is a text field (it takes thousands separators), checked by the page.
  const amount = all(nodes, byAttr('name', 'amount'))[0];
  assert.deepEqual([amount.getAttribute('type'), amount.getAttribute('inputmode'), amount.hasAttribute('required')],
    ['text', 'decimal', true]);
  assert.equal(all(nodes, byAttr('id', 'give-form'))[0].hasAttribute('novalidate'), true);

  const pledges = renderPledges({ funds, today: '2025-06-30', list: { openOnly: false, next: null, back: [], after: null,
    rows: [{ member_name: 'Bob Baker', label: 'L'.repeat(60), paid_cents: 500, outstanding_cents: 0 }] } });
  assert.deepEqual(all(pledges, byTag('th')).map((th) => th.getAttribute('class')),
    [null, null, null, null, 'num', 'num', null]);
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
    ['tab', 'tab-funds', 'false', '-1', 'panel'],
    ['tab', 'tab-reports', 'false', '-1', 'panel'],
    ['tab', 'tab-backup', 'false', '-1', 'panel'],
  ]);
  const [main] = all(screen, byTag('main'));
  const [panel] = all(main, byAttr('id', 'panel'));
  assert.deepEqual([panel.getAttribute('role'), panel.getAttribute('aria-labelledby')], ['tabpanel', 'tab-pledges']);
});

test('the Pledges tab\'s open list asks for the day after today, across months, years and leap days', () => {
  for (const [day, next] of [['2025-06-30', '2025-07-01'], ['2025-12-31', '2026-01-01'], ['2024-02-28', '2024-02-29'],
    ['2024-02-29', '2024-03-01'], ['2025-02-28', '2025-03-01'], ['2025-03-14', '2025-03-15']]) {
    assert.equal(dayAfter(day), next, day);
  }
});
