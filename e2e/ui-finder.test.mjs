// The member finder on the Giving form, driven with the keyboard alone:
// matches by part of a name, an e-mail, a phone number and an accented name
// typed without accents; namesakes told apart; inactive members last and
// marked; arrows, Enter and Escape.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ENTER, ESCAPE, openPanel, setUp, sql, waitFor, waitIdle, withPage } from './ui-support.mjs';

const DOWN = '\uE015';
const UP = '\uE013';
const BOX = '#give-form input[data-finder=member]';

// The finder as the page shows it: the text, the chosen id, whether the
// list is open, the options' texts and the highlighted one, the status line.
const finderState = (app) => app.execute(`const box = document.querySelector(${JSON.stringify(BOX)});
  const root = box.closest('.finder');
  const list = document.getElementById(box.getAttribute('aria-controls'));
  const options = [...list.querySelectorAll('[role=option]')];
  return {
    text: box.value,
    title: box.title,
    chosen: root.querySelector('input[type=hidden]').value,
    expanded: box.getAttribute('aria-expanded'),
    open: !list.hidden,
    options: options.map((o) => o.title),
    highlighted: options.findIndex((o) => o.getAttribute('aria-selected') === 'true'),
    activeDescendant: box.getAttribute('aria-activedescendant'),
    status: root.querySelector('[aria-live]').textContent,
    focused: document.activeElement === box,
  };`);

// Clears the box and types `text`, then waits for the page to be idle (the
// search answered and drawn).
async function search(app, text) {
  await app.execute(`const box = document.querySelector(${JSON.stringify(BOX)}); box.value = '';`);
  await app.type(BOX, text);
  await waitIdle(app);
  return finderState(app);
}

test('the finder finds members by name, e-mail, phone and accent-free text, keyboard only', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const family = await app.invoke('create_household', { name: 'Álvarez family' });
    const member = (firstName, lastName, extra = {}) => app.invoke('create_member',
      { firstName, lastName, householdId: null, email: null, phone: null, ...extra });
    const jose1 = await member('José', 'Álvarez', { householdId: family.id, email: 'jose@example.org' });
    const jose2 = await member('José', 'Álvarez', { email: 'pepe@example.net' });
    await member('Zoë', 'Smith', { phone: '(555) 010-0199' });
    const able = await member('Ann', 'Able');
    await member('Ann', 'Zed');
    await app.invoke('update_member', { id: able.id, firstName: 'Ann', lastName: 'Able', householdId: null,
      email: null, phone: null, active: false });
    await openPanel(app, 'people');
    await openPanel(app, 'giving');
    await waitFor(app, BOX);

    // An accented name typed without accents finds both namesakes, told apart.
    let s = await search(app, 'jose');
    assert.equal(s.open, true);
    assert.equal(s.expanded, 'true');
    // Namesakes keep one order (by id), whichever it is.
    const namesakes = s.options;
    assert.deepEqual([...namesakes].sort(),
      ['Álvarez, José — pepe@example.net', 'Álvarez, José — Álvarez family · jose@example.org']);
    assert.equal(s.highlighted, 0);
    assert.match(s.activeDescendant, /-option-0$/);
    assert.equal(s.status, '2 members found.');

    // Down moves to the namesake, Up wraps to the last and back; Enter chooses
    // without submitting the form.
    await app.type(BOX, DOWN);
    assert.equal((await finderState(app)).highlighted, 1);
    await app.type(BOX, DOWN);
    assert.equal((await finderState(app)).highlighted, 0);
    await app.type(BOX, UP);
    assert.equal((await finderState(app)).highlighted, 1);
    await app.type(BOX, ENTER);
    await waitIdle(app);
    s = await finderState(app);
    const second = namesakes[1].includes('pepe') ? jose2 : jose1;
    assert.equal(s.chosen, second.id);
    assert.equal(s.title, namesakes[1]);
    assert.equal(s.text, 'Álvarez, José');
    assert.equal(s.open, false);
    assert.equal(s.expanded, 'false');
    assert.equal(s.focused, true);
    assert.deepEqual(sql(app, 'SELECT COUNT(*) AS n FROM contributions'), [{ n: 0 }],
      'Enter in the list records nothing');

    // Editing the text after a choice takes the choice back.
    await app.type(BOX, 'x');
    await waitIdle(app);
    assert.equal((await finderState(app)).chosen, '');

    // An e-mail, and a phone number typed as digits.
    s = await search(app, 'JOSE@EXAMPLE');
    assert.deepEqual(s.options, ['Álvarez, José — Álvarez family · jose@example.org']);
    s = await search(app, '5550100199');
    assert.deepEqual(s.options, ['Smith, Zoë — (555) 010-0199']);
    s = await search(app, 'zoe');
    assert.deepEqual(s.options, ['Smith, Zoë — (555) 010-0199']);

    // Inactive members come last, marked.
    s = await search(app, 'ann');
    assert.deepEqual(s.options, ['Zed, Ann', 'Able, Ann (inactive)']);

    // Escape closes the list and keeps the text; a second Escape clears it.
    await app.type(BOX, ESCAPE);
    s = await finderState(app);
    assert.equal(s.open, false);
    assert.equal(s.text, 'ann');
    await app.type(BOX, ESCAPE);
    s = await finderState(app);
    assert.equal(s.text, '');
    assert.equal(s.chosen, '');

    // No match says so.
    s = await search(app, 'qqqq');
    assert.equal(s.open, false);
    assert.equal(s.status, 'No member matches.');

    // Enter on a fresh search chooses the first match.
    s = await search(app, 'pepe');
    await app.type(BOX, ENTER);
    await waitIdle(app);
    assert.equal((await finderState(app)).chosen, jose2.id);
  });
});
