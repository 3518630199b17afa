// The Pledges panel (form and balances) and the Reports panel with and
// without members.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeTab,
  calls, chooseMember, expectMessage, lock, markScreen, recordCalls, setUp, shot, sql, tableRows, unlock, waitForRedraw,
  openPanel, waitFor,
  today, withPage,
} from './ui-support.mjs';

const localYear = () => new Date().getFullYear(); // the window runs in this process's time zone

async function openPledges(app) {
  await openPanel(app, 'pledges');
}

test('pledge form and balances', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
    await lock(app);
    await unlock(app);
    await openPledges(app);

    const form = await app.execute(`const f = document.getElementById('pledge-form');
      const opts = (name) => [...f.elements[name].options].map((o) => [o.value, o.textContent]);
      return {
        headings: [...document.querySelectorAll('#panel .card h2')].map((h) => h.textContent),
        captions: [...f.querySelectorAll('label')].map((l) => l.firstChild.textContent),
        finder: [f.querySelector('input[data-finder=member]').getAttribute('role'), f.elements.member.type,
          f.elements.member.value],
        funds: opts('fund'),
        label: [f.elements.label.type, f.elements.label.required],
        target: [f.elements.target.type, f.elements.target.step, f.elements.target.required, f.elements.target.min],
        start: [f.elements.start.type, f.elements.start.required, f.elements.start.value],
        button: f.querySelector('button[type=submit]').textContent,
        head: [...document.querySelectorAll('#panel table thead th')].map((t) => t.textContent) };`);
    assert.deepEqual(form, {
      headings: ['New pledge', 'Balances'],
      captions: ['Member', 'Fund', 'Label', 'Target ($)', 'Start'],
      finder: ['combobox', 'hidden', ''],
      funds: [['fund_tithe', 'Tithes'], ['fund_offering', 'Offerings'], ['fund_missions', 'Missions']],
      label: ['text', true],
      // A text field: it takes thousands separators; the page checks it.
      target: ['text', '', true, ''],
      start: ['date', false, today()],
      button: 'Save pledge',
      head: ['Member', 'Pledge', 'Fund', 'Period', 'Paid', 'Outstanding', 'Actions'],
    });

    // 150 is sent as 15000 cents, the label as typed, the end date null.
    await recordCalls(app);
    await markScreen(app);
    await chooseMember(app, '#pledge-form', 'Love');
    await app.execute(`document.getElementById('pledge-form').elements.fund.value = 'fund_missions';`);
    await app.type('#pledge-form input[name=label]', ' Roof <b>fund</b> ');
    await app.type('#pledge-form input[name=target]', '150');
    await app.click('#pledge-form button[type=submit]');
    await waitForRedraw(app, '#panel #pledge-form select[name=fund] option');
    const [sent] = await calls(app, 'create_pledge');
    assert.deepEqual(sent.args, { memberId: ada.id, fundId: 'fund_missions', label: ' Roof <b>fund</b> ',
      targetCents: 15000, startDate: today(), endDate: null });
    assert.equal(await activeTab(app), 'pledges');

    // A cleared start date goes out as empty text.
    await recordCalls(app);
    await markScreen(app);
    await chooseMember(app, '#pledge-form', 'baker');
    await app.type('#pledge-form input[name=label]', 'Building');
    await app.type('#pledge-form input[name=target]', '20.5');
    // Cleared the way a user does it: Backspace in each part of the date.
    await app.click('#pledge-form input[name=start]');
    await app.type('#pledge-form input[name=start]', '\uE003\uE003\uE003\uE004\uE003\uE004\uE003');
    assert.equal(await app.value('#pledge-form input[name=start]'), '');
    await app.click('#pledge-form button[type=submit]');
    await waitForRedraw(app, '#panel #pledge-form select[name=fund] option');
    assert.equal((await calls(app, 'create_pledge'))[0].args.startDate, '');
    assert.equal((await calls(app, 'create_pledge'))[0].args.memberId, bob.id);

    // A negative target is refused by the page with the command's own sentence, and not sent.
    await recordCalls(app);
    await chooseMember(app, '#pledge-form', 'Ada');
    await app.type('#pledge-form input[name=label]', 'Negative');
    await app.type('#pledge-form input[name=target]', '-5');
    await app.click('#pledge-form button[type=submit]');
    await expectMessage(app, 'Pledge target must be positive.');
    assert.deepEqual(await calls(app, 'create_pledge'), []);
    assert.deepEqual(sql(app, 'SELECT label, target_cents, start_date, end_date FROM pledges ORDER BY target_cents'), [
      { label: 'Building', target_cents: 2050, start_date: '', end_date: null },
      { label: 'Roof <b>fund</b>', target_cents: 15000, start_date: today(), end_date: null },
    ]);

    // Balances, paid and outstanding, fully paid pledges included.
    const roof = sql(app, "SELECT id FROM pledges WHERE label LIKE 'Roof%'")[0].id;
    const building = sql(app, "SELECT id FROM pledges WHERE label = 'Building'")[0].id;
    await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_missions', amountCents: 4000,
      giftDate: today(), method: 'CASH', pledgeId: roof });
    await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_tithe', amountCents: 2500,
      giftDate: today(), method: 'CASH', pledgeId: building });
    await openPanel(app, 'giving');
    await openPledges(app);
    await waitFor(app, '#panel table tbody tr');
    assert.deepEqual(await tableRows(app, '#panel table'), [
      ['Ada Lovelace', 'Roof <b>fund</b>', 'Missions', `${today()} – open`, '$40.00', '$110.00', 'Edit Close Delete'],
      ['Bob Baker', 'Building', 'Tithes', '— – open', '$25.00', '$0.00', 'Edit Close Delete'],
    ]);
    assert.equal(await app.execute(`return document.querySelectorAll('#panel table b').length;`), 0);
    await shot(app, 'pledges-unlocked');
    await lock(app);
    await openPledges(app);
    await waitFor(app, '#panel table tbody tr');
    await shot(app, 'pledges-locked');
  });
});

