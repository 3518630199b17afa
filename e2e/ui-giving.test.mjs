// The Giving panel: record gifts with and without a pledge, correct and void
// them, and what a locked page shows.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeTab,
  answerPrompt, calls, expectMessage, lock, markScreen, expectNoDialog, panelReady, recordCalls, setUp, shot, sql,
  tableRows, unlock, waitForRedraw,
  openPanel, waitFor,
  today, withPage,
} from './ui-support.mjs';

async function addMembers(app) {
  const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
  const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
  return { ada, bob };
}

// After a change from the panel: the page drawn again and its Giving tab
// complete (it is drawn at once, with its fund choices and row buttons).
async function givingRedrawn(app) {
  await waitForRedraw(app, '#panel table tbody tr');
  await panelReady(app, 'giving');
}

// Opens Giving again so that it shows what was added behind its back.
async function redraw(app) {
  await openPanel(app, 'giving');
}

test('record offerings with and without a pledge', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { ada, bob } = await addMembers(app);
    const roof = await app.invoke('create_pledge', {
      memberId: ada.id, fundId: 'fund_missions', label: 'Roof <fund>', targetCents: 10000, startDate: '2025-01-01' });
    const paid = await app.invoke('create_pledge', {
      memberId: bob.id, fundId: 'fund_tithe', label: 'Paid off', targetCents: 500, startDate: '2025-01-01' });
    await app.invoke('record_contribution', { memberId: bob.id, fundId: 'fund_tithe', amountCents: 500,
      giftDate: '2024-12-01', method: 'CHECK', pledgeId: paid });
    await redraw(app);

    const form = await app.execute(`const f = document.getElementById('give-form');
      const opts = (name) => [...f.elements[name].options].map((o) => [o.value, o.textContent]);
      return {
        heading: document.querySelector('#panel .card h2').textContent,
        captions: [...f.querySelectorAll('label')].map((l) => l.firstChild.textContent),
        members: opts('member'), member: f.elements.member.value,
        funds: opts('fund'), fund: f.elements.fund.value, fundId: f.elements.fund.id,
        pledges: opts('pledge'),
        amount: [f.elements.amount.type, f.elements.amount.inputMode, f.elements.amount.required, f.elements.amount.value],
        date: [f.elements.date.type, f.elements.date.required, f.elements.date.value],
        method: f.elements.method.value,
        button: [f.querySelector('button[type=submit]').textContent, f.querySelector('button[type=submit]').disabled],
      };`);
    assert.deepEqual(form, {
      heading: 'Record offering',
      captions: ['Member', 'Fund', 'Apply to pledge (optional)', 'Amount ($)', 'Date', 'Method'],
      members: [[bob.id, 'Baker, Bob'], [ada.id, 'Lovelace, Ada']], member: bob.id,
      funds: [['fund_tithe', 'Tithes'], ['fund_offering', 'Offerings'], ['fund_missions', 'Missions']],
      fund: 'fund_tithe', fundId: 'fund-select',
      // The fully paid pledge is not offered.
      pledges: [['', '— none —'], [roof, 'Ada Lovelace: Roof <fund> ($100.00 left)']],
      // A text field: it takes thousands separators; the page checks it.
      amount: ['text', 'decimal', true, ''],
      date: ['date', true, today()],
      method: 'CASH',
      button: ['Save offering', false],
    });

    // Without a pledge: 25.50 becomes 2550 cents, "— none —" sends null, no memo.
    await recordCalls(app);
    await markScreen(app);
    await app.type('#give-form input[name=amount]', '25.50');
    await app.click('#give-form button[type=submit]');
    await givingRedrawn(app);
    assert.deepEqual(await calls(app, 'record_contribution'), [{ cmd: 'record_contribution', args: {
      memberId: bob.id, fundId: 'fund_tithe', amountCents: 2550, giftDate: today(), method: 'CASH', memo: null, pledgeId: null } }]);
    assert.equal(await activeTab(app), 'giving');

    // With a pledge, another member, fund, date and an empty method.
    await recordCalls(app);
    await markScreen(app);
    await app.execute(`const f = document.getElementById('give-form');
      f.elements.member.value = ${JSON.stringify(ada.id)}; f.elements.fund.value = 'fund_missions';
      f.elements.pledge.value = ${JSON.stringify(roof)}; f.elements.date.value = '2025-03-02';`);
    await app.type('#give-form input[name=amount]', '19.99');
    await app.clear('#give-form input[name=method]');
    await app.click('#give-form button[type=submit]');
    await givingRedrawn(app);
    assert.deepEqual(await calls(app, 'record_contribution'), [{ cmd: 'record_contribution', args: {
      memberId: ada.id, fundId: 'fund_missions', amountCents: 1999, giftDate: '2025-03-02', method: '', memo: null, pledgeId: roof } }]);

    const rows = await tableRows(app, '#panel table');
    assert.deepEqual(rows.map((r) => r.slice(0, 5)), [
      [today(), 'Bob Baker', 'Tithes', '$25.50', 'POSTED'],
      ['2025-03-02', 'Ada Lovelace', 'Missions', '$19.99', 'POSTED'],
      ['2024-12-01', 'Bob Baker', 'Tithes', '$5.00', 'POSTED'],
    ]);
    assert.deepEqual(rows.map((r) => r[5]), ['Correct Void', 'Correct Void', 'Correct Void']);
    // The column of buttons has a caption for screen readers only.
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll('#panel table thead th')].map((t) => t.textContent);`),
      ['Date', 'Member', 'Fund', 'Amount', 'Status', 'Actions']);
    assert.deepEqual(await app.execute(`const r = document.querySelector('#panel table thead th .visually-hidden').getBoundingClientRect();
      return [r.width <= 1, r.height <= 1];`), [true, true]);
    // The pledge's balance went down.
    assert.equal(await app.execute(`return document.querySelector('#give-form select[name=pledge]').options[1].textContent;`),
      'Ada Lovelace: Roof <fund> ($80.01 left)');
    const stored = sql(app, `SELECT member_id, fund_id, pledge_id, amount_cents, gift_date, method, memo, status
      FROM contributions WHERE gift_date >= '2025-01-01' ORDER BY amount_cents`);
    assert.deepEqual(stored, [
      { member_id: ada.id, fund_id: 'fund_missions', pledge_id: roof, amount_cents: 1999, gift_date: '2025-03-02', method: '', memo: null, status: 'POSTED' },
      { member_id: bob.id, fund_id: 'fund_tithe', pledge_id: null, amount_cents: 2550, gift_date: today(), method: 'CASH', memo: null, status: 'POSTED' },
    ]);

    // A refused amount: the page says why (with the command's own sentence), the form keeps its entries.
    await recordCalls(app);
    await app.execute(`document.querySelector('#give-form input[name=amount]').removeAttribute('min');`);
    await app.type('#give-form input[name=amount]', '-3');
    await app.click('#give-form button[type=submit]');
    await expectMessage(app, 'Amount must be positive.');
    assert.equal(await app.value('#give-form input[name=amount]'), '-3');
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n, 3);
    await shot(app, 'giving-unlocked');
  });
});

test('correct and void a gift', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { ada } = await addMembers(app);
    const id = await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_offering', amountCents: 1250,
      giftDate: '2025-04-05', method: 'CHECK', memo: 'envelope 12' });
    await redraw(app);
    await recordCalls(app);

    // Correct: prefilled 12.5; a cancelled or empty entry makes no call.
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', null, { prefill: '12.5' });
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', '');
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);

    // An entry that is not a plain amount is refused by the page with a sentence, not sent.
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', 'ten');
    await expectMessage(app, 'Enter the amount as a number with at most two decimals, for example 25, 12.50 or 1,250.00.');
    assert.deepEqual(await calls(app, 'correct_contribution'), []);
    assert.equal(sql(app, 'SELECT amount_cents FROM contributions')[0].amount_cents, 1250);

    // A number: only the amount changes; date, fund and memo are kept.
    await recordCalls(app);
    await markScreen(app);
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', '30', { prefill: '12.5' });
    await givingRedrawn(app);
    assert.deepEqual(await calls(app, 'correct_contribution'), [{ cmd: 'correct_contribution', args: {
      id, amountCents: 3000, giftDate: '2025-04-05', fundId: 'fund_offering', memo: 'envelope 12' } }]);
    assert.deepEqual(sql(app, 'SELECT amount_cents, gift_date, fund_id, memo, method FROM contributions'),
      [{ amount_cents: 3000, gift_date: '2025-04-05', fund_id: 'fund_offering', memo: 'envelope 12', method: 'CHECK' }]);

    // Void: cancelled, empty or short (once trimmed) reasons make no call and show nothing.
    await recordCalls(app);
    for (const entry of [null, '', '  ab  ', 'x']) {
      await app.click(`#panel button[data-void="${id}"]`);
      await answerPrompt(app, 'Reason for void? (at least 3 characters)', entry);
    }
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);
    assert.equal(sql(app, 'SELECT status FROM contributions')[0].status, 'POSTED');

    // A reason is sent as typed; the row then shows VOIDED and no buttons.
    await markScreen(app);
    await app.click(`#panel button[data-void="${id}"]`);
    await answerPrompt(app, 'Reason for void? (at least 3 characters)', '  typo in amount ');
    await givingRedrawn(app);
    assert.deepEqual(await calls(app, 'void_contribution'), [{ cmd: 'void_contribution', args: { id, reason: '  typo in amount ' } }]);
    assert.deepEqual(await tableRows(app, '#panel table'), [['2025-04-05', 'Ada Lovelace', 'Offerings', '$30.00', 'VOIDED', '']]);
    assert.deepEqual(sql(app, 'SELECT status, void_reason FROM contributions'), [{ status: 'VOIDED', void_reason: 'typo in amount' }]);
    assert.deepEqual(sql(app, 'SELECT action FROM contribution_audit ORDER BY created_at').map((r) => r.action), ['CREATE', 'CORRECT', 'VOID']);
  });
});

