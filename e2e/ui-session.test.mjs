// Lock and unlock from the header: wrong PIN, cancelled and empty entries,
// the keyboard in the PIN dialog, and what a locked page offers.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeTab,
  ENTER, ESCAPE, PIN, calls, dialog, dialogGone, expectMessage, headerText, lock, markScreen, expectNoDialog,
  panelReady, recordCalls, setUp, shot, waitForRedraw, waitIdle,
  openPanel, waitFor,
  withPage,
} from './ui-support.mjs';

test('lock, then unlock with a wrong PIN, a cancelled and an empty entry, and the right PIN', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await lock(app);
    assert.deepEqual((await headerText(app)).slice(0, 2), ['Grace Chapel', 'Local SQLite · Locked']);
    assert.equal(await app.text('#unlock-btn'), 'Unlock');
    assert.equal(await activeTab(app), 'giving');
    await waitFor(app, '#panel p.banner.warn');
    assert.match(await app.text('#panel p.banner.warn'), /unlock with your admin PIN/i);

    await recordCalls(app);
    // Cancel: no call.
    await app.click('#unlock-btn');
    let d = await dialog(app);
    assert.deepEqual([d.kind, d.text, d.inputType, d.focused], ['prompt', 'Admin PIN', 'password', 'dialog-input']);
    assert.equal(await app.execute(`return document.getElementById('app').inert;`), true);
    await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
    await app.click('#dialog-cancel');
    await dialogGone(app);
    assert.equal(await app.execute(`return document.activeElement && document.activeElement.id;`), 'unlock-btn');
    // Escape: no call.
    await app.click('#unlock-btn');
    await dialog(app);
    await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
    await app.type('#dialog-input', '12' + ESCAPE);
    await dialogGone(app);
    // Enter on an empty entry: no call.
    await app.click('#unlock-btn');
    await dialog(app);
    await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
    await app.type('#dialog-input', ENTER);
    await dialogGone(app);
    await expectNoDialog(app);
    assert.deepEqual(await calls(app), []);

    // A wrong PIN: the native message; still locked.
    await app.click('#unlock-btn');
    await dialog(app);
    await app.type('#dialog-input', '000000');
    await shot(app, 'dialog-admin-pin');
    await app.type('#dialog-input', ENTER);
    await dialog(app);
    await shot(app, 'dialog-message');
    await expectMessage(app, 'Invalid PIN.');
    assert.deepEqual(await calls(app), [{ cmd: 'unlock_session', args: { adminPin: '000000' } }]);
    assert.equal((await headerText(app))[1], 'Local SQLite · Locked');
    assert.equal((await app.findAll('#unlock-btn')).length, 1);

    // The right PIN, confirmed with Enter: unlocked in place, still on the People tab, which fetches nothing
    // again; its entries stay.
    await openPanel(app, 'people');
    await app.type('#member-form input[name=first]', 'Kept');
    await recordCalls(app);
    await app.click('#unlock-btn');
    await dialog(app);
    await app.type('#dialog-input', PIN + ENTER);
    await waitFor(app, '#lock-btn');
    await waitIdle(app);
    assert.equal((await headerText(app))[1], 'Local SQLite · Unlocked');
    assert.equal(await activeTab(app), 'people');
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['unlock_session', 'get_bootstrap_state']);
    assert.equal(await app.execute(`return document.activeElement && document.activeElement.id;`), 'lock-btn');
    await openPanel(app, 'giving');
    assert.equal((await app.findAll('#panel p.banner.warn')).length, 0);

    // Changes recorded after an unlock carry the actor "admin".
    const member = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await app.invoke('record_contribution', {
      memberId: member.id, fundId: 'fund_tithe', amountCents: 100, giftDate: '2025-01-01', method: 'CASH',
    });
    const audit = await app.invoke('list_contribution_audit', { limit: 1 });
    assert.equal(audit[0].actor, 'admin');
  });
});

test('while locked, changes from the page fail with the native message', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await lock(app);
    await openPanel(app, 'people');
    await app.type('#member-form input[name=first]', 'Grace');
    await app.type('#member-form input[name=last]', 'Hopper');
    await app.click('#member-form button[type=submit]');
    await expectMessage(app, 'Unlock with your admin PIN to make changes.');
    // Nothing changed on the page or in the ledger.
    assert.equal(await app.value('#member-form input[name=first]'), 'Grace');
    const members = await app.invoke('list_members');
    assert.deepEqual(members.map((m) => m.first_name), ['Ada']);
  });
});
