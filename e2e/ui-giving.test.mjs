// The Giving panel: record gifts with the member finder, with and without a
// pledge (the member's and household's pledges offered first); the History
// with its filters, paging, corrections, voids and audit trails; what a
// locked page shows. A change redraws only what it touched.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answerPrompt, calls, chooseMember, expectMessage, expectNoDialog, lock, markScreen, openPanel, panelReady,
  recordCalls, setUp, shot, sql, tableRows, today, unlock, waitFor, waitIdle, withPage,
} from './ui-support.mjs';

const GIVE_FINDER = '#give-form input[role=combobox][data-finder=member]';
const HISTORY_FINDER = '#history-filter input[role=combobox][data-finder=member]';
const VOID_PROMPT = 'Reason for void? (at least 3 characters)';

async function addMembers(app) {
  const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
  const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
  return { ada, bob };
}

// The History's rows: the nine columns of text and the buttons of the tenth.
const historyRows = (app) => tableRows(app, '#history-table');

// The pledge choices: [group label or '', value, text] of each option.
const pledgeChoices = (app) => app.execute(`return [...document.querySelector('#give-form select[name=pledge]').options]
  .map((o) => [o.parentElement.tagName === 'OPTGROUP' ? o.parentElement.label : '', o.value, o.textContent]);`);

// Marks the screen, the form and the History table, so that a test can see
// that an action drew none of them again.
const markAll = (app) => app.execute(`for (const el of [document.querySelector('#app > *'), document.getElementById('give-form'),
  document.getElementById('history-table')]) if (el) el.setAttribute('data-old', '1');`);
const allKept = (app) => app.execute(`return ['#app > *', '#give-form', '#history-table']
  .map((css) => !!document.querySelector(css) && document.querySelector(css).hasAttribute('data-old'));`);

const focusedFinder = (app) => app.execute(`const a = document.activeElement;
  return !!a && a.matches('#give-form input[role=combobox][data-finder=member]');`);

