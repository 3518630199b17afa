// The Sunday batch on the Giving tab: a dozen gifts typed with the keyboard,
// the running totals, a slip fixed, row problems, one post for all; and a
// batch left in the middle, found again after a restart, refused while
// locked, then posted.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { freshDirs } from './harness.mjs';
import {
  ENTER, answerConfirm, calls, expectMessage, lock, openPanel, panelReady, recordCalls, setUp, sql, today, unlock,
  waitFor, waitIdle, withPage,
} from './ui-support.mjs';

const TAB = '\uE004';

const active = (app) => app.request('GET', '/element/active');
const keys = async (app, text) => app.type(await active(app), text);
const focusedName = (app) => app.execute(`const a = document.activeElement;
  const tr = a && a.closest('tr[data-row]');
  return (tr ? tr.dataset.row + ':' : '') + (a ? a.dataset.finder || a.name || a.id : '');`);

// In the focused row's finder: types `text`, waits for the matches, Enter.
async function typeMember(app, text) {
  const box = await active(app);
  await app.type(box, text);
  await app.waitUntil(`const box = document.activeElement;
    const list = box && document.getElementById(box.getAttribute('aria-controls'));
    return !!list && !list.hidden && list.querySelectorAll('[role=option]').length > 0
      && box.value === ${JSON.stringify(text)};`);
  await waitIdle(app);
  await app.type(box, ENTER);
}

// One gift from the focused row's finder on: member, amount, and when given
// the fund and method (typed into their choices) and a check number.
async function gift(app, row, { name, amount, fund, method, note }) {
  assert.equal(await focusedName(app), `${row}:member`);
  await typeMember(app, name);
  assert.equal(await focusedName(app), `${row}:amount`); // a choice moves on to the amount
  await keys(app, amount);
  if (fund || method || note) {
    await keys(app, TAB);
    if (fund) await keys(app, fund);
    await keys(app, TAB);
    if (method) await keys(app, method);
    await keys(app, TAB);
    if (note) await keys(app, note);
  }
  await keys(app, ENTER);
  assert.equal(await focusedName(app), `${row + 1}:member`);
}

const totals = (app) => app.execute(`const part = (p) => [...document.querySelectorAll('#batch-totals [data-part=' + p + '] tbody tr')]
    .map((tr) => [...tr.children].map((td) => td.textContent));
  return { summary: part('summary'), methods: part('methods'), funds: part('funds') };`);

const problems = (app) => app.execute(`return [...document.querySelectorAll('#batch-rows tbody tr')]
  .map((tr) => tr.querySelector('.batch-problem .row-problem')?.textContent ?? '');`);

async function openBatch(app, counted, envelopes) {
  await openPanel(app, 'giving');
  await app.type('#batch-open-form input[name=counted]', counted);
  await app.type('#batch-open-form input[name=envelopes]', envelopes + ENTER);
  await waitFor(app, '#batch-rows tr[data-row="0"]');
}

const saved = (app) => app.waitUntil(`return document.getElementById('batch-status')?.dataset.saved === 'true';`);

async function members(app) {
  const ids = {};
  for (const [first, last] of [['Ann', 'Lee'], ['Bob', 'Ray'], ['Cara', 'Diaz'], ['Dan', 'Moss']]) {
    ids[last] = (await app.invoke('create_member', { firstName: first, lastName: last })).id;
  }
  return ids;
}

