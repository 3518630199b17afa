// The tab bar and the refresh cycle: only the latest opening of a tab writes
// the panel, lock and unlock fetch no list, and a failed data call
// leaves the panel undrawn with the message shown.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeTab, calls, chooseMember, expectMessage, expectNoDialog, headerText, lock, openPanel, panelReady, recordCalls, setUp, waitFor,
  waitIdle, withPage,
} from './ui-support.mjs';

// Makes the page's bridge reject the named commands with `message`.
async function failCommands(app, names, message) {
  await app.execute(`const proto = Object.getPrototypeOf(window.webkit.messageHandlers.invoke);
    if (!proto.__sfOriginal) proto.__sfOriginal = proto.postMessage;
    const failing = new Set(arguments[0]);
    const message = arguments[1];
    proto.postMessage = function (m) {
      return failing.has(m.cmd) ? Promise.reject(new Error(message || m.cmd + ' failed')) : proto.__sfOriginal.call(this, m);
    };`, names, message ?? null);
}

async function restoreBridge(app) {
  await app.execute(`const proto = Object.getPrototypeOf(window.webkit.messageHandlers.invoke);
    if (proto.__sfOriginal) proto.postMessage = proto.__sfOriginal;`);
}


test('only the latest opening of a tab writes the panel', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await lock(app);
    await openPanel(app, 'giving');
    await waitFor(app, '#give-form');
    // Each opening waits for its own data calls; only the last one (People) may draw.
    await app.execute(`const tab = (k) => document.querySelector('nav.tabs button[data-tab=' + k + ']');
      tab('giving').click(); tab('reports').click(); tab('giving').click(); tab('people').click();`);
    await panelReady(app, 'people');
    // Once idle, every opening has had its data: the earlier ones wrote nothing.
    await waitIdle(app);
    assert.equal(await activeTab(app), 'people');
    const shown = await app.execute(`return [document.querySelectorAll('#panel #member-form').length,
      document.querySelectorAll('#panel #give-form').length, document.querySelectorAll('#panel .card').length,
      document.querySelectorAll('nav.tabs button.active').length];`);
    assert.deepEqual(shown, [1, 0, 4, 1]);
  });
});

test('lock and unlock fetch no list: the header changes in place, the panel keeps its entries', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await openPanel(app, 'giving');
    await app.type('#give-form input[name=amount]', '12.50');
    // Lists failing would not matter: none is asked for.
    await failCommands(app, ['list_members', 'list_contributions', 'list_contributions_page', 'pledge_balances',
      'list_pledges_page']);
    await recordCalls(app);
    await app.execute(`document.querySelector('#app > *').setAttribute('data-old', '1');
      document.getElementById('give-form').setAttribute('data-old', '1');`);
    await app.click('#lock-btn');
    await waitFor(app, '#unlock-btn');
    await waitIdle(app);
    assert.equal((await headerText(app))[1], 'Local SQLite · Locked');
    assert.deepEqual(await app.execute(`return [!!document.querySelector('#app > [data-old]'),
      !!document.querySelector('#give-form[data-old]'), document.querySelector('#give-form input[name=amount]').value,
      document.querySelector('#give-form button[type=submit]').disabled, !!document.querySelector('#panel p.banner.warn')];`),
    [true, true, '12.50', true, true]);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['lock_session', 'get_bootstrap_state']);
    await expectNoDialog(app);
    await restoreBridge(app);
  });
});

test('a failed data call shows its message and leaves the panel undrawn', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await failCommands(app, ['list_pledges_page'], 'no such table: pledges');
    await app.click('nav.tabs button[data-tab=pledges]');
    await expectMessage(app, 'no such table: pledges');
    assert.equal(await activeTab(app), 'pledges');
    assert.equal(await app.execute(`return document.getElementById('panel').childElementCount;`), 0);

    // Funds failing on the Giving tab: the panel stays, without fund choices.
    await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await restoreBridge(app);
    await lock(app);
    await failCommands(app, ['list_funds'], 'database is locked');
    await recordCalls(app);
    await app.click('nav.tabs button[data-tab=giving]');
    await expectMessage(app, 'database is locked');
    assert.equal(await app.execute(`return document.querySelectorAll('#give-form select[name=fund] option').length;`), 0);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['list_pledges_page', 'list_funds', 'list_contributions_page', 'list_members_page', 'list_batch_drafts']);
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll('#panel .card h2')].map((h) => h.textContent);`),
      ['Record offering', 'History', 'Sunday batch']);
  });
});

test('a double submit starts one command call', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await openPanel(app, 'people');
    await recordCalls(app);
    await app.type('#member-form input[name=first]', 'Ada');
    await app.type('#member-form input[name=last]', 'Lovelace');
    await app.execute(`const f = document.getElementById('member-form'); f.requestSubmit(); f.requestSubmit();
      f.querySelector('button[type=submit]').click();`);
    await waitFor(app, '#members-table tbody tr[data-member]');
    await waitIdle(app);
    assert.equal((await calls(app, 'create_member')).length, 1);
    assert.equal((await app.invoke('list_members')).length, 1);

    await openPanel(app, 'giving');
    await chooseMember(app, '#give-form input[data-finder=member]', 'lovelace');
    await recordCalls(app);
    await app.type('#give-form input[name=amount]', '12');
    await app.execute(`const f = document.getElementById('give-form'); f.requestSubmit(); f.requestSubmit();`);
    await waitFor(app, '#history-table tbody tr[data-gift]');
    await waitIdle(app);
    assert.equal((await calls(app, 'record_contribution')).length, 1);
    assert.equal((await app.invoke('list_contributions', { limit: 10 })).length, 1);
  });
});
