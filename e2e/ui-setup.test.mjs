// First launch: the set-up screen, its client-side checks, a failed and a
// successful set-up, and a double press that sends one call.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { freshDirs } from './harness.mjs';
import {
  PIN, calls, expectMessage, headerText, expectNoDialog, recordCalls, setUp, shot, sql,
  waitFor, waitIdle,
  withPage,
} from './ui-support.mjs';

test('first launch shows only the set-up screen; client checks make no call', async () => {
  await withPage(async (app) => {
    assert.equal(await app.title(), 'ShepherdFolio Desktop');
    await waitFor(app, '#setup-form');
    const screen = await app.execute(`return {
      heading: document.querySelector('.shell h1').textContent,
      intro: document.querySelector('.shell p.muted').textContent,
      captions: [...document.querySelectorAll('#setup-form label')].map((l) => l.firstChild.textContent),
      pin: (() => { const p = document.querySelector('#setup-form input[name=pin]');
                    return [p.type, p.required, p.minLength, p.autocomplete]; })(),
      button: document.getElementById('setup-submit').textContent,
      errorHidden: document.getElementById('setup-error').hidden,
      tabs: document.querySelectorAll('nav.tabs').length,
      panel: document.querySelectorAll('#panel').length };`);
    assert.deepEqual(screen, {
      heading: 'ShepherdFolio Desktop',
      intro: 'First launch — works offline. Set up your local church profile.',
      captions: ['Church name', 'Admin PIN (6+ chars)', 'Admin PIN again'],
      pin: ['password', true, 6, 'new-password'],
      button: 'Create local profile',
      errorHidden: true,
      tabs: 0,
      panel: 0,
    });
    await shot(app, 'setup-screen');

    // Blank name: the page's own message, no call.
    await recordCalls(app);
    await app.type('#setup-form input[name=name]', '    ');
    await app.type('#setup-form input[name=pin]', PIN);
    await app.click('#setup-submit');
    await app.waitUntil(`return !document.getElementById('setup-error').hidden;`);
    assert.equal(await app.text('#setup-error'), 'Enter a church name.');
    assert.equal(await app.attribute('#setup-error', 'role'), 'alert');

    // A five-character PIN that passes the browser's own checks.
    await app.type('#setup-form input[name=name]', 'Grace');
    await app.execute(`document.querySelector('#setup-form input[name=pin]').removeAttribute('minlength');`);
    await app.clear('#setup-form input[name=pin]');
    await app.type('#setup-form input[name=pin]', '12345');
    await app.click('#setup-submit');
    await app.waitUntil(`return document.getElementById('setup-error').textContent === 'Admin PIN must be at least 6 characters.';`);
    await expectNoDialog(app);
    // The PIN typed twice, differently.
    await app.clear('#setup-form input[name=pin]');
    await app.type('#setup-form input[name=pin]', PIN);
    await app.type('#setup-form input[name=again]', PIN + '9');
    await app.click('#setup-submit');
    await app.waitUntil(`return document.getElementById('setup-error').textContent === 'The two PINs differ; type the same PIN twice.';`);
    await expectNoDialog(app);
    assert.match(await app.text('#setup-warning'), /Without the PIN and without the recovery code, nobody can change this ledger again/);
    assert.deepEqual(await calls(app), []);
    assert.equal(sql(app, 'SELECT COUNT(*) AS n FROM church_profile')[0].n, 0);
  });
});

test('a failed set-up shows the message in the form and in a dialog', async () => {
  await withPage(async (app) => {
    await waitFor(app, '#setup-form');
    // The profile is made behind the page's back, so the form's set-up fails.
    await app.invoke('setup_church', { name: 'Elsewhere', adminPin: '999999' });
    await app.type('#setup-form input[name=name]', 'Grace');
    await app.type('#setup-form input[name=pin]', PIN);
    await app.type('#setup-form input[name=again]', PIN);
    await app.click('#setup-submit');
    const message = 'Church profile already configured. Quit and reopen the app, or use Unlock if you see the main screen.';
    await expectMessage(app, message);
    assert.equal(await app.text('#setup-error'), message);
    assert.equal(await app.property('#setup-submit', 'disabled'), false);
    assert.equal(await app.text('#setup-submit'), 'Create local profile');
    assert.deepEqual(sql(app, 'SELECT name FROM church_profile'), [{ name: 'Elsewhere' }]);
  });
});

