// The Settings view, reached from the header: the church's name, the
// administrator PIN (changed with the current one), the recovery code (a new
// one made with the PIN), and locking when away (after how many idle minutes,
// and whether the ledger shows only the unlock screen while locked).
//
// The name and the lock settings change the ledger and need the open
// session; the PIN and the recovery code ask for the PIN itself.

import * as api from './api.js';
import { act, state } from './app.js';
import { promptDialog, showMessage } from './dialogs.js';
import { h, card, field } from './dom.js';
import { errorText } from './format.js';
import { newPinProblem, RECOVERY_WARNING, showRecoveryCode } from './recovery.js';

async function load() {
  return { settings: await api.getSettings() };
}

// data: settings ({ church_name, idle_lock_minutes, private_while_locked,
// recovery_code_made }), writable.
export function renderSettings({ settings, writable }) {
  const locked = writable ? null : h('p', { class: 'banner warn' },
    'Locked — unlock with your admin PIN before changing the church\'s name or the lock settings.');
  return [
    locked,
    card('Church',
      h('form', { id: 'church-form', novalidate: true },
        field('Church name', h('input', { name: 'name', type: 'text', autocomplete: 'organization', value: settings.church_name,
          disabled: !writable })),
        h('button', { type: 'submit', disabled: !writable }, 'Save name'))),
    card('Administrator PIN',
      h('p', { class: 'muted' }, 'Changing the PIN needs the current one. A forgotten PIN is replaced with the recovery code '
        + '(Forgot the PIN? beside Unlock).'),
      h('form', { id: 'pin-form', novalidate: true },
        field('Current PIN', h('input', { name: 'current', type: 'password', autocomplete: 'current-password' })),
        field('New PIN (6+ characters)', h('input', { name: 'pin', type: 'password', autocomplete: 'new-password' })),
        field('New PIN again', h('input', { name: 'again', type: 'password', autocomplete: 'new-password' })),
        h('button', { type: 'submit' }, 'Change PIN'))),
    card('Recovery code',
      h('p', { id: 'recovery-state' }, settings.recovery_code_made
        ? 'A recovery code was made for this ledger. A new one replaces it; the old one then no longer works.'
        : 'No recovery code has been made for this ledger: without the PIN, nobody could change it again.'),
      h('p', { class: 'muted' }, RECOVERY_WARNING),
      h('button', { type: 'button', id: 'make-recovery-code' }, 'Make a new recovery code')),
    card('Lock when away',
      h('form', { id: 'lock-form', novalidate: true },
        field('Lock after this many minutes without use (0: never)', h('input', {
          name: 'minutes', type: 'number', min: '0', max: '1440', step: '1', value: settings.idle_lock_minutes,
          disabled: !writable })),
        h('label', { class: 'check' }, h('input', { type: 'checkbox', name: 'private', checked: settings.private_while_locked,
          disabled: !writable }), 'Keep giving private while locked: show only the unlock screen'),
        h('p', { class: 'muted' }, 'The session also locks at once when the screen locks or the computer goes to sleep.'),
        h('button', { type: 'submit', disabled: !writable }, 'Save lock settings'))),
  ];
}

async function saveName(form) {
  const name = form.elements.name.value.trim();
  if (name === '') {
    await showMessage('Enter a church name.');
    return;
  }
  await act(() => api.renameChurch(name), 'settings');
}

async function changePin(form) {
  const { current, pin, again } = form.elements;
  const problem = newPinProblem(pin.value, again.value);
  if (current.value === '') {
    await showMessage('Type the current PIN.');
    return;
  }
  if (problem) {
    await showMessage(problem);
    return;
  }
  try {
    await api.changePin(current.value, pin.value);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  for (const input of [current, pin, again]) input.value = '';
  await showMessage('The PIN is changed. Use the new one from now on.');
}

async function makeCode() {
  const pin = await promptDialog('Admin PIN', { masked: true });
  if (pin === null) return;
  let code;
  try {
    code = (await api.newRecoveryCode(pin)).recovery_code;
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  await showRecoveryCode(code, state.bootstrap?.church_name ?? '', 'The new recovery code. The one before no longer works.');
  await act(async () => {}, 'settings');
}

async function saveLock(form) {
  const text = form.elements.minutes.value.trim();
  const minutes = Number(text);
  if (text === '' || !Number.isInteger(minutes) || minutes < 0 || minutes > 1440) {
    await showMessage('Lock after must be from 0 (never) to 1440 minutes.');
    return;
  }
  await act(() => api.setSecuritySettings(minutes, form.elements.private.checked), 'settings');
}

export const settingsPanel = {
  load,
  render: renderSettings,
  events: {
    submit: [
      ['#church-form', (form) => saveName(form)],
      ['#pin-form', (form) => changePin(form)],
      ['#lock-form', (form) => saveLock(form)],
    ],
    click: [['#make-recovery-code', () => makeCode()]],
  },
};
