// Correcting, closing and deleting pledges on the Pledges tab with real
// clicks and typing, and the "Only open pledges" choice.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answerConfirm, expectMessage, markScreen, openPanel, setUp, sql, tableRows, today, waitFor, waitForRedraw, waitIdle,
  withPage,
} from './ui-support.mjs';

const rowButton = (app, label, attr) => app.execute(`const tr = [...document.querySelectorAll('#panel tr[data-pledge]')]
    .find((r) => r.children[1].textContent === arguments[0]);
  return tr ? tr.querySelector('button[' + arguments[1] + ']') : null;`, label, attr);

const visibleLabels = (app) => app.execute(`return [...document.querySelectorAll('#panel tr[data-pledge]')]
  .filter((tr) => !tr.hidden && tr.offsetParent !== null).map((tr) => tr.children[1].textContent);`);

test('pledges: edit label, target, fund and dates; close one; delete one without gifts', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    const roof = await app.invoke('create_pledge', { memberId: ada.id, fundId: 'fund_tithe', label: 'Roff',
      targetCents: 50000, startDate: '2025-01-01', endDate: null });
    const camp = await app.invoke('create_pledge', { memberId: ada.id, fundId: 'fund_missions', label: 'Camp',
      targetCents: 10000, startDate: '2024-01-01', endDate: null });
    await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_missions', amountCents: 2500,
      giftDate: '2024-05-01', method: 'CASH', pledgeId: camp });
    await openPanel(app, 'pledges');
    await waitFor(app, '#panel tr[data-pledge]');

    // Edit: the form opens under the row, prefilled, with the focus on the label.
    await app.click(await rowButton(app, 'Roff', 'data-pledge-edit'));
    await waitFor(app, '#pledge-edit-form');
    assert.deepEqual(await app.execute(`const f = document.getElementById('pledge-edit-form');
      return [f.elements.label.value, f.elements.target.value, f.elements.fund.value, f.elements.start.value,
        f.elements.end.value, document.activeElement === f.elements.label];`),
    ['Roff', '500', 'fund_tithe', '2025-01-01', '', true]);
    // An end date before the start is refused on the page, nothing sent.
    await app.clear('#pledge-edit-form input[name=label]');
    await app.type('#pledge-edit-form input[name=label]', 'Roof');
    await app.clear('#pledge-edit-form input[name=target]');
    await app.type('#pledge-edit-form input[name=target]', '1,250.50');
    await app.execute(`document.querySelector('#pledge-edit-form select[name=fund]').value = 'fund_missions';`);
    await app.execute(`document.querySelector('#pledge-edit-form input[name=end]').value = '2024-12-31';`);
    await app.click('#pledge-edit-form button[type=submit]');
    await expectMessage(app, 'The end date cannot be before the start date.');
    await app.execute(`document.querySelector('#pledge-edit-form input[name=end]').value = '2026-12-31';`);
    await markScreen(app);
    await app.click('#pledge-edit-form button[type=submit]');
    await waitForRedraw(app, '#panel tr[data-pledge]');
    assert.deepEqual(sql(app, `SELECT label, target_cents, fund_id, start_date, end_date FROM pledges WHERE id = '${roof}'`),
      [{ label: 'Roof', target_cents: 125050, fund_id: 'fund_missions', start_date: '2025-01-01', end_date: '2026-12-31' }]);
    assert.deepEqual((await tableRows(app, '#panel table'))[0].slice(0, 6),
      ['Ada Lovelace', 'Roof', 'Missions', '2025-01-01 – 2026-12-31', '$0.00', '$1250.50']);

    // Close the pledge with gifts: its end date is today and it leaves the open list.
    await app.click(await rowButton(app, 'Camp', 'data-pledge-close'));
    await markScreen(app);
    await answerConfirm(app, `Close the pledge "Camp" of Ada Lovelace as of ${today()}?`, true);
    await waitForRedraw(app, '#panel tr[data-pledge]');
    assert.equal(sql(app, `SELECT end_date FROM pledges WHERE id = '${camp}'`)[0].end_date, today());
    assert.equal(await rowButton(app, 'Camp', 'data-pledge-close'), null);
    // The open list leaves it out.
    assert.deepEqual(await visibleLabels(app), ['Roof', 'Camp']);
    await app.click('#pledges-open-only');
    await waitIdle(app);
    assert.deepEqual(await visibleLabels(app), ['Roof']);
    // The choice stays when the tab is opened again.
    await openPanel(app, 'funds');
    await openPanel(app, 'pledges');
    assert.equal(await app.execute(`return document.getElementById('pledges-open-only').checked;`), true);
    assert.deepEqual(await visibleLabels(app), ['Roof']);
    await app.click('#pledges-open-only');
    await waitIdle(app);
    assert.deepEqual(await visibleLabels(app), ['Roof', 'Camp']);

    // A pledge with a linked gift cannot be deleted; one without can.
    await app.click(await rowButton(app, 'Camp', 'data-pledge-delete'));
    await answerConfirm(app, 'Delete the pledge "Camp" of Ada Lovelace?', true);
    await expectMessage(app, 'This pledge has 1 linked gift and cannot be deleted; close it instead.');
    await app.click(await rowButton(app, 'Roof', 'data-pledge-delete'));
    await markScreen(app);
    await answerConfirm(app, 'Delete the pledge "Roof" of Ada Lovelace?', true);
    await waitForRedraw(app, '#panel tr[data-pledge]');
    assert.deepEqual(sql(app, 'SELECT label FROM pledges'), [{ label: 'Camp' }]);
  });
});
