// The Funds tab: add, rename, reorder and delete funds with real clicks and
// typing; a fund that gifts name cannot be deleted; changes need the session.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answerConfirm, answerPrompt, expectMessage, lock, markScreen, openPanel, setUp, sql, today, unlock, waitForRedraw,
  withPage,
} from './ui-support.mjs';

const fundRows = (app) => app.execute(`return [...document.querySelectorAll('#panel tr[data-fund]')]
  .map((tr) => [...tr.children].slice(0, 2).map((td) => td.textContent));`);

const rowButton = (app, name, attr) => app.execute(`const tr = [...document.querySelectorAll('#panel tr[data-fund]')]
    .find((r) => r.children[1].textContent === arguments[0]);
  return tr ? tr.querySelector('button[' + arguments[1] + ']') : null;`, name, attr);

async function addFund(app, name) {
  await markScreen(app);
  await app.type('#fund-form input[name=name]', name);
  await app.click('#fund-form button[type=submit]');
}

test('funds: add, rename, reorder, delete; a named fund is kept with the reason', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await openPanel(app, 'funds');
    assert.deepEqual(await fundRows(app), [['1', 'Tithes'], ['2', 'Offerings'], ['3', 'Missions']]);

    // A new fund goes last; the focus is back in the name field for the next one.
    await addFund(app, '  Building Campaign ');
    await waitForRedraw(app, '#panel tr[data-fund]');
    assert.deepEqual((await fundRows(app)).map((r) => r[1]), ['Tithes', 'Offerings', 'Missions', 'Building Campaign']);
    assert.equal(await app.execute(`return document.activeElement.name;`), 'name');

    // Empty and duplicate names are refused with a clear message.
    await app.type('#fund-form input[name=name]', '   ');
    await app.click('#fund-form button[type=submit]');
    await expectMessage(app, 'Fund name is required.');
    await app.clear('#fund-form input[name=name]');
    await app.type('#fund-form input[name=name]', 'missions ');
    await app.click('#fund-form button[type=submit]');
    await expectMessage(app, 'A fund named "Missions" already exists.');

    // Rename through the dialog.
    await markScreen(app);
    await app.click(await rowButton(app, 'Building Campaign', 'data-fund-rename'));
    await answerPrompt(app, 'New name for the fund', 'Roof Campaign', { prefill: 'Building Campaign' });
    await waitForRedraw(app, '#panel tr[data-fund]');
    assert.deepEqual((await fundRows(app)).map((r) => r[1]), ['Tithes', 'Offerings', 'Missions', 'Roof Campaign']);

    // Up twice: the new fund is offered second, on the Giving tab too.
    for (let i = 0; i < 2; i += 1) {
      await markScreen(app);
      await app.click(await rowButton(app, 'Roof Campaign', 'data-fund-up'));
      await waitForRedraw(app, '#panel tr[data-fund]');
    }
    assert.deepEqual((await fundRows(app)).map((r) => r[1]), ['Tithes', 'Roof Campaign', 'Offerings', 'Missions']);
    assert.equal(await app.execute(`return document.activeElement.dataset.fundUp !== undefined;`), true);
    await openPanel(app, 'giving');
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll('#give-form select[name=fund] option')]
      .map((o) => o.textContent);`), ['Tithes', 'Roof Campaign', 'Offerings', 'Missions']);
    const roof = sql(app, "SELECT id FROM funds WHERE name = 'Roof Campaign'")[0].id;

    // A gift to the new fund; the fund can no longer be deleted.
    await app.invoke('record_contribution', { memberId: ada.id, fundId: roof, amountCents: 2500, giftDate: today(),
      method: 'CASH' });
    await openPanel(app, 'funds');
    await app.click(await rowButton(app, 'Roof Campaign', 'data-fund-delete'));
    await answerConfirm(app, 'Delete the fund "Roof Campaign"?', true);
    await expectMessage(app, 'The fund "Roof Campaign" is named by 1 gift and 0 pledges; it cannot be deleted.');
    assert.equal(sql(app, `SELECT COUNT(*) AS n FROM funds WHERE id = '${roof}'`)[0].n, 1);

    // An unnamed fund is deleted once confirmed; Cancel keeps it.
    await addFund(app, 'Youth Camp');
    await waitForRedraw(app, '#panel tr[data-fund]');
    await app.click(await rowButton(app, 'Youth Camp', 'data-fund-delete'));
    await answerConfirm(app, 'Delete the fund "Youth Camp"?', false);
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM funds WHERE name = 'Youth Camp'")[0].n, 1);
    await markScreen(app);
    await app.click(await rowButton(app, 'Youth Camp', 'data-fund-delete'));
    await answerConfirm(app, 'Delete the fund "Youth Camp"?', true);
    await waitForRedraw(app, '#panel tr[data-fund]');
    assert.deepEqual((await fundRows(app)).map((r) => r[1]), ['Tithes', 'Roof Campaign', 'Offerings', 'Missions']);
    assert.deepEqual(sql(app, 'SELECT name FROM funds ORDER BY sort_order').map((r) => r.name),
      ['Tithes', 'Roof Campaign', 'Offerings', 'Missions']);

    // Locked: the change is refused with the session's message and nothing changes.
    await lock(app);
    await openPanel(app, 'funds');
    await app.type('#fund-form input[name=name]', 'Benevolence');
    await app.click('#fund-form button[type=submit]');
    await expectMessage(app, 'Unlock with your admin PIN to make changes.');
    assert.equal(sql(app, "SELECT COUNT(*) AS n FROM funds WHERE name = 'Benevolence'")[0].n, 0);
    await unlock(app);
  });
});
