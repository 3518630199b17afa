// The People panel: add a member; find members by part of a name, an e-mail
// and an accented name typed without accents; page and sort the table; edit
// every field of a member in one form; add and rename households.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeTab, answerPrompt, calls, chooseMember, expectMessage, lock, markScreen, openPanel, recordCalls, setUp, shot, sql, tableRows,
  waitFor, waitForRedraw, waitIdle, withPage,
} from './ui-support.mjs';

const ENTER = '\uE007';

const rows = (app) => tableRows(app, '#members-table');

// Types a search and waits for the table to show `count` members.
async function find(app, text, count) {
  await app.clear('#member-search input[name=query]');
  if (text !== '') await app.type('#member-search input[name=query]', text);
  await app.type('#member-search input[name=query]', ENTER);
  await app.waitUntil(`return document.querySelectorAll('#members-table tbody tr[data-member]').length === ${count};`);
  await waitIdle(app);
}

test('add a member with markup in the name; find members by part of a name, an e-mail and an accented name', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await openPanel(app, 'people');
    const captions = await app.execute(`return [...document.querySelectorAll('#panel .card h2')].map((e) => e.textContent)
      .concat([...document.querySelectorAll('#member-form label')].map((l) => l.firstChild.textContent))
      .concat([document.querySelector('#member-form button').textContent]);`);
    assert.deepEqual(captions, ['Add member', 'Members', 'Households', 'Merge two members', 'First', 'Last', 'Add']);

    await recordCalls(app);
    await markScreen(app);
    await app.type('#member-form input[name=first]', ' <i>Ada</i> ');
    await app.type('#member-form input[name=last]', 'Lovelace & Co');
    await app.click('#member-form button[type=submit]');
    await waitForRedraw(app, '#members-table tbody tr[data-member]');
    assert.deepEqual(await calls(app, 'create_member'), [{ cmd: 'create_member',
      args: { firstName: ' <i>Ada</i> ', lastName: 'Lovelace & Co', householdId: null, email: null, phone: null } }]);
    assert.equal(await activeTab(app), 'people');
    assert.deepEqual(await rows(app), [['Lovelace & Co, <i>Ada</i>', '', '', '', 'Yes', '$0.00', 'Edit']]);
    assert.equal(await app.execute(`return document.querySelectorAll('#panel i').length;`), 0);

    await app.invoke('create_member', { firstName: 'José', lastName: 'Álvarez', email: 'jose@example.org', phone: '555-0100' });
    const zoe = await app.invoke('create_member', { firstName: 'Zoë', lastName: 'Núñez', email: 'zn@mail.test' });
    await openPanel(app, 'people');
    assert.equal((await rows(app)).length, 3);
    // Part of a name, an e-mail, an accented name typed without accents, a phone number.
    await find(app, 'lovel', 1);
    assert.equal((await rows(app))[0][0], 'Lovelace & Co, <i>Ada</i>');
    await find(app, 'mail.test', 1);
    assert.deepEqual((await rows(app))[0], ['Núñez, Zoë', '', 'zn@mail.test', '', 'Yes', '$0.00', 'Edit']);
    await find(app, 'alvarez', 1);
    assert.equal((await rows(app))[0][0], 'Álvarez, José');
    await find(app, 'NUNEZ', 1);
    assert.equal((await rows(app))[0][0], 'Núñez, Zoë');
    await find(app, '5550100', 1);
    assert.equal((await rows(app))[0][0], 'Álvarez, José');
    await find(app, 'nobody', 0);
    assert.equal(await app.text('#members-table tbody tr.empty'), 'No members match.');
    await find(app, '', 3);
    await shot(app, 'people-unlocked');

    // The member finder of the Giving tab answers the same way: an accented name typed without accents, part
    // of an e-mail; each option tells who it is.
    await openPanel(app, 'giving');
    const finder = '#give-form input[role=combobox][data-finder=member]';
    for (const typed of ['nunez', 'ZOE', 'mail.te']) {
      const shown = await chooseMember(app, finder, typed);
      assert.deepEqual(shown, ['Núñez, Zoëzn@mail.test'], typed);
      assert.equal(await app.execute(`return document.getElementById('give-form').elements.member.value;`), zoe.id);
      assert.equal(await app.value(finder), 'Núñez, Zoë');
    }
  });
});

