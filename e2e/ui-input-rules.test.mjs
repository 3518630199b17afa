// The page's input rules, typed for real: refused amounts and dates are
// explained in a sentence (never the bridge's argument-decoding text), the
// field gets the focus back, and the ledger stays as it was. Long names and
// labels never make the page wider than the window.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answerPrompt, calls, chooseMember, expectMessage, lock, markScreen, openPanel, panelReady, recordCalls, setUp, shot, sql, unlock,
  waitFor, waitForRedraw, waitIdle, withPage,
} from './ui-support.mjs';

const FORMAT = 'Enter the amount as a number with at most two decimals, for example 25, 12.50 or 1,250.00.';
const DECIMALS = 'An amount has at most two decimals (whole cents), for example 12.35.';
const TOO_LARGE = 'That amount is too large. The largest amount is $90,071,992,547,409.91.';
const NOT_A_DATE = 'That date is not complete or does not exist on the calendar. Enter year, month and day.';

const REFUSED_AMOUNTS = [
  ['abc', FORMAT],
  ['1e300', FORMAT],
  ['1,00', FORMAT],
  ['$5', FORMAT],
  ['12.345', DECIMALS],
  ['99999999999999999', TOO_LARGE],
  ['92233720368547758.08', TOO_LARGE],
  ['0', 'Amount must be positive.'],
  ['-3', 'Amount must be positive.'],
  [' ', 'Enter an amount.'],
];

// What the ledger holds of gifts and pledges, and its audit trail.
const ledger = (app) => ({
  contributions: sql(app, 'SELECT id, amount_cents, gift_date, status FROM contributions ORDER BY id'),
  pledges: sql(app, 'SELECT id, target_cents, start_date FROM pledges ORDER BY id'),
  audit: sql(app, 'SELECT COUNT(*) AS n FROM contribution_audit')[0].n,
});

const focused = (app) => app.execute(`const a = document.activeElement; return a ? (a.name || a.id || a.tagName) : null;`);

// Clicks submit and expects the page's sentence; then the field has the focus.
async function refusedBy(app, submitCss, message, field) {
  await app.click(submitCss);
  const text = await expectMessage(app, message);
  assert.doesNotMatch(text, /invalid args|for command|expected i64/);
  await waitIdle(app);
  assert.equal(await focused(app), field);
}

test('Giving: refused amounts and dates, each with its sentence; the ledger unchanged', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await lock(app);
    await unlock(app);
    await openPanel(app, 'giving');
    await chooseMember(app, '#give-form input[data-finder=member]', 'ada');
    const before = ledger(app);
    await recordCalls(app);

    const amount = '#give-form input[name=amount]';
    const submit = '#give-form button[type=submit]';
    for (const [entry, message] of REFUSED_AMOUNTS) {
      await app.clear(amount);
      await app.type(amount, entry);
      await refusedBy(app, submit, message, 'amount');
      assert.equal(await app.value(amount), entry, 'the form keeps the entry');
    }

    // Dates typed into the date field: 2023-02-30 typed as it is read lands as
    // 0030-12-02, and 02/30/2023 is no date at all; the years are checked too.
    await app.clear(amount);
    await app.type(amount, '12');
    const date = '#give-form input[name=date]';
    for (const [keys, message] of [
      ['2023-02-30', 'The date 0030-12-02 is outside the years 1900 to 2100. Check the year.'],
      ['02302023', NOT_A_DATE],
      ['12/31/2101', 'The date 2101-12-31 is outside the years 1900 to 2100. Check the year.'],
      ['12/31/1899', 'The date 1899-12-31 is outside the years 1900 to 2100. Check the year.'],
    ]) {
      await app.execute(`document.querySelector(${JSON.stringify(date)}).value = '';`);
      await app.click(date);
      await app.type(date, keys);
      await refusedBy(app, submit, message, 'date');
    }
    assert.deepEqual(await calls(app), [], 'nothing was sent');
    assert.deepEqual(ledger(app), before);

    // A valid entry with thousands separators is recorded to the cent.
    await app.execute(`document.querySelector(${JSON.stringify(date)}).value = '2025-03-02';`);
    await app.clear(amount);
    await app.type(amount, '1,000.50');
    await app.click(submit);
    await waitFor(app, '#history-table tbody tr[data-gift]');
    await waitIdle(app);
    assert.deepEqual(sql(app, 'SELECT member_id, amount_cents, gift_date FROM contributions'),
      [{ member_id: ada.id, amount_cents: 100050, gift_date: '2025-03-02' }]);
    // The focus is on the member finder, ready for the next gift.
    assert.equal(await app.execute(`return document.activeElement.dataset.finder;`), 'member');
  });
});

