// The People panel: add a member, see the lifetime total, and edit names
// without losing the member's other fields.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeTab,
  answerPrompt, calls, lock, markScreen, expectNoDialog, recordCalls, setUp, shot, sql, unlock, waitForRedraw,
  openPanel, waitFor,
  withPage,
} from './ui-support.mjs';

const items = (app) => app.execute(`return [...document.querySelectorAll('#panel ul li')].map((li) => ({
  text: li.firstChild.textContent, button: li.querySelector('button').textContent,
  id: li.querySelector('button').dataset.editMember, first: li.querySelector('button').dataset.first,
  last: li.querySelector('button').dataset.last }));`);

test('add a member with markup in the name, then rename it', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await openPanel(app, 'people');
    const captions = await app.execute(`return [...document.querySelectorAll('#panel .card h2')].map((e) => e.textContent)
      .concat([...document.querySelectorAll('#member-form label')].map((l) => l.firstChild.textContent))
      .concat([document.querySelector('#member-form button').textContent]);`);
    assert.deepEqual(captions, ['Add member', 'Members', 'Merge two members', 'First', 'Last', 'Add']);

    await recordCalls(app);
    await markScreen(app);
    await app.type('#member-form input[name=first]', ' <i>Ada</i> ');
    await app.type('#member-form input[name=last]', 'Lovelace & Co');
    await app.click('#member-form button[type=submit]');
    await waitForRedraw(app, '#panel ul li');
    assert.deepEqual(await calls(app, 'create_member'), [{ cmd: 'create_member',
      args: { firstName: ' <i>Ada</i> ', lastName: 'Lovelace & Co', householdId: null, email: null, phone: null } }]);
    // The People tab is opened again after the change.
    assert.equal(await activeTab(app), 'people');
    let list = await items(app);
    assert.equal(list.length, 1);
    assert.equal(list[0].text, 'Lovelace & Co, <i>Ada</i> — lifetime $0.00 ');
    assert.equal(list[0].button, 'Edit name');
    assert.deepEqual([list[0].first, list[0].last], ['<i>Ada</i>', 'Lovelace & Co']);
    assert.equal(await app.execute(`return document.querySelectorAll('#panel i').length;`), 0);
    const [row] = sql(app, 'SELECT id, first_name, last_name, active FROM members');
    assert.deepEqual(row, { id: list[0].id, first_name: '<i>Ada</i>', last_name: 'Lovelace & Co', active: 1 });

    // Giving total: one posted gift counts, a voided one does not.
    const gift = await app.invoke('record_contribution', {
      memberId: row.id, fundId: 'fund_tithe', amountCents: 5000, giftDate: '2025-02-01', method: 'CASH' });
    const voided = await app.invoke('record_contribution', {
      memberId: row.id, fundId: 'fund_tithe', amountCents: 2000, giftDate: '2025-02-02', method: 'CASH' });
    await app.invoke('void_contribution', { id: voided, reason: 'duplicate' });
    assert.ok(gift);
    // A household, e-mail, phone and the inactive flag set behind the page's back.
    const household = await app.invoke('create_household', { name: 'Lovelaces' });
    await app.invoke('update_member', { id: row.id, firstName: '<i>Ada</i>', lastName: 'Lovelace & Co',
      householdId: household.id, email: 'ada@example.org', phone: '555-0100', active: false });
    // The page shows them after its next refresh (a lock and an unlock), back on the People tab.
    await lock(app);
    await unlock(app);
    await openPanel(app, 'people');
    list = await items(app);
    assert.equal(list[0].text, 'Lovelace & Co, <i>Ada</i> — lifetime $50.00 ');

    // Cancelling the "Last name" dialog after confirming "First name" makes no call.
    await recordCalls(app);
    await app.click(`#panel button[data-edit-member="${row.id}"]`);
    await answerPrompt(app, 'First name', 'Augusta', { prefill: '<i>Ada</i>' });
    await answerPrompt(app, 'Last name', null, { prefill: 'Lovelace & Co' });
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);
    // An empty first name ends it too.
    await app.click(`#panel button[data-edit-member="${row.id}"]`);
    await answerPrompt(app, 'First name', '');
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);

    // Editing only the last name keeps household, e-mail, phone and the inactive flag.
    await markScreen(app);
    await app.click(`#panel button[data-edit-member="${row.id}"]`);
    await answerPrompt(app, 'First name', '<i>Ada</i>', { prefill: '<i>Ada</i>' });
    await answerPrompt(app, 'Last name', 'King', { prefill: 'Lovelace & Co' });
    await waitForRedraw(app, '#panel ul li');
    assert.deepEqual(await calls(app, 'update_member'), [{ cmd: 'update_member', args: {
      id: row.id, firstName: '<i>Ada</i>', lastName: 'King', householdId: household.id,
      email: 'ada@example.org', phone: '555-0100', active: false } }]);
    assert.deepEqual(sql(app, 'SELECT first_name, last_name, household_id, email, phone, active FROM members'), [{
      first_name: '<i>Ada</i>', last_name: 'King', household_id: household.id, email: 'ada@example.org',
      phone: '555-0100', active: 0 }]);
    assert.equal(await activeTab(app), 'people');
    assert.equal((await items(app))[0].text, 'King, <i>Ada</i> — lifetime $50.00 ');
    await shot(app, 'people-unlocked');
    await lock(app);
    await openPanel(app, 'people');
    await shot(app, 'people-locked');
  });
});
