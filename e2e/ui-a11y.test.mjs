// Keyboard and assistive technology: the focus after an action redraws the
// page, the tab bar as a tab list driven by the arrow keys, and the
// accessibility rules engine axe-core (from the page's npm packages) run in
// the window on the set-up screen and on every tab, locked and unlocked.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO } from './harness.mjs';
import {
  answerPrompt, lock, markScreen, openPanel, panelReady, setUp, unlock, waitFor, waitForRedraw, waitIdle, withPage,
} from './ui-support.mjs';

const ARROW_LEFT = '\uE012';
const ARROW_RIGHT = '\uE014';
const HOME = '\uE011';
const END = '\uE010';

// The focused element, described: its id, or its tag and the attributes that tell it apart.
const focused = (app) => app.execute(`const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  if (a.id) return '#' + a.id;
  for (const k of ['data-correct', 'data-void', 'data-audit', 'data-gift', 'name']) if (a.hasAttribute(k)) return a.tagName.toLowerCase() + '[' + k + '=' + a.getAttribute(k) + ']';
  return a.tagName.toLowerCase();`);

test('after unlock, lock, a correction and a void the focus stays where the user acted', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    const older = await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 500,
      giftDate: '2025-01-01', method: 'CASH' });
    const id = await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 1250,
      giftDate: '2025-02-01', method: 'CASH' });
    await openPanel(app, 'giving');

    await lock(app);
    await waitIdle(app);
    assert.equal(await focused(app), '#unlock-btn');
    await unlock(app);
    await waitIdle(app);
    assert.equal(await focused(app), '#lock-btn');

    // A correction: back on the row's Correct button.
    await app.click(`#panel button[data-correct="${id}"]`);
    await answerPrompt(app, 'New amount ($)', '13');
    await app.waitUntil(`return document.querySelector('#history-table tr[data-gift="${id}"] td.num').textContent === '$13.00';`);
    await waitIdle(app);
    assert.equal(await focused(app), `button[data-correct=${id}]`);
    // The next Tab goes on to the same row's Void, not to the top of the page.
    await app.type(`#panel button[data-correct="${id}"]`, '\uE004');
    assert.equal(await focused(app), `button[data-void=${id}]`);

    // A void: the row (only its audit trail button is left) holds the focus.
    await app.click(`#panel button[data-void="${id}"]`);
    await answerPrompt(app, 'Reason for void? (at least 3 characters)', 'typed twice');
    await app.waitUntil(`return document.querySelector('#history-table tr[data-gift="${id}"]').textContent.includes('VOIDED');`);
    await waitIdle(app);
    assert.equal(await focused(app), `tr[data-gift=${id}]`);
    assert.equal(await app.execute(`return document.activeElement.textContent.includes('VOIDED');`), true);
    // Tab from there reaches the row's audit trail, then the next row's Correct button.
    await app.execute(`document.activeElement.setAttribute('data-from', '1');`);
    await app.type('tr[data-from]', '\uE004');
    assert.equal(await focused(app), `button[data-audit=${id}]`);
    await app.type(`#panel button[data-audit="${id}"]`, '\uE004');
    assert.equal(await focused(app), `button[data-correct=${older}]`);
  });
});

test('the tab bar is a tab list: roles, the selected tab, arrow keys, Home and End', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const bar = () => app.execute(`const nav = document.querySelector('nav.tabs');
      const panel = document.getElementById('panel');
      return { list: nav.getAttribute('role'),
        tabs: [...nav.querySelectorAll('button')].map((b) => [b.dataset.tab, b.getAttribute('role'), b.getAttribute('aria-selected'), b.tabIndex]),
        panel: [panel.getAttribute('role'), panel.getAttribute('aria-labelledby'), panel.parentElement.tagName] };`);
    const expected = (open) => ({
      list: 'tablist',
      tabs: ['giving', 'people', 'pledges', 'funds', 'reports', 'backup'].map((k) =>
        [k, 'tab', k === open ? 'true' : 'false', k === open ? 0 : -1]),
      panel: ['tabpanel', 'tab-' + open, 'MAIN'],
    });
    assert.deepEqual(await bar(), expected('giving'));

    await app.click('nav.tabs button[data-tab=reports]');
    await panelReady(app, 'reports');
    assert.deepEqual(await bar(), expected('reports'));

    for (const [key, open] of [[ARROW_RIGHT, 'backup'], [ARROW_RIGHT, 'giving'], [ARROW_LEFT, 'backup'],
      [HOME, 'giving'], [END, 'backup'], [ARROW_LEFT, 'reports'], [ARROW_LEFT, 'funds'], [ARROW_LEFT, 'pledges']]) {
      await app.type('nav.tabs button[aria-selected=true]', key);
      await panelReady(app, open);
      await waitIdle(app);
      assert.deepEqual(await bar(), expected(open), `after ${JSON.stringify(key)}`);
      assert.equal(await focused(app), '#tab-' + open);
    }
  });
});

// Runs axe-core in the page (injected through WebDriver, which is not bound
// by the page's Content-Security-Policy) and returns the serious and
// critical violations.
async function axe(app) {
  const loaded = await app.execute('return typeof window.axe;');
  if (loaded !== 'object') {
    const source = readFileSync(join(REPO, 'ui', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
    await app.execute(source + '\nreturn typeof window.axe;');
  }
  await waitIdle(app);
  const violations = await app.executeAsync(`const done = arguments[arguments.length - 1];
    window.axe.run(document, { resultTypes: ['violations'] })
      .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
        nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }))), (e) => done('error: ' + e.message));`);
  assert.ok(Array.isArray(violations), String(violations));
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

test('axe-core finds nothing serious or critical on the set-up screen and on every tab', async () => {
  await withPage(async (app) => {
    await waitFor(app, '#setup-form');
    // The engine runs and sees: a field without a label is reported.
    await app.execute(`const probe = document.createElement('input'); probe.id = 'axe-probe'; document.body.append(probe);`);
    assert.ok((await axe(app)).some((v) => v.id === 'label' && v.nodes.includes('#axe-probe')));
    await app.execute(`document.getElementById('axe-probe').remove();`);
    assert.deepEqual(await axe(app), [], 'set-up screen');
    assert.equal(await app.execute(`return document.querySelectorAll('main').length;`), 1);

    await setUp(app);
    const ada = await app.invoke('create_member', { firstName: 'Ada', lastName: 'Lovelace' });
    await app.invoke('create_pledge', { memberId: ada.id, fundId: 'fund_missions', label: 'Roof', targetCents: 10000,
      startDate: '2025-01-01' });
    await app.invoke('record_contribution', { memberId: ada.id, fundId: 'fund_tithe', amountCents: 700,
      giftDate: '2025-01-01', method: 'CASH' });
    for (const session of ['locked', 'unlocked']) {
      if (session === 'locked') await lock(app);
      else await unlock(app);
      for (const tab of ['giving', 'people', 'pledges', 'funds', 'reports', 'backup']) {
        await openPanel(app, tab);
        assert.deepEqual(await axe(app), [], `${tab}, ${session}`);
      }
    }
  });
});