test('a dozen gifts typed with the keyboard, totals, a slip fixed, problems on rows, one post', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ids = await members(app);
    await openBatch(app, '935.00', '12');
    assert.equal(await app.text('#batch-slip'), `Deposit ${today()} · counted $935.00 · 12 envelopes`);

    const gifts = [
      { name: 'Lee', amount: '50' },
      { name: 'Ray', amount: '20' },
      { name: 'Diaz', amount: '100', method: 'ch', note: '1001' },
      { name: 'Moss', amount: '75', note: '1002' }, // the method carries over: a check
      { name: 'Lee', amount: '5000', method: 'ca' }, // a slip: 500 was meant
      { name: 'Ray', amount: '30' },
      { name: 'Diaz', amount: '40', fund: 'mi' },
      { name: 'Moss', amount: '60' }, // the fund carries over: Missions
      { name: 'Lee', amount: '10', fund: 'ti' },
      { name: 'Ray', amount: '10' },
      { name: 'Diaz', amount: '25' },
      { name: 'Moss', amount: '15' },
    ];
    // The rows' box scrolls a room as high as a whole number of boxes: the
    // scrolled size changes only when the rows fill the room, not with each row.
    // (read once the room has caught up with the rows: it is sized after layout)
    const scrolled = () => app.waitUntil(`const box = document.querySelector('.batch-scroll');
      const r = { size: box.scrollHeight, rows: document.getElementById('batch-rows').offsetHeight, box: box.clientHeight };
      return (r.rows < r.box || r.size > r.rows) && r;`);
    const sizes = new Set();
    for (let i = 0; i < gifts.length; i += 1) {
      await gift(app, i, gifts[i]);
      sizes.add((await scrolled()).size);
    }
    const room = await scrolled();
    assert.ok(room.rows > room.box && room.size > room.rows && room.size - room.rows <= room.box, JSON.stringify(room));
    assert.ok(sizes.size <= Math.ceil(room.size / room.box), JSON.stringify([...sizes]));
    assert.deepEqual((await totals(app)).summary, [
      ['Typed', '12', '$5435.00'], ['Counted', '12', '$935.00'], ['Difference', '0', '+$4500.00']]);

    // The slip fixed in its row: the difference is gone.
    await app.clear('#batch-rows tr[data-row="4"] input[name=amount]');
    await app.type('#batch-rows tr[data-row="4"] input[name=amount]', '500');
    assert.deepEqual(await totals(app), {
      summary: [['Typed', '12', '$935.00'], ['Counted', '12', '$935.00'], ['Difference', '0', '$0.00']],
      methods: [['Cash', '10', '$760.00'], ['Check', '2', '$175.00'], ['Other', '0', '$0.00']],
      funds: [['Tithes', '10', '$835.00'], ['Missions', '2', '$100.00']],
    });

    // A name typed but not chosen is shown on its row, and posting names the row.
    await app.click('#batch-rows tr[data-row="12"] input[data-finder=member]');
    await keys(app, 'Nobody');
    await waitIdle(app);
    await keys(app, ENTER);
    assert.equal((await problems(app))[12], 'Choose a member from the list.');
    await recordCalls(app);
    await app.click('#batch-post');
    await expectMessage(app, 'Row 13: Choose a member from the list.');
    assert.equal(await focusedName(app), '12:member');
    await app.click('#batch-rows tr[data-row="12"] button[data-batch-remove]');
    assert.equal(await focusedName(app), '12:member');

    // The same member and amount as the row above: asked, not refused.
    await gift(app, 12, { name: 'Moss', amount: '15' });
    assert.equal((await problems(app))[12], 'Same member and amount as the row above.');
    await app.click('#batch-post');
    await answerConfirm(app, 'Row 13 has the same member and amount as the row above. Post both gifts?', false);
    await app.click('#batch-rows tr[data-row="12"] button[data-batch-remove]');
    assert.deepEqual(await problems(app), Array(13).fill(''));
    assert.deepEqual(await calls(app, 'post_contribution_batch'), []);

    // The batch is saved as it stands; a double click posts it once.
    await saved(app);
    const batchId = sql(app, 'SELECT id FROM batch_drafts')[0].id;
    await app.execute(`const b = document.getElementById('batch-post'); b.click(); b.click();`);
    await waitFor(app, '#batch-posted');
    await panelReady(app, 'giving');
    await waitIdle(app);
    assert.equal((await calls(app, 'post_contribution_batch')).length, 1);
    assert.equal(await app.text('#batch-posted'), `Batch of ${today()} posted: 12 gifts, $935.00.`);

    // Every gift is in the ledger with its audit entry.
    const rows = sql(app, `SELECT c.member_id, c.amount_cents, c.fund_id, c.method, c.memo, c.gift_date,
      (SELECT COUNT(*) FROM contribution_audit a WHERE a.contribution_id = c.id AND a.action = 'CREATE') AS audits
      FROM contributions c ORDER BY c.rowid`);
    const fundOf = (i) => (i === 6 || i === 7 ? 'fund_missions' : 'fund_tithe');
    assert.deepEqual(rows, gifts.map((g, i) => ({
      member_id: ids[g.name], amount_cents: i === 4 ? 50000 : Number(g.amount) * 100, fund_id: fundOf(i),
      method: i === 2 || i === 3 ? 'CHECK' : 'CASH', memo: g.note ?? null, gift_date: today(), audits: 1,
    })));
    // A second window posting the same batch is refused; its draft cannot come back.
    const again = await app.invokeSettled('post_contribution_batch', { batchId, gifts: [{
      memberId: ids.Lee, fundId: 'fund_tithe', amountCents: 100, giftDate: today(), method: 'CASH' }] });
    assert.deepEqual(again, { ok: false, error: 'This batch has already been posted.' });
    assert.equal((await app.invokeSettled('save_batch_draft', { id: batchId, draft: '{}' })).error,
      'This batch has already been posted.');
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n, 12);

    // The deposit summary: counts and totals per method and fund, the envelopes, room to sign; printed alone.
    const summary = await app.execute(`const s = document.getElementById('deposit-summary');
      return { text: s.textContent, tables: [...s.querySelectorAll('table')].map((t) => t.querySelectorAll('tbody tr').length),
        signatures: s.querySelectorAll('.signatures p').length };`);
    assert.deepEqual(summary.tables, [2, 3, 2, 12]);
    assert.equal(summary.signatures, 3);
    assert.match(summary.text, new RegExp(`Deposit date: ${today()}`));
    assert.match(summary.text, /Diaz, Cara.*Tithes.*Check.*1001.*\$100\.00/);
    await app.execute(`window.__printed = 0; window.print = () => { window.__printed += 1; };`);
    await app.click('#batch-print');
    assert.deepEqual(await app.execute(`return [window.__printed, document.body.classList.contains('print-deposit')];`),
      [1, true]);
    await app.execute(`window.dispatchEvent(new Event('afterprint'));`);
    assert.equal(await app.execute(`return document.body.classList.contains('print-deposit');`), false);

    // Done: the draft is gone and a new batch can be opened.
    await app.click('#batch-done');
    await waitFor(app, '#batch-open-form');
    await waitIdle(app);
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM batch_drafts')[0].n, 0);
  });
});