test('record offerings: the finder, own and household pledges first, fund, date and method kept, only new rows drawn', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { ada, bob } = await addMembers(app);
    const home = await app.invoke('create_household', { name: 'Lovelace home' });
    const cy = await app.invoke('create_member', { firstName: 'Cy', lastName: 'Lovelace', householdId: home.id });
    await app.invoke('update_member', { id: ada.id, firstName: 'Ada', lastName: 'Lovelace', householdId: home.id,
      email: null, phone: null, active: true });
    // Open pledges are offered newest first: the roof pledge starts a day later, so it comes first.
    const roof = await app.invoke('create_pledge', {
      memberId: ada.id, fundId: 'fund_missions', label: 'Roof <fund>', targetCents: 10000, startDate: '2025-01-02' });
    const organ = await app.invoke('create_pledge', {
      memberId: cy.id, fundId: 'fund_tithe', label: 'Organ', targetCents: 3000, startDate: '2025-01-01' });
    const paid = await app.invoke('create_pledge', {
      memberId: bob.id, fundId: 'fund_tithe', label: 'Paid off', targetCents: 500, startDate: '2025-01-01' });
    await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_tithe', amountCents: 500,
      giftDate: '2024-12-01', method: 'CHECK', pledgeId: paid });
    await openPanel(app, 'giving');

    const form = await app.execute(`const f = document.getElementById('give-form');
      const opts = (name) => [...f.elements[name].options].map((o) => [o.value, o.textContent]);
      return {
        heading: document.querySelector('#panel .card h2').textContent,
        captions: [...f.querySelectorAll('label')].map((l) => l.firstChild.textContent),
        member: f.elements.member.value,
        funds: opts('fund'), fund: f.elements.fund.value, fundId: f.elements.fund.id,
        amount: [f.elements.amount.type, f.elements.amount.inputMode, f.elements.amount.required, f.elements.amount.value],
        date: [f.elements.date.type, f.elements.date.required, f.elements.date.value],
        method: f.elements.method.value,
        button: [f.querySelector('button[type=submit]').textContent, f.querySelector('button[type=submit]').disabled],
      };`);
    assert.deepEqual(form, {
      heading: 'Record offering',
      captions: ['Member', 'Fund', 'Apply to pledge (optional)', 'Find an open pledge', 'Amount ($)', 'Date', 'Method'],
      member: '',
      funds: [['fund_tithe', 'Tithes'], ['fund_offering', 'Offerings'], ['fund_missions', 'Missions']],
      fund: 'fund_tithe', fundId: 'fund-select',
      amount: ['text', 'decimal', true, ''],
      date: ['date', true, today()],
      method: 'CASH',
      button: ['Save offering', false],
    });
    // Before a member is chosen: every open pledge with its owner's name; the fully paid one is not offered.
    assert.deepEqual(await pledgeChoices(app), [
      ['', '', '— none —'],
      ['', roof, 'Ada Lovelace: Roof <fund> ($100.00 left)'],
      ['', organ, 'Cy Lovelace: Organ ($30.00 left)'],
    ]);

    // No member chosen: the page says so and sends nothing.
    await recordCalls(app);
    await app.type('#give-form input[name=amount]', '5');
    await app.click('#give-form button[type=submit]');
    await expectMessage(app, 'Choose a member from the list.');
    assert.ok(await focusedFinder(app));
    assert.deepEqual(await calls(app, 'record_contribution'), []);

    // Ada, found by part of her last name: her own pledge, then her household's, then all of them.
    await chooseMember(app, GIVE_FINDER, 'lovel', { pick: 'Lovelace, Ada' });
    await app.waitUntil(`return document.querySelectorAll('#give-form select[name=pledge] optgroup').length === 2;`);
    assert.deepEqual(await pledgeChoices(app), [
      ['', '', '— none —'],
      ['This member and household', roof, 'Ada Lovelace: Roof <fund> ($100.00 left)'],
      ['This member and household', organ, 'Cy Lovelace: Organ ($30.00 left)'],
      ['All open pledges', roof, 'Ada Lovelace: Roof <fund> ($100.00 left)'],
      ['All open pledges', organ, 'Cy Lovelace: Organ ($30.00 left)'],
    ]);

    // Saved without a pledge: one command, nothing drawn again but the new row; fund, date and method stay.
    await app.execute(`const f = document.getElementById('give-form');
      f.elements.fund.value = 'fund_missions'; f.elements.date.value = '2025-03-02';`);
    await app.clear('#give-form input[name=method]');
    await app.type('#give-form input[name=method]', 'CHECK');
    await app.clear('#give-form input[name=amount]');
    await app.type('#give-form input[name=amount]', '25.50');
    await markAll(app);
    await recordCalls(app);
    await app.click('#give-form button[type=submit]');
    await app.waitUntil(`return document.getElementById('give-confirm').textContent !== '';`);
    await waitIdle(app);
    assert.deepEqual(await calls(app), [{ cmd: 'record_contribution', args: {
      memberId: ada.id, fundId: 'fund_missions', amountCents: 2550, giftDate: '2025-03-02', method: 'CHECK', memo: null,
      pledgeId: null } }]);
    assert.deepEqual(await allKept(app), [true, true, true]);
    assert.equal(await app.text('#give-confirm'), 'Saved $25.50 from Ada Lovelace.');
    assert.ok(await focusedFinder(app), 'the cursor is back on the member finder');
    assert.deepEqual(await app.execute(`const f = document.getElementById('give-form');
      return [f.elements.member.value, f.querySelector('[data-finder=member]').value, f.elements.amount.value,
        f.elements.fund.value, f.elements.date.value, f.elements.method.value, f.elements.pledge.value];`),
    ['', '', '', 'fund_missions', '2025-03-02', 'CHECK', '']);

    // Bob pays Ada's pledge (chosen from all open pledges): its balance goes down in place.
    await chooseMember(app, GIVE_FINDER, 'baker');
    await app.execute(`document.querySelector('#give-form select[name=pledge]').value = ${JSON.stringify(roof)};`);
    await app.type('#give-form input[name=amount]', '19.99');
    await recordCalls(app);
    await app.click('#give-form button[type=submit]');
    await app.waitUntil(`return document.getElementById('give-confirm').textContent === 'Saved $19.99 from Bob Baker.';`);
    await waitIdle(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['record_contribution']);
    assert.equal((await calls(app))[0].args.pledgeId, roof);
    assert.deepEqual(await allKept(app), [true, true, true]);
    assert.deepEqual((await pledgeChoices(app)).map((c) => c[2]),
      ['— none —', 'Ada Lovelace: Roof <fund> ($80.01 left)', 'Cy Lovelace: Organ ($30.00 left)']);

    const rows = await historyRows(app);
    assert.deepEqual(rows.map((r) => r.slice(0, 9)), [
      ['2025-03-02', 'Bob Baker', 'Missions', '$19.99', 'POSTED', 'CHECK', '', 'Roof <fund>', ''],
      ['2025-03-02', 'Ada Lovelace', 'Missions', '$25.50', 'POSTED', 'CHECK', '', '', ''],
      ['2024-12-01', 'Bob Baker', 'Tithes', '$5.00', 'POSTED', 'CHECK', '', 'Paid off', ''],
    ]);
    assert.deepEqual(rows.map((r) => r[9]), Array(3).fill('Correct Void Audit trail'));
    // What the page drew matches what it reads back.
    await openPanel(app, 'giving');
    assert.deepEqual(await historyRows(app), rows);
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll('#history-table thead th')].map((t) => t.textContent);`),
      ['Date', 'Member', 'Fund', 'Amount', 'Status', 'Method', 'Memo', 'Pledge', 'Void reason', 'Actions']);
    assert.deepEqual(sql(app, `SELECT member_id, fund_id, pledge_id, amount_cents, gift_date, method, memo, status
      FROM contributions WHERE gift_date >= '2025-01-01' ORDER BY amount_cents`), [
      { member_id: bob.id, fund_id: 'fund_missions', pledge_id: roof, amount_cents: 1999, gift_date: '2025-03-02', method: 'CHECK', memo: null, status: 'POSTED' },
      { member_id: ada.id, fund_id: 'fund_missions', pledge_id: null, amount_cents: 2550, gift_date: '2025-03-02', method: 'CHECK', memo: null, status: 'POSTED' },
    ]);

    // A refused amount: the page says why, the form keeps its entries.
    await chooseMember(app, GIVE_FINDER, 'ada');
    await app.type('#give-form input[name=amount]', '-3');
    await app.click('#give-form button[type=submit]');
    await expectMessage(app, 'Amount must be positive.');
    assert.equal(await app.value('#give-form input[name=amount]'), '-3');
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n, 3);
    await shot(app, 'giving-unlocked');
  });
});

// 105 gifts of Ada on 105 days of 2024 (2024-01-01 to 2024-04-14), recorded in a scrambled order.
async function hundredAndFive(app, memberId) {
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    const post = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
    (async () => {
      for (let i = 0; i < 105; i++) {
        const day = (i * 37) % 105;
        const date = new Date(Date.UTC(2024, 0, 1 + day)).toISOString().slice(0, 10);
        await post('record_contribution', { memberId: arguments[0], fundId: 'fund_tithe', amountCents: 100 + day,
          giftDate: date, method: 'CASH', memo: null, pledgeId: null });
      }
    })().then(() => done(true), (e) => done(String(e)));`, memberId);
}

