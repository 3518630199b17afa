// Merging two members from the People tab: both found by name with the
// member finder, the preview, the confirmation, and one statement with the
// gifts of both afterwards.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answerConfirm, chooseMember, expectMessage, lock, markScreen, openPanel, setUp, sql, tableRows, unlock, waitFor,
  waitForRedraw, withPage,
} from './ui-support.mjs';

const year = new Date().getFullYear();

test('merge two members found by name: preview, confirm, one statement with both members\' gifts', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const family = await app.invoke('create_household', { name: 'Byron family' });
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace', email: 'ada@example.org' });
    const byron = await app.invoke('create_member', { firstName: 'Augusta', lastName: 'Byron',
      householdId: family.id, phone: '555-0100' });
    await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 1000,
      giftDate: `${year}-02-01`, method: 'CASH' });
    await app.invoke('record_contribution', { memberId: byron.id, fundId: 'fund_missions', amountCents: 2500,
      giftDate: `${year}-03-01`, method: 'CHECK' });
    await app.invoke('create_pledge', { memberId: byron.id, fundId: 'fund_missions', label: 'Roof',
      targetCents: 10000, startDate: `${year}-01-01` });
    const before = await app.invoke('member_statement', { memberId: ada.id, year });
    const other = await app.invoke('member_statement', { memberId: byron.id, year });
    await openPanel(app, 'people');

    // The same member twice is refused on the card; nothing to merge.
    await chooseMember(app, '#merge-form', 'Lovelace', { name: 'keep' });
    await chooseMember(app, '#merge-form', 'ada@', { name: 'duplicate' });
    await waitFor(app, '#merge-preview [role=alert]');
    assert.equal(await app.text('#merge-preview [role=alert]'), 'A member cannot be merged with itself.');
    assert.equal(await app.property('#merge-form button[type=submit]', 'disabled'), true);

    // The duplicate found by name: the preview shows both sides and the result.
    await chooseMember(app, '#merge-form', 'byron', { name: 'duplicate' });
    await waitFor(app, '#merge-preview table');
    assert.deepEqual(await tableRows(app, '#merge-preview'), [
      ['Name', 'Ada Lovelace', 'Augusta Byron', 'Ada Lovelace'],
      ['Gifts', '1', '1', '2'],
      ['Pledges', '0', '1', '1'],
      ['Household', '—', 'Byron family', 'Byron family'],
      ['E-mail', 'ada@example.org', '—', 'ada@example.org'],
      ['Phone', '—', '555-0100', '555-0100'],
      ['Lifetime giving', '$10.00', '$25.00', '$35.00'],
    ]);

    // Cancel changes nothing.
    await app.click('#merge-form button[type=submit]');
    const question = 'Merge Augusta Byron into Ada Lovelace? 1 gift and 1 pledge move to Ada Lovelace, '
      + 'and the record of Augusta Byron is removed.';
    await answerConfirm(app, question, false);
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM members')[0].n, 2);

    await markScreen(app);
    await app.click('#merge-form button[type=submit]');
    await answerConfirm(app, question, true);
    await waitForRedraw(app, '#member-form');
    assert.deepEqual(sql(app, 'SELECT id, email, phone, household_id FROM members'),
      [{ id: ada.id, email: 'ada@example.org', phone: '555-0100', household_id: family.id }]);
    assert.deepEqual(sql(app, 'SELECT DISTINCT member_id FROM contributions UNION SELECT DISTINCT member_id FROM pledges'),
      [{ member_id: ada.id }]);
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM contribution_audit WHERE action = 'MERGE'")[0].n, 1);
    // One statement with both members' gifts; its total is the sum of the two before.
    const after = await app.invoke('member_statement', { memberId: ada.id, year });
    assert.equal(after.total_cents, before.total_cents + other.total_cents);
    assert.deepEqual(after.lines.map((l) => [l.gift_date, l.amount_cents]), [[`${year}-02-01`, 1000], [`${year}-03-01`, 2500]]);
    assert.equal(await app.execute(`return document.querySelectorAll('#panel .card ul li').length;`), 1);
  });
});

test('a merge while locked is refused with the session message and changes nothing', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Byron' });
    await lock(app);
    await openPanel(app, 'people');
    await chooseMember(app, '#merge-form', 'Lovelace', { name: 'keep' });
    await chooseMember(app, '#merge-form', 'Byron', { name: 'duplicate' });
    await waitFor(app, '#merge-preview table');
    await app.click('#merge-form button[type=submit]');
    await answerConfirm(app, 'Merge Ada Byron into Ada Lovelace? 0 gifts and 0 pledges move to Ada Lovelace, '
      + 'and the record of Ada Byron is removed.', true);
    await expectMessage(app, 'Unlock with your admin PIN to make changes.');
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM members')[0].n, 2);
    await unlock(app);
  });
});
