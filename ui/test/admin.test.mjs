// The administration's page rules: a new PIN typed twice, a backup password's
// strength and when it asks to be confirmed, the lock screen of a private
// ledger, and the Settings view as drawn for an open and a locked session.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { all, byAttr, byTag, installFakeDom } from './fake-dom.mjs';

let newPinProblem;
let weakness;
let strengthText;
let loadStrength;
let renderLockScreen;
let showsLockScreen;
let renderSettings;

before(async () => {
  installFakeDom();
  ({ newPinProblem } = await import('../src/recovery.js'));
  ({ weakness, strengthText, loadStrength } = await import('../src/password.js'));
  ({ renderLockScreen, showsLockScreen } = await import('../src/screens.js'));
  ({ renderSettings } = await import('../src/settings.js'));
});

test('a new PIN is 6 characters or more, typed the same twice', () => {
  const cases = [
    ['123456', '123456', null],
    ['12345', '12345', 'The PIN must be at least 6 characters.'],
    ['éàüéàü', 'éàüéàü', null],
    ['123456', '123457', 'The two new PINs differ; type the same PIN twice.'],
  ];
  for (const [pin, again, problem] of cases) assert.equal(newPinProblem(pin, again), problem, pin);
});

test('a backup password on the common list or under 10 characters is confirmed first', async () => {
  const strength = await loadStrength();
  const cases = [
    ['password', 'This password is in a list of common passwords, which is the first thing an attacker tries.'],
    ['P@ssw0rd', 'This password is in a list of common passwords, which is the first thing an attacker tries.'],
    ['9letters!', 'This password is shorter than 10 characters.'],
    ['correct horse battery staple', null],
    ['Tr0ub4dor&3x', null],
  ];
  for (const [password, why] of cases) assert.equal(weakness(password, strength(password)), why, password);
  assert.equal(strengthText(strength('password')), 'Strength: very weak (a common password).');
  assert.equal(strengthText(strength('correct horse battery staple')), 'Strength: very strong.');
});

test('a private ledger, while locked, shows its name and the way in, nothing else', () => {
  const boot = { church_configured: true, church_name: 'Grace <Chapel>', session_unlocked: false, private_while_locked: true };
  assert.equal(showsLockScreen(boot), true);
  assert.equal(showsLockScreen({ ...boot, session_unlocked: true }), false);
  assert.equal(showsLockScreen({ ...boot, private_while_locked: false }), false);
  const screen = renderLockScreen(boot);
  assert.deepEqual(all([screen], byTag('button')).map((b) => b.getAttribute('id')), ['unlock-btn', 'forgot-pin-btn']);
  assert.equal(all([screen], byTag('h1'))[0].textContent, 'Grace <Chapel>');
  assert.equal(all([screen], byAttr('id', 'panel')).length, 0);
  assert.equal(all([screen], byTag('table')).length, 0);
});

test('Settings: the name and lock settings need the open session, the PIN and the code do not', () => {
  const settings = { church_name: 'Grace', idle_lock_minutes: 15, private_while_locked: true, recovery_code_made: false };
  const disabled = (nodes) => all(nodes, byTag('input')).filter((i) => i.hasAttribute('disabled')).map((i) => i.getAttribute('name'));
  assert.deepEqual(disabled(renderSettings({ settings, writable: true })), []);
  assert.deepEqual(disabled(renderSettings({ settings, writable: false })), ['name', 'minutes', 'private']);
  const open = renderSettings({ settings, writable: true });
  assert.equal(all(open, byAttr('name', 'minutes'))[0].value, '15');
  assert.equal(all(open, byAttr('name', 'private'))[0].checked, true);
  assert.match(all(open, byAttr('id', 'recovery-state'))[0].textContent, /^No recovery code has been made/);
});