test('History: the 100 newest first, Older and Newer, and filters by member, fund, dates and status', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { ada, bob } = await addMembers(app);
    await hundredAndFive(app, ada.id);
    const old = await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_offering', amountCents: 1250,
      giftDate: '2020-05-05', method: 'CHECK', memo: 'envelope 12' });
    await app.invoke('void_contribution', { id: old, reason: 'bounced' });
    await openPanel(app, 'giving');

    let rows = await historyRows(app);
    assert.equal(rows.length, 100);
    const dates = rows.map((r) => r[0]);
    assert.equal(dates[0], '2024-04-14');
    assert.deepEqual(dates, [...dates].sort().reverse());
    assert.equal(rows[0][3], '$2.04');
    const pager = () => app.execute(`return [document.querySelector('#panel button[data-newer]').disabled,
      document.querySelector('#panel button[data-older]').disabled];`);
    assert.deepEqual(await pager(), [true, false]);

    // Older: the 6 gifts after them, by the keyboard (Enter on the focused button).
    await recordCalls(app);
    await app.click('#panel button[data-older]');
    await app.waitUntil(`return document.querySelectorAll('#history-table tbody tr[data-gift]').length === 6;`);
    await waitIdle(app);
    rows = await historyRows(app);
    assert.deepEqual(rows.map((r) => r[0]), ['2024-01-05', '2024-01-04', '2024-01-03', '2024-01-02', '2024-01-01', '2020-05-05']);
    assert.deepEqual(rows[5].slice(0, 9), ['2020-05-05', 'Bob Baker', 'Offerings', '$12.50', 'VOIDED', 'CHECK', 'envelope 12', '', 'bounced']);
    assert.deepEqual(await pager(), [false, true]);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['list_contributions_page']);
    await app.click('#panel button[data-newer]');
    await app.waitUntil(`return document.querySelectorAll('#history-table tbody tr[data-gift]').length === 100;`);
    assert.equal((await historyRows(app))[0][0], '2024-04-14');

    // Filters: member (found by e-mail-less part of a name), then fund, status and dates.
    const show = async (count) => {
      await app.click('#history-filter button[type=submit]');
      await app.waitUntil(`return document.querySelectorAll('#history-table tbody tr[data-gift]').length === ${count};`);
      await waitIdle(app);
    };
    await chooseMember(app, HISTORY_FINDER, 'bake');
    await show(1);
    assert.deepEqual((await historyRows(app))[0].slice(0, 5), ['2020-05-05', 'Bob Baker', 'Offerings', '$12.50', 'VOIDED']);
    await app.execute(`const f = document.getElementById('history-filter'); f.elements.status.value = 'POSTED';`);
    await app.click('#history-filter button[type=submit]');
    await app.waitUntil(`return !!document.querySelector('#history-table tbody tr.empty');`);
    assert.equal(await app.text('#history-table tbody tr.empty'), 'No gifts match.');
    await app.click('#history-filter button[data-clear-filter]');
    await app.waitUntil(`return document.querySelectorAll('#history-table tbody tr[data-gift]').length === 100;`);
    await app.type('#history-filter input[name=from]', '04/01/2024');
    await app.type('#history-filter input[name=to]', '04/10/2024');
    await app.execute(`document.querySelector('#history-filter select[name=fund]').value = 'fund_tithe';`);
    await recordCalls(app);
    await show(10);
    assert.deepEqual((await calls(app)).map((c) => c.args), [{ memberId: null, fundId: 'fund_tithe', fromDate: '2024-04-01',
      toDate: '2024-04-10', status: null, before: null, limit: 100 }]);
    assert.deepEqual((await historyRows(app)).map((r) => r[0]).at(-1), '2024-04-01');
    // A date outside the years the ledger takes is refused by the page.
    await app.execute(`document.querySelector('#history-filter input[name=to]').value = '2101-01-01';`);
    await app.click('#history-filter button[type=submit]');
    await expectMessage(app, 'The date 2101-01-01 is outside the years 1900 to 2100. Check the year.');
  });
});