test('set-up: a double press sends one call, then the main screen shows', async () => {
  await withPage(async (app) => {
    await waitFor(app, '#setup-form');
    await recordCalls(app);
    const name = '  <b>Grace</b> & "Chapel"  ';
    await app.type('#setup-form input[name=name]', name);
    await app.type('#setup-form input[name=pin]', PIN);
    await app.type('#setup-form input[name=again]', PIN);
    // Two presses in one go: the second finds the button disabled.
    const during = await app.execute(`const b = document.getElementById('setup-submit');
      b.click(); const caption = b.textContent; const disabled = b.disabled; b.click();
      document.getElementById('setup-form').requestSubmit();
      return [caption, disabled];`);
    assert.deepEqual(during, ['Creating profile…', true]);
    // The recovery code, shown once, before the main screen.
    await waitFor(app, '#recovery-done', { timeout: 20000 });
    assert.match(await app.text('#recovery-code'), /^[0-9A-Z]{5}(-[0-9A-Z]{5}){3}$/);
    await app.click('#recovery-done');
    await waitFor(app, '#lock-btn', { timeout: 20000 });
    const setups = await calls(app, 'setup_church');
    assert.deepEqual(setups, [{ cmd: 'setup_church', args: { name: '<b>Grace</b> & "Chapel"', adminPin: PIN } }]);
    // After the set-up the page refreshed: the bootstrap state only; then the Giving tab fetched its own data.
    await waitIdle(app);
    const cmds = (await calls(app)).map((c) => c.cmd);
    assert.deepEqual(cmds, ['setup_church', 'new_recovery_code', 'get_bootstrap_state', 'list_pledges_page', 'list_funds',
      'list_contributions_page', 'list_members_page', 'list_batch_drafts']);
    assert.deepEqual((await calls(app, 'list_contributions_page'))[0].args,
      { memberId: null, fundId: null, fromDate: null, toDate: null, status: null, before: null, limit: 100 });
    assert.deepEqual((await calls(app, 'list_members_page'))[0].args, { query: null, sort: null, after: null, limit: 1 });

    await waitFor(app, '#panel .card');
    const header = await headerText(app);
    assert.deepEqual(header, ['<b>Grace</b> & "Chapel"', 'Local SQLite · Unlocked', 'Database: ' + app.dbPath,
      'No backup off this disk yet: set one up in the Backup tab.']);
    assert.equal(await app.execute(`return document.querySelectorAll('header.top b').length;`), 0);
    const tabs = await app.execute(`return [...document.querySelectorAll('nav.tabs button')].map((b) => [b.dataset.tab, b.textContent, b.className]);`);
    assert.deepEqual(tabs, [
      ['giving', 'Giving', 'active'], ['people', 'People', ''], ['pledges', 'Pledges', ''], ['funds', 'Funds', ''],
      ['reports', 'Reports', ''], ['backup', 'Backup', ''],
    ]);
    assert.equal(await app.text('#lock-btn'), 'Lock');
    assert.deepEqual(sql(app, 'SELECT name FROM church_profile'), [{ name: '<b>Grace</b> & "Chapel"' }]);
    await waitIdle(app);
    assert.equal((await calls(app, 'setup_church')).length, 1);
    await shot(app, 'giving-unlocked-empty');
  });
});

test('after a restart the main screen shows, locked', async () => {
  const dirs = freshDirs();
  try {
    await withPage({ dataHome: dirs.dataHome }, (app) => setUp(app));
    await withPage({ dataHome: dirs.dataHome }, async (app) => {
      await waitFor(app, '#unlock-btn', { timeout: 20000 });
      assert.deepEqual((await headerText(app)).slice(0, 2), ['Grace Chapel', 'Local SQLite · Locked']);
      assert.equal(await app.execute(`return document.querySelectorAll('#setup-form').length;`), 0);
    });
  } finally {
    rmSync(dirs.dir, { recursive: true, force: true });
  }
});
