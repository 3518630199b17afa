// Pledges on a ledger with more pledges than one page holds: the Pledges
// tab reads them a page at a time (Next and Previous, a change keeps the page
// read, "Only open pledges" asks again from the first page), and on Giving
// an open pledge that is not among those offered at the opening is found by
// its owner's name and paid.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  answerConfirm, calls, chooseMember, markScreen, openPanel, recordCalls, setUp, sql, today, waitFor, waitForRedraw,
  waitIdle, withPage,
} from './ui-support.mjs';

const PAGE = 50;

// The day after `day` (YYYY-MM-DD), by the calendar.
function dayAfter(day) {
  const d = new Date(day + 'T00:00:00Z');
  d.setUTCDate(d.getUTCDate() + 1);
  return d.toISOString().slice(0, 10);
}

// `count` pledges of `memberId`, labelled P01, P02, ..., starting on
// consecutive days of 2020 (the last one newest), each of $10.00.
async function manyPledges(app, memberId, count) {
  const made = await app.executeAsync(`const [memberId, count, done] = arguments;
    const post = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
    (async () => {
      for (let i = 1; i <= count; i++) {
        const start = new Date(Date.UTC(2020, 0, i)).toISOString().slice(0, 10);
        await post('create_pledge', { memberId, fundId: 'fund_tithe', label: 'P' + String(i).padStart(2, '0'),
          targetCents: 1000, startDate: start, endDate: null });
      }
      return true;
    })().then(done, (e) => done(String(e)));`, memberId, count);
  assert.equal(made, true);
}

const shownLabels = (app) => app.execute(`return [...document.querySelectorAll('#panel tr[data-pledge]')]
  .map((tr) => tr.children[1].textContent);`);
const pagerState = (app) => app.execute(`return [document.querySelector('#panel button[data-pledges-back]').disabled,
  document.querySelector('#panel button[data-pledges-next]').disabled];`);
const label = (i) => 'P' + String(i).padStart(2, '0');
// Labels from `from` down to `to`, newest first.
const labelsDown = (from, to) => Array.from({ length: from - to + 1 }, (_, k) => label(from - k));

test('the Pledges tab reads a page at a time; a change keeps the page; "Only open pledges" starts again', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await manyPledges(app, ada.id, PAGE + 5);
    await recordCalls(app);
    await openPanel(app, 'pledges');
    await waitFor(app, '#panel tr[data-pledge]');
    // One page: the newest 50, and one command for it.
    assert.deepEqual(await shownLabels(app), labelsDown(PAGE + 5, 6));
    assert.deepEqual(await pagerState(app), [true, false]);
    assert.deepEqual((await calls(app, 'list_pledges_page')).map((c) => c.args),
      [{ query: null, fundId: null, openOn: null, unpaidOnly: false, after: null, limit: PAGE }]);

    // Next: the 5 oldest; the focus stays on the pager.
    await app.click('#panel button[data-pledges-next]');
    await app.waitUntil(`return document.querySelectorAll('#panel tr[data-pledge]').length === 5;`);
    await waitIdle(app);
    assert.deepEqual(await shownLabels(app), labelsDown(5, 1));
    assert.deepEqual(await pagerState(app), [false, true]);
    assert.equal(await app.execute(`return document.activeElement.dataset.pledgesBack !== undefined;`), true);

    // A change on the second page: the page read is shown again with the change.
    const p03 = sql(app, "SELECT id FROM pledges WHERE label = 'P03'")[0].id;
    await app.click(`#panel button[data-pledge-close="${p03}"]`);
    await markScreen(app);
    await answerConfirm(app, `Close the pledge "P03" of Ada Lovelace as of ${today()}?`, true);
    await waitForRedraw(app, '#panel tr[data-pledge]');
    await waitIdle(app);
    assert.equal(sql(app, `SELECT end_date FROM pledges WHERE id = '${p03}'`)[0].end_date, today());
    assert.deepEqual(await shownLabels(app), labelsDown(5, 1));
    assert.equal(await app.execute(`return !!document.querySelector('#panel button[data-pledge-close="${p03}"]');`), false);

    // Previous: the first page again.
    await app.click('#panel button[data-pledges-back]');
    await app.waitUntil(`return document.querySelectorAll('#panel tr[data-pledge]').length === ${PAGE};`);
    await waitIdle(app);
    assert.deepEqual(await shownLabels(app), labelsDown(PAGE + 5, 6));

    // "Only open pledges" asks the native side from the first page for the
    // pledges that go on after today: the one closed today is left out.
    await recordCalls(app);
    await app.click('#pledges-open-only');
    await waitIdle(app);
    assert.deepEqual((await calls(app, 'list_pledges_page')).map((c) => c.args.openOn), [dayAfter(today())]);
    await app.click('#panel button[data-pledges-next]');
    await app.waitUntil(`return document.querySelectorAll('#panel tr[data-pledge]').length === 4;`);
    assert.deepEqual(await shownLabels(app), ['P05', 'P04', 'P02', 'P01']);
  });
});