test('a pledge without a chosen member is refused on the page, nothing sent', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await openPledges(app);
    await recordCalls(app);
    await app.type('#pledge-form input[name=label]', 'Roof');
    await app.type('#pledge-form input[name=target]', '10');
    // Nothing typed, then a name typed but not chosen from the list.
    for (const typed of ['', 'Ada']) {
      if (typed) await app.type('#pledge-form input[data-finder=member]', typed);
      await app.click('#pledge-form button[type=submit]');
      await expectMessage(app, 'Choose a member from the list.');
      assert.equal(await app.execute(`return document.activeElement.dataset.finder;`), 'member');
    }
    assert.deepEqual(await calls(app, 'create_pledge'), []);
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM pledges')[0].n, 0);
  });
});

test('reports without members: summary, the hint and the audit trail', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await recordCalls(app);
    await openPanel(app, 'reports');
    const y = localYear();
    const panel = await app.execute(`return {
      headings: [...document.querySelectorAll('#panel .card h2')].map((h) => h.textContent),
      total: document.querySelector('#panel .card p').textContent,
      bold: document.querySelector('#panel .card p strong').textContent,
      funds: [...document.querySelectorAll('#panel .card ul li')].map((li) => li.textContent),
      hint: document.querySelector('#panel > p.muted') && document.querySelector('#panel > p.muted').textContent,
      auditHead: [...[...document.querySelectorAll('#panel .card')]
        .find((c) => c.querySelector('h2').textContent === 'Audit trail (recent)')
        .querySelectorAll('table thead th')].map((t) => t.textContent) };`);
    assert.deepEqual(panel, {
      headings: [`${y} summary`, 'Contribution statement', 'Pledge balances', 'Audit trail (recent)',
        'Year-end statements', 'Files for the accountant', 'Statement settings'],
      total: 'Grand total: $0.00',
      bold: '$0.00',
      funds: ['Tithes: $0.00', 'Offerings: $0.00', 'Missions: $0.00'],
      hint: 'Add members and gifts to generate contribution statements.',
      auditHead: ['When', 'Action', 'Contribution', 'By'],
    });
    assert.deepEqual((await calls(app)).map((c) => [c.cmd, c.args]), [
      ['search_members', { query: '', limit: 1 }],
      ['financial_summary', { fromDate: `${y}-01-01`, toDate: `${y}-12-31` }],
      ['list_pledges_page', { query: null, fundId: null, openOn: null, unpaidOnly: false, after: null, limit: 50 }],
      ['list_contribution_audit', { limit: 30 }],
      ['list_funds', {}],
      ['get_statement_settings', {}],
    ]);
    await shot(app, 'reports-unlocked-empty');
  });
});

