// The member finder's pure parts: the text that tells namesakes apart, and
// the highlighted match after each key.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeDom } from './fake-dom.mjs';

installFakeDom();
const { matchDetails, matchText, movedIndex } = await import('../src/finder.js');

const member = (extra) => ({ id: 'm1', first_name: 'José', last_name: 'Álvarez', household_id: null,
  household_name: null, email: null, phone: null, active: true, ...extra });

test('namesakes are told apart by household and e-mail, else phone', () => {
  const cases = [
    [member({}), ''],
    [member({ household_name: 'Álvarez family' }), 'Álvarez family'],
    [member({ household_name: 'Álvarez family', email: 'jose@example.org' }), 'Álvarez family · jose@example.org'],
    [member({ phone: '555-0100' }), '555-0100'],
    [member({ email: 'jose@example.org', phone: '555-0100' }), 'jose@example.org'],
  ];
  for (const [match, details] of cases) assert.equal(matchDetails(match), details);
});

test('the whole text names the member, the details and an inactive mark', () => {
  assert.equal(matchText(member({})), 'Álvarez, José');
  assert.equal(matchText(member({ email: 'j@x.org', active: false })), 'Álvarez, José — j@x.org (inactive)');
});

test('arrows wrap around the matches; no matches highlight nothing', () => {
  const cases = [
    [-1, 3, 'ArrowDown', 0],
    [0, 3, 'ArrowDown', 1],
    [2, 3, 'ArrowDown', 0],
    [-1, 3, 'ArrowUp', 2],
    [0, 3, 'ArrowUp', 2],
    [2, 3, 'ArrowUp', 1],
    [1, 3, 'Home', 0],
    [1, 3, 'End', 2],
    [1, 3, 'x', 1],
    [-1, 0, 'ArrowDown', -1],
    [5, 0, 'ArrowUp', -1],
  ];
  for (const [index, count, key, expected] of cases) {
    assert.equal(movedIndex(index, count, key), expected, `${key} from ${index} of ${count}`);
  }
});