test('the table pages and sorts by name and by lifetime giving; inactive members marked', async () => {
  await withPage(async (app) => {
    await setUp(app);
    // 55 members (one more page than 50), named so that name order is easy to tell.
    const ids = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const post = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
      (async () => {
        const out = [];
        for (let i = 0; i < 55; i++) {
          const m = await post('create_member', { firstName: 'P', lastName: 'M' + String(i).padStart(2, '0'),
            householdId: null, email: null, phone: null });
          out.push(m.id);
        }
        return out;
      })().then(done, (e) => done(String(e)));`);
    await app.invoke('record_contribution', { memberId: ids[7], fundId: 'fund_tithe', amountCents: 900,
      giftDate: '2025-01-01', method: 'CASH' });
    await app.invoke('record_contribution', { memberId: ids[3], fundId: 'fund_tithe', amountCents: 5000,
      giftDate: '2025-01-01', method: 'CASH' });
    const voided = await app.invoke('record_contribution', { memberId: ids[3], fundId: 'fund_tithe', amountCents: 99999,
      giftDate: '2025-01-02', method: 'CASH' });
    await app.invoke('void_contribution', { id: voided, reason: 'duplicate' });
    await app.invoke('update_member', { id: ids[1], firstName: 'P', lastName: 'M01', householdId: null, email: null,
      phone: null, active: false });
    await openPanel(app, 'people');

    let shown = await rows(app);
    assert.equal(shown.length, 50);
    assert.deepEqual(shown.slice(0, 3).map((r) => r[0]), ['M00, P', 'M01, P (inactive)', 'M02, P']);
    assert.deepEqual(shown[1].slice(4), ['No', '$0.00', 'Edit']);
    assert.equal(await app.execute(`return document.querySelector('#members-table tr[data-member]:nth-child(2)').classList.contains('inactive');`), true);
    assert.equal(await app.attribute('#members-table th[aria-sort]', 'aria-sort'), 'ascending');
    await app.click('#panel button[data-members-next]');
    await app.waitUntil(`return document.querySelectorAll('#members-table tbody tr[data-member]').length === 5;`);
    assert.deepEqual((await rows(app)).map((r) => r[0]), ['M50, P', 'M51, P', 'M52, P', 'M53, P', 'M54, P']);
    await app.click('#panel button[data-members-back]');
    await app.waitUntil(`return document.querySelectorAll('#members-table tbody tr[data-member]').length === 50;`);

    // By lifetime giving: largest first (the voided gift does not count), then by name.
    await recordCalls(app);
    await app.click('#members-table button[data-sort=giving]');
    await app.waitUntil(`return document.querySelector('#members-table th[aria-sort]')?.getAttribute('aria-sort') === 'descending';`);
    await waitIdle(app);
    shown = await rows(app);
    assert.deepEqual(shown.slice(0, 3).map((r) => [r[0], r[5]]), [['M03, P', '$50.00'], ['M07, P', '$9.00'], ['M00, P', '$0.00']]);
    assert.deepEqual((await calls(app)).map((c) => c.args), [{ query: null, sort: 'giving', after: null, limit: 50 }]);
    await app.click('#members-table button[data-sort=name]');
    await app.waitUntil(`return document.querySelector('#members-table th[aria-sort]')?.getAttribute('aria-sort') === 'ascending';`);
  });
});

test('edit a member\'s names, household, e-mail, phone and active flag in one form; add and rename households', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 5000,
      giftDate: '2025-02-01', method: 'CASH' });
    await openPanel(app, 'people');

    // A household, added from the panel.
    await app.type('#household-form input[name=name]', 'Lovelaces');
    await app.click('#household-form button[type=submit]');
    await waitFor(app, '#households li[data-household]');
    const [household] = sql(app, 'SELECT id, name FROM households');
    assert.equal(household.name, 'Lovelaces');

    // Edit: every field in one form, prefilled.
    await app.click(`#panel button[data-edit-member="${ada.id}"]`);
    await waitFor(app, '#member-edit');
    assert.deepEqual(await app.execute(`const f = document.getElementById('member-edit');
      return [f.elements.first.value, f.elements.last.value, f.elements.household.value,
        [...f.elements.household.options].map((o) => o.textContent), f.elements.email.value, f.elements.phone.value,
        f.elements.active.checked, document.activeElement === f.elements.first];`),
    ['Ada', 'Lovelace', '', ['— none —', 'Lovelaces'], '', '', true, true]);
    await app.execute(`document.querySelector('#member-edit select[name=household]').value = ${JSON.stringify(household.id)};`);
    await app.clear('#member-edit input[name=last]');
    await app.type('#member-edit input[name=last]', 'King');
    await app.type('#member-edit input[name=email]', 'ada@example.org');
    await app.type('#member-edit input[name=phone]', '555-0100');
    await app.click('#member-edit input[name=active]');
    await recordCalls(app);
    await app.execute(`document.getElementById('members-table').setAttribute('data-old', '1');`);
    await app.click('#member-edit button[type=submit]');
    await app.waitUntil(`return !document.getElementById('member-edit');`);
    await waitIdle(app);
    assert.deepEqual(await calls(app), [{ cmd: 'update_member', args: {
      id: ada.id, firstName: 'Ada', lastName: 'King', householdId: household.id, email: 'ada@example.org',
      phone: '555-0100', active: false } }]);
    assert.deepEqual(sql(app, 'SELECT first_name, last_name, household_id, email, phone, active FROM members'), [{
      first_name: 'Ada', last_name: 'King', household_id: household.id, email: 'ada@example.org', phone: '555-0100',
      active: 0 }]);
    // Only the row was drawn again; the focus is back on its Edit button.
    assert.equal(await app.execute(`return document.getElementById('members-table').hasAttribute('data-old');`), true);
    assert.deepEqual(await rows(app), [['King, Ada (inactive)', 'Lovelaces', 'ada@example.org', '555-0100', 'No', '$50.00', 'Edit']]);
    assert.equal(await app.execute(`return document.activeElement.dataset.editMember;`), ada.id);

    // Rename the household: the list and the member's row follow.
    await app.click(`#panel button[data-rename-household="${household.id}"]`);
    await answerPrompt(app, 'Household name', 'King family', { prefill: 'Lovelaces' });
    await app.waitUntil(`return document.querySelector('#households li').textContent.startsWith('King family');`);
    assert.equal((await rows(app))[0][1], 'King family');
    assert.deepEqual(sql(app, 'SELECT name FROM households'), [{ name: 'King family' }]);
    // The list of households narrows as a name is typed.
    await app.type('#household-filter input[name=filter]', 'zz');
    await app.waitUntil(`return document.querySelectorAll('#households li').length === 0;`);
    await app.clear('#household-filter input[name=filter]');
    await app.type('#household-filter input[name=filter]', 'KING');
    await app.waitUntil(`return document.querySelectorAll('#households li').length === 1;`);
    // An empty name is refused by the native side, nothing changes.
    await app.click(`#panel button[data-rename-household="${household.id}"]`);
    await answerPrompt(app, 'Household name', '   ');
    await expectMessage(app, 'Enter a household name.');
    assert.deepEqual(sql(app, 'SELECT name FROM households'), [{ name: 'King family' }]);

    // Emptying the e-mail and phone clears them; the household can be left.
    await app.click(`#panel button[data-edit-member="${ada.id}"]`);
    await waitFor(app, '#member-edit');
    await app.clear('#member-edit input[name=email]');
    await app.clear('#member-edit input[name=phone]');
    await app.execute(`document.querySelector('#member-edit select[name=household]').value = '';`);
    await app.click('#member-edit input[name=active]');
    await app.click('#member-edit button[type=submit]');
    await app.waitUntil(`return !document.getElementById('member-edit');`);
    assert.deepEqual(sql(app, 'SELECT household_id, email, phone, active FROM members'),
      [{ household_id: null, email: null, phone: null, active: 1 }]);

    // Locked: the native side refuses the change with its message, nothing changes.
    await lock(app);
    await app.click(`#panel button[data-edit-member="${ada.id}"]`);
    await waitFor(app, '#member-edit');
    await app.clear('#member-edit input[name=first]');
    await app.type('#member-edit input[name=first]', 'Augusta');
    await app.click('#member-edit button[type=submit]');
    await expectMessage(app, 'Unlock with your admin PIN to make changes.');
    assert.equal(sql(app, 'SELECT first_name FROM members')[0].first_name, 'Ada');
    await shot(app, 'people-locked');
  });
});