test('Correct dialog: the same rules; 12.345 is refused, not rounded', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    const id = await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 1250,
      giftDate: '2025-04-05', method: 'CASH' });
    await lock(app);
    await unlock(app);
    await openPanel(app, 'giving');
    const before = ledger(app);
    await recordCalls(app);
    for (const [entry, message] of REFUSED_AMOUNTS.filter(([e]) => e.trim() !== '')) {
      await app.click(`#panel button[data-correct="${id}"]`);
      await answerPrompt(app, 'New amount ($)', entry, { prefill: '12.5' });
      await expectMessage(app, message);
    }
    assert.deepEqual(await calls(app), []);
    assert.deepEqual(ledger(app), before);

    // Thousands separators are taken here too.
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', '2,345.60');
    await app.waitUntil(`return document.querySelector('#history-table tr[data-gift] td.num').textContent === '$2345.60';`);
    await waitIdle(app);
    assert.equal(sql(app, 'SELECT amount_cents FROM contributions')[0].amount_cents, 234560);
  });
});

test('Pledges: refused targets, labels and start dates; the ledger unchanged', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await lock(app);
    await unlock(app);
    await openPanel(app, 'pledges');
    await chooseMember(app, '#pledge-form', 'Ada');
    const before = ledger(app);
    await recordCalls(app);
    const submit = '#pledge-form button[type=submit]';
    const target = '#pledge-form input[name=target]';

    await app.type(target, '10');
    await refusedBy(app, submit, 'Enter a label for the pledge.', 'label');
    await app.type('#pledge-form input[name=label]', 'Roof');
    for (const [entry, message] of [
      ...REFUSED_AMOUNTS.filter(([, m]) => m !== 'Amount must be positive.'),
      ['0', 'Pledge target must be positive.'], ['-5', 'Pledge target must be positive.'],
    ]) {
      await app.clear(target);
      await app.type(target, entry);
      await refusedBy(app, submit, message, 'target');
    }
    await app.clear(target);
    await app.type(target, '1,500');
    const start = '#pledge-form input[name=start]';
    for (const [keys, message] of [
      ['2023-02-30', 'The date 0030-12-02 is outside the years 1900 to 2100. Check the year.'],
      ['02302023', NOT_A_DATE],
    ]) {
      await app.execute(`document.querySelector(${JSON.stringify(start)}).value = '';`);
      await app.click(start);
      await app.type(start, keys);
      await refusedBy(app, submit, message, 'start');
    }
    assert.deepEqual(await calls(app), []);
    assert.deepEqual(ledger(app), before);

    await app.execute(`document.querySelector(${JSON.stringify(start)}).value = '2024-02-29';`);
    await markScreen(app);
    await app.click(submit);
    await waitForRedraw(app, '#panel #pledge-form select[name=fund] option');
    assert.deepEqual(sql(app, 'SELECT label, target_cents, start_date FROM pledges'),
      [{ label: 'Roof', target_cents: 150000, start_date: '2024-02-29' }]);
  });
});

test('a 5,000-character name and a 60-character label leave every tab no wider than the window', async () => {
  await withPage(async (app) => {
    await setUp(app, 'C'.repeat(300));
    const long = 'Bartholomew'.repeat(455).slice(0, 5000);
    const label = 'Roof and steeple repairs for the north transept, phase two'.padEnd(60, '!');
    const m = await app.invoke('create_member', { firstName: long, lastName: 'L'.repeat(200) });
    const pledge = await app.invoke('create_pledge', { memberId: m.id, fundId: 'fund_missions', label,
      targetCents: 123456789, startDate: '2025-01-01' });
    await app.invoke('record_contribution', { memberId: m.id, fundId: 'fund_missions', amountCents: 9876543,
      giftDate: '2025-01-02', method: 'CHECK', pledgeId: pledge });
    await lock(app);
    await unlock(app);

    for (const tab of ['giving', 'people', 'pledges', 'funds', 'reports', 'backup']) {
      await openPanel(app, tab);
      await waitIdle(app);
      const [page, window] = await app.execute(`return [document.documentElement.scrollWidth, window.innerWidth];`);
      assert.ok(page <= window, `${tab}: the page is ${page} px wide in a window of ${window} px`);
    }
    // The cut name keeps its whole text in its tooltip; amounts are right-aligned with tabular figures.
    await openPanel(app, 'giving');
    const cell = await app.execute(`const td = document.querySelectorAll('#panel table tbody tr td');
      const name = td[1].querySelector('.cut'); const s = getComputedStyle(td[3]);
      return { title: name.title.length, cut: name.scrollWidth > name.clientWidth, ellipsis: getComputedStyle(name).textOverflow,
        align: s.textAlign, figures: s.fontVariantNumeric, amount: td[3].textContent };`);
    assert.deepEqual(cell, { title: long.length + 1 + 200, cut: true, ellipsis: 'ellipsis', align: 'right',
      figures: 'tabular-nums', amount: '$98765.43' });
    // The table uses the width of the window (less the page's margins).
    const widths = await app.execute(`return [document.querySelector('#panel table').getBoundingClientRect().width, innerWidth];`);
    assert.ok(widths[0] > widths[1] - 120, `table ${widths[0]} px in a window of ${widths[1]} px`);
    await shot(app, 'giving-long-names');
  });
});