test('reports with members: the first member\'s statement and the audit trail', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const y = localYear();
    const zed = await app.invoke('create_member', { firstName: 'Zed', lastName: 'Adams' });
    const amy = await app.invoke('create_member', { firstName: 'Amy', lastName: 'Adams' });
    const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
    const g1 = await app.invoke('record_contribution', { memberId: amy.id, fundId: 'fund_tithe', amountCents: 1000,
      giftDate: `${y}-01-01`, method: 'CASH' });
    const g2 = await app.invoke('record_contribution', { memberId: amy.id, fundId: 'fund_missions', amountCents: 250,
      giftDate: `${y}-12-31`, method: 'CHECK' });
    await app.invoke('record_contribution', { memberId: amy.id, fundId: 'fund_tithe', amountCents: 99,
      giftDate: `${y + 1}-01-01`, method: 'CASH' });
    await app.invoke('void_contribution', { id: g2, reason: 'bounced' });
    await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_offering', amountCents: 5000,
      giftDate: `${y}-06-15`, method: 'CASH' });
    assert.ok(zed && g1);
    await lock(app);
    await unlock(app);
    await recordCalls(app);
    await openPanel(app, 'reports');
    assert.deepEqual((await calls(app)).map((c) => [c.cmd, c.args]), [
      ['search_members', { query: '', limit: 1 }],
      ['financial_summary', { fromDate: `${y}-01-01`, toDate: `${y}-12-31` }],
      ['list_pledges_page', { query: null, fundId: null, openOn: null, unpaidOnly: false, after: null, limit: 50 }],
      ['list_contribution_audit', { limit: 30 }],
      ['list_funds', {}],
      ['get_statement_settings', {}],
      ['member_statement', { memberId: amy.id, year: y }],
    ]);
    const panel = await app.execute(`const cards = document.querySelectorAll('#panel .card');
      return {
        headings: [...cards].map((c) => c.querySelector('h2').textContent),
        grand: cards[0].querySelector('p').textContent,
        funds: [...cards[0].querySelectorAll('li')].map((li) => li.textContent),
        year: cards[1].querySelector('p').textContent,
        yearBold: cards[1].querySelector('p strong').textContent };`);
    assert.deepEqual(panel, {
      headings: [`${y} summary`, 'Contribution statement — Amy Adams', 'Pledge balances', 'Audit trail (recent)',
        'Year-end statements', 'Files for the accountant', 'Statement settings'],
      grand: 'Grand total: $60.00',
      funds: ['Tithes: $10.00', 'Offerings: $50.00', 'Missions: $0.00'],
      year: 'Year total: $10.00',
      yearBold: '$10.00',
    });
    assert.deepEqual(await tableRows(app, '#panel .card:nth-of-type(2) table'), [
      [`${y}-01-01`, 'Tithes', '$10.00', 'POSTED'],
      [`${y}-12-31`, 'Missions', '$2.50', 'VOIDED'],
    ]);
    const audit = await tableRows(app, '#panel .card:nth-of-type(4) table');
    const stored = sql(app, 'SELECT contribution_id, action, actor, created_at FROM contribution_audit ORDER BY created_at DESC');
    assert.equal(audit.length, stored.length);
    assert.deepEqual(audit, stored.map((r) => [r.created_at.slice(0, 19), r.action, r.contribution_id.slice(0, 8) + '…', r.actor]));
    assert.match(audit[0][0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
    // Made right after set-up, before any unlock: an empty actor.
    assert.deepEqual(audit.map((r) => r[3]), ['', '', '', '', '']);
    await shot(app, 'reports-unlocked');
    await lock(app);
    await openPanel(app, 'reports');
    await shot(app, 'reports-locked');
  });
});
