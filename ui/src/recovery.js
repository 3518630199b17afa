// The recovery code: shown once when it is made (at set-up, from Settings,
// after a reset), printable, and the reset of a forgotten PIN with it.
//
// The code's dialog has id "recovery" (the code in "recovery-code", the
// buttons "recovery-print" and "recovery-done"); printing it prints that
// sheet alone (data-print="recovery").

import * as api from './api.js';
import { inTurn } from './dialogs.js';
import { h } from './dom.js';
import { errorText } from './format.js';
import { formDialog } from './form_dialog.js';
import { printPage } from './report_output.js';

export const RECOVERY_WARNING =
  'Keep the PIN and this recovery code somewhere safe, apart from the computer. With the code a forgotten PIN can '
  + 'be replaced; without the PIN and without the code, nobody can change this ledger again, not even with the '
  + 'makers\' help. The code is shown only now.';

// Shows `code` until the user says it is kept; resolves then. `heading` says
// why it is shown.
export function showRecoveryCode(code, churchName, heading) {
  return inTurn(() => new Promise((resolve) => {
    const previous = document.activeElement;
    const app = document.getElementById('app');
    const print = h('button', { type: 'button', id: 'recovery-print' }, 'Print');
    const done = h('button', { type: 'button', id: 'recovery-done', class: 'primary' }, 'I have kept it');
    const root = h('div', { id: 'recovery', class: 'dialog-backdrop' },
      h('div', { class: 'dialog recovery-sheet', role: 'alertdialog', 'aria-modal': 'true',
        'aria-labelledby': 'recovery-title', 'aria-describedby': 'recovery-warning' },
      h('p', { id: 'recovery-title', class: 'dialog-title' }, heading),
      h('p', { class: 'recovery-church' }, 'ShepherdFolio Desktop recovery code for ' + churchName),
      h('p', { id: 'recovery-code', class: 'recovery-code' }, code),
      h('p', { id: 'recovery-warning' }, RECOVERY_WARNING),
      h('div', { class: 'dialog-buttons' }, print, done)));
    const close = () => {
      root.remove();
      if (app) app.inert = false;
      if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
      resolve();
    };
    print.addEventListener('click', async () => {
      print.disabled = true;
      try {
        await printPage('recovery');
      } catch {
        // The sheet stays on screen to be copied by hand.
      } finally {
        print.disabled = false;
      }
    });
    done.addEventListener('click', close);
    root.addEventListener('keydown', (event) => {
      if (event.key === 'Tab') {
        event.preventDefault();
        (document.activeElement === done ? print : done).focus();
      }
    });
    if (app) app.inert = true;
    document.body.appendChild(root);
    done.focus();
  }));
}

// The rule of a new PIN typed twice, or null when it holds.
export function newPinProblem(pin, again) {
  if ([...pin].length < 6) return 'The PIN must be at least 6 characters.';
  if (pin !== again) return 'The two new PINs differ; type the same PIN twice.';
  return null;
}

// A forgotten PIN replaced with the recovery code. Resolves true once the
// PIN is replaced (the session is then open), false when cancelled.
export async function resetForgottenPin(churchName) {
  let renewed = null;
  const values = await formDialog({
    id: 'reset-pin',
    title: 'Replace a forgotten PIN',
    intro: 'Type the recovery code made for this ledger and a new PIN. The code is then replaced by a new one.',
    fields: [
      { name: 'code', label: 'Recovery code' },
      { name: 'pin', label: 'New PIN (6+ characters)', masked: true, autocomplete: 'new-password' },
      { name: 'again', label: 'New PIN again', masked: true, autocomplete: 'new-password' },
    ],
    submit: 'Replace the PIN',
    check: async ({ code, pin, again }) => {
      if (code.trim() === '') return 'Type the recovery code.';
      const problem = newPinProblem(pin, again);
      if (problem) return problem;
      try {
        renewed = (await api.resetPinWithRecoveryCode(code, pin)).recovery_code;
        return null;
      } catch (error) {
        return errorText(error);
      }
    },
  });
  if (values === null) return false;
  await showRecoveryCode(renewed, churchName,
    'The PIN is replaced. This is the new recovery code: the one you typed no longer works.');
  return true;
}