test('locked: a banner, Save offering disabled, no row buttons; no members: only the hint', async () => {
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
    await waitFor(app, '#panel table tbody tr');
    assert.match(await app.text('#panel p.banner.warn'), /unlock with your admin PIN/i);
    assert.equal(await app.property('#give-form button[type=submit]', 'disabled'), true);
    assert.deepEqual(await tableRows(app, '#panel table'), [
      ['2025-01-02', 'Ada Lovelace', 'Tithes', '$8.00', 'VOIDED', ''],
      ['2025-01-01', 'Ada Lovelace', 'Tithes', '$7.00', 'POSTED', ''],
    ]);
    await shot(app, 'giving-locked');
    await unlock(app);
    await waitFor(app, '#panel table tbody tr');
    // Unlocked, the voided gift still has no buttons.
    assert.deepEqual((await tableRows(app, '#panel table')).map((r) => r[5]), ['', 'Correct Void']);
  });
});

test('History lists the 100 newest gifts, newest gift date first', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { ada } = await addMembers(app);
    // 105 gifts on 105 different days of 2024, recorded in a scrambled order.
    await app.executeAsync(`const done = arguments[arguments.length - 1];
      const post = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
      (async () => {
        for (let i = 0; i < 105; i++) {
          const day = (i * 37) % 105;
          const date = new Date(Date.UTC(2024, 0, 1 + day)).toISOString().slice(0, 10);
          await post('record_contribution', { memberId: arguments[0], fundId: 'fund_tithe', amountCents: 100 + day,
            giftDate: date, method: 'CASH', memo: null, pledgeId: null });
        }
      })().then(() => done(true), (e) => done(String(e)));`, ada.id);
    await redraw(app);
    await waitFor(app, '#panel table tbody tr');
    const rows = await tableRows(app, '#panel table');
    assert.equal(rows.length, 100);
    const dates = rows.map((r) => r[0]);
    assert.equal(dates[0], new Date(Date.UTC(2024, 0, 105)).toISOString().slice(0, 10));
    assert.deepEqual(dates, [...dates].sort().reverse());
    assert.equal(rows[0][3], '$2.04');
  });
});