test('correct and void a gift that is not among the 100 newest by filtering for it; its audit trail', async () => {
  await withPage(async (app) => {
    await setUp(app);
    // Unlocked with the PIN: the changes are made by "admin".
    await lock(app);
    await unlock(app);
    const { ada, bob } = await addMembers(app);
    await hundredAndFive(app, ada.id);
    const id = await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_offering', amountCents: 1250,
      giftDate: '2020-04-05', method: 'CHECK', memo: 'envelope 12' });
    await openPanel(app, 'giving');
    assert.equal(await app.execute(`return document.querySelectorAll('#history-table tr[data-gift="${id}"]').length;`), 0);

    // Found by the keyboard: the member typed and chosen with Enter, the filter shown with Enter.
    await app.type(HISTORY_FINDER, 'Baker');
    await app.waitUntil(`return document.documentElement.dataset.idle === 'true'
      && !!document.querySelector('#history-filter [role=option]');`);
    await app.type(HISTORY_FINDER, '\uE015\uE007'); // ArrowDown, Enter
    await waitIdle(app);
    assert.notEqual(await app.execute(`return document.getElementById('history-filter').elements.member.value;`), '');
    await app.type('#history-filter input[name=from]', '01/01/2020');
    await app.type('#history-filter input[name=to]', '12/31/2020');
    await app.type('#history-filter button[type=submit]', '\uE007');
    await app.waitUntil(`return document.querySelectorAll('#history-table tbody tr[data-gift]').length === 1;`);
    await waitIdle(app);
    await recordCalls(app);
    await markAll(app);

    // Correct: prefilled 12.5; cancelled, empty and refused entries make no call.
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', null, { prefill: '12.5' });
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', '');
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', 'ten');
    await expectMessage(app, 'Enter the amount as a number with at most two decimals, for example 25, 12.50 or 1,250.00.');
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);

    // A number: only the amount changes; date, fund and memo are kept; only the row is drawn again.
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', '30', { prefill: '12.5' });
    await app.waitUntil(`return document.querySelector('#history-table tr[data-gift="${id}"]').children[3].textContent === '$30.00';`);
    await waitIdle(app);
    assert.deepEqual(await calls(app), [{ cmd: 'correct_contribution', args: {
      id, amountCents: 3000, giftDate: '2020-04-05', fundId: 'fund_offering', memo: 'envelope 12' } }]);
    assert.deepEqual(await allKept(app), [true, true, true]);
    assert.deepEqual(sql(app, `SELECT amount_cents, gift_date, fund_id, memo, method FROM contributions WHERE id = '${id}'`),
      [{ amount_cents: 3000, gift_date: '2020-04-05', fund_id: 'fund_offering', memo: 'envelope 12', method: 'CHECK' }]);

    // Void: short reasons make no call; a reason is sent as typed; the row shows VOIDED, the reason, and no buttons
    // but its audit trail.
    await recordCalls(app);
    for (const entry of [null, '', '  ab  ']) {
      await app.click(`#panel button[data-void="${id}"]`);
      await answerPrompt(app, VOID_PROMPT, entry);
    }
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);
    await app.click(`#panel button[data-void="${id}"]`);
    await answerPrompt(app, VOID_PROMPT, '  typo in amount ');
    await app.waitUntil(`return document.querySelector('#history-table tr[data-gift="${id}"]').children[4].textContent === 'VOIDED';`);
    await waitIdle(app);
    assert.deepEqual(await calls(app), [{ cmd: 'void_contribution', args: { id, reason: '  typo in amount ' } }]);
    assert.deepEqual(await historyRows(app), [
      ['2020-04-05', 'Bob Baker', 'Offerings', '$30.00', 'VOIDED', 'CHECK', 'envelope 12', '', 'typo in amount', 'Audit trail']]);
    assert.deepEqual(await allKept(app), [true, true, true]);
    assert.equal(await app.execute(`return document.activeElement.dataset.gift;`), id);
    assert.deepEqual(sql(app, `SELECT status, void_reason FROM contributions WHERE id = '${id}'`),
      [{ status: 'VOIDED', void_reason: 'typo in amount' }]);

    // The audit trail: each change with who, when, and the values before and after.
    await app.click(`#panel button[data-audit="${id}"]`);
    await waitFor(app, `#history-table tr.audit-row[data-audit-of="${id}"] table.audit tbody tr`);
    const trail = await app.execute(`return [...document.querySelectorAll('#history-table tr.audit-row table.audit tbody tr')]
      .map((tr) => [...tr.children].map((td) => td.textContent));`);
    assert.deepEqual(trail.map((r) => r.slice(1)), [
      ['CREATE', 'admin', 'Amount $12.50; Date 2020-04-05'],
      // A correction stores the amount, date and fund it leaves: what changed shows before and after; the
      // fund, which the creation does not store, shows as stored.
      ['CORRECT', 'admin', 'Amount $12.50 → $30.00; Fund Offerings'],
      ['VOID', 'admin', 'Reason: typo in amount'],
    ]);
    for (const r of trail) assert.match(r[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
    assert.equal(await app.attribute(`#panel button[data-audit="${id}"]`, 'aria-expanded'), 'true');
    await app.click(`#panel button[data-audit="${id}"]`);
    await app.waitUntil(`return !document.querySelector('#history-table tr.audit-row');`);
    assert.deepEqual(sql(app, `SELECT action FROM contribution_audit WHERE contribution_id = '${id}' ORDER BY created_at`)
      .map((r) => r.action), ['CREATE', 'CORRECT', 'VOID']);
  });
});