test('a batch left in the middle is found after a restart; a locked session refuses it and keeps it', async () => {
  const kept = freshDirs();
  try {
    await withPage({ dataHome: kept.dataHome }, async (app) => {
      await setUp(app);
      await members(app);
      await openBatch(app, '30', '2');
      await gift(app, 0, { name: 'Lee', amount: '10' });
      await gift(app, 1, { name: 'Ray', amount: '25', method: 'ch', note: '77' });
      await keys(app, 'Di'); // typed, not chosen: kept too
      await waitIdle(app);
      await saved(app);
    });
    await withPage({ dataHome: kept.dataHome }, async (app) => {
      await waitFor(app, '#unlock-btn', { timeout: 20000 });
      await panelReady(app, 'giving');
      await waitFor(app, '#batch-drafts tr[data-draft]');
      assert.deepEqual(await app.execute(`return [...document.querySelector('#batch-drafts tr[data-draft]').children]
        .slice(0, 3).map((td) => td.textContent);`), [today(), '3', '$35.00']);
      // A new batch can be opened once the session is unlocked, without leaving the tab.
      assert.equal(await app.execute(`return document.querySelector('#batch-open-form button[type=submit]').disabled;`),
        true);
      await unlock(app);
      await app.waitUntil(`return !document.querySelector('#batch-open-form button[type=submit]').disabled;`);
      await waitFor(app, '#batch-drafts button[data-batch-resume]');
      await app.click('#batch-drafts button[data-batch-resume]');
      await waitFor(app, '#batch-rows');
      const rows = await app.execute(`return [...document.querySelectorAll('#batch-rows tbody tr')].map((tr) => [
        tr.querySelector('input[data-finder]').value, tr.querySelector('[name=amount]').value,
        tr.querySelector('[name=method]').value, tr.querySelector('[name=note]').value]);`);
      assert.deepEqual(rows, [['Lee, Ann', '10', 'CASH', ''], ['Ray, Bob', '25', 'CHECK', '77'], ['Di', '', 'CHECK', ''],
        ['', '', 'CHECK', '']]);
      assert.equal(await focusedName(app), '3:member'); // the first row still to type
      await app.click('#batch-rows tr[data-row="2"] button[data-batch-remove]');

      // Locked: posting is refused with the session's message and the batch stays.
      await lock(app);
      await waitFor(app, '#batch-rows');
      await app.click('#batch-post');
      const question = 'The batch differs from the deposit slip: $35.00 typed but $30.00 counted ($5.00 more). '
        + 'Post it anyway?';
      await answerConfirm(app, question, true);
      await expectMessage(app, 'Unlock with your admin PIN to make changes.');
      assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM contributions')[0].n, 0);
      assert.equal(await app.execute(`return document.querySelectorAll('#batch-rows tbody tr').length;`), 3);

      await unlock(app);
      await waitFor(app, '#batch-rows');
      await app.click('#batch-post');
      await answerConfirm(app, question, true);
      await waitFor(app, '#batch-posted');
      assert.deepEqual(sql(app, 'SELECT amount_cents, method, memo FROM contributions ORDER BY rowid'),
        [{ amount_cents: 1000, method: 'CASH', memo: null }, { amount_cents: 2500, method: 'CHECK', memo: '77' }]);
    });
  } finally {
    rmSync(kept.dir, { recursive: true, force: true });
  }
});