test('Giving: an open pledge beyond those offered is found by its owner\'s name and paid by another member', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
    const zoe = await app.invoke('create_member', { firstName: 'Zoë', lastName: 'Quiñones' });
    const organ = await app.invoke('create_pledge', { memberId: zoe.id, fundId: 'fund_missions', label: 'Organ',
      targetCents: 5000, startDate: '2019-01-01', endDate: null });
    await manyPledges(app, ada.id, 30);
    await openPanel(app, 'giving');
    await waitFor(app, '#give-form select[name=pledge] option');
    const choices = () => app.execute(`return [...document.querySelector('#give-form select[name=pledge]').options]
      .map((o) => [o.value, o.textContent]);`);
    // At the opening: the 20 newest open pledges, and a word that there are more.
    const first = await choices();
    assert.equal(first.length, 21);
    assert.deepEqual(first.slice(0, 3), [['', '— none —'], [first[1][0], 'Ada Lovelace: P30 ($10.00 left)'],
      [first[2][0], 'Ada Lovelace: P29 ($10.00 left)']]);
    assert.equal(first.some(([v]) => v === organ), false);
    assert.match(await app.text('#pledge-found'), /^All open pledges: the first 20 shown; /);

    // Found by the owner's name typed without accents, then chosen.
    await app.type('#give-form input[name=pledgeQuery]', 'quinon');
    await app.waitUntil(`return document.querySelector('#give-form select[name=pledge]').options.length === 2;`);
    await waitIdle(app);
    assert.deepEqual(await choices(), [['', '— none —'], [organ, 'Zoë Quiñones: Organ ($50.00 left)']]);
    assert.equal(await app.text('#pledge-found'), '');
    // Enter in the search box does not save anything.
    await recordCalls(app);
    await app.type('#give-form input[name=pledgeQuery]', '\uE007');
    await waitIdle(app);
    assert.deepEqual(await calls(app, 'record_contribution'), []);
    // Nothing matches: said so.
    await app.type('#give-form input[name=pledgeQuery]', 'zz');
    await app.waitUntil(`return document.getElementById('pledge-found').textContent === 'No open pledge matches.';`);
    await app.clear('#give-form input[name=pledgeQuery]');
    await app.type('#give-form input[name=pledgeQuery]', 'organ');
    await app.waitUntil(`return [...document.querySelector('#give-form select[name=pledge]').options].some((o) => o.value === ${JSON.stringify(organ)});`);
    await waitIdle(app);

    // Bob pays Zoë's pledge: the gift carries it and the balance goes down in place.
    await chooseMember(app, '#give-form input[role=combobox][data-finder=member]', 'baker');
    await app.execute(`document.querySelector('#give-form select[name=pledge]').value = ${JSON.stringify(organ)};`);
    await app.type('#give-form input[name=amount]', '12.50');
    await recordCalls(app);
    await app.click('#give-form button[type=submit]');
    await app.waitUntil(`return document.getElementById('give-confirm').textContent === 'Saved $12.50 from Bob Baker.';`);
    await waitIdle(app);
    assert.deepEqual((await calls(app)).map((c) => [c.cmd, c.args.pledgeId, c.args.memberId]),
      [['record_contribution', organ, bob.id]]);
    assert.deepEqual(sql(app, `SELECT member_id, pledge_id, amount_cents FROM contributions`),
      [{ member_id: bob.id, pledge_id: organ, amount_cents: 1250 }]);
    assert.deepEqual((await choices()).find(([v]) => v === organ), [organ, 'Zoë Quiñones: Organ ($37.50 left)']);
  });
});