test('locked: a banner, Save offering disabled, only audit trails on rows; unlocking fetches no list', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await lock(app);
    await waitFor(app, '#panel .card');
    assert.equal(await app.execute(`return document.querySelector('#panel .card p.muted').textContent;`),
      'Add members on the People tab before recording gifts.');
    assert.equal((await app.findAll('#give-form')).length, 0);
    assert.equal(await app.execute(`return document.querySelectorAll('#panel .card')[1].querySelector('h2').textContent;`), 'History');
    await unlock(app);

    const { ada } = await addMembers(app);
    await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 700,
      giftDate: '2025-01-01', method: 'CASH' });
    const voided = await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 800,
      giftDate: '2025-01-02', method: 'CASH' });
    await app.invoke('void_contribution', { id: voided, reason: 'mistake' });
    await lock(app);
    await openPanel(app, 'giving');
    assert.match(await app.text('#panel p.banner.warn'), /unlock with your admin PIN/i);
    assert.equal(await app.property('#give-form button[type=submit]', 'disabled'), true);
    assert.deepEqual(await historyRows(app), [
      ['2025-01-02', 'Ada Lovelace', 'Tithes', '$8.00', 'VOIDED', 'CASH', '', '', 'mistake', 'Audit trail'],
      ['2025-01-01', 'Ada Lovelace', 'Tithes', '$7.00', 'POSTED', 'CASH', '', '', '', 'Audit trail'],
    ]);
    await shot(app, 'giving-locked');
    // Unlocking: the banner goes, Save offering and the row buttons come; entries stay; no list is fetched.
    await app.type('#give-form input[name=amount]', '4');
    await markAll(app);
    await recordCalls(app);
    await unlock(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['unlock_session', 'get_bootstrap_state']);
    assert.deepEqual(await allKept(app), [true, true, true]);
    assert.equal((await app.findAll('#panel p.banner.warn')).length, 0);
    assert.equal(await app.property('#give-form button[type=submit]', 'disabled'), false);
    assert.equal(await app.value('#give-form input[name=amount]'), '4');
    assert.deepEqual((await historyRows(app)).map((r) => r[9]), ['Audit trail', 'Correct Void Audit trail']);
    await lock(app);
    assert.deepEqual((await historyRows(app)).map((r) => r[9]), ['Audit trail', 'Audit trail']);
    assert.equal((await app.findAll('#panel p.banner.warn')).length, 1);
  });
});
