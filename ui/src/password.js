// A new password for a sealed backup: typed twice, its strength said as it is
// typed, and a password that the common-password list holds or that is under
// 10 characters used only once the user confirms it.
//
// The estimator (strength.js) is its own script, loaded on first use.

import { confirmDialog } from './dialogs.js';
import { formDialog } from './form_dialog.js';

export const MIN_PASSWORD = 8;  // the native rule (bytes there; characters here, at least as many)
export const STRONG_LENGTH = 10;

let loading = null;

// The estimator: strength(password) -> { score, common, words }.
export function loadStrength() {
  /* global STRENGTH_URL */
  const url = typeof STRENGTH_URL === 'string' ? STRENGTH_URL : './strength.js';
  loading ??= import(url).then((m) => m.strength);
  return loading;
}

export function strengthText(s) {
  return 'Strength: ' + s.words + (s.common ? ' (a common password)' : '') + '.';
}

// Why `password` needs a confirmation before use, or null.
export function weakness(password, s) {
  if (s.common) return 'This password is in a list of common passwords, which is the first thing an attacker tries.';
  if ([...password].length < STRONG_LENGTH) return `This password is shorter than ${STRONG_LENGTH} characters.`;
  return null;
}

// Resolves with the password, or null when cancelled.
export async function askNewPassword() {
  for (;;) {
    const values = await formDialog({
      id: 'new-password',
      title: 'Password for the sealed backup',
      intro: 'The backup can be opened only with this password; keep it safe. '
        + `Use ${STRONG_LENGTH} or more characters, best a few unrelated words.`,
      fields: [
        { name: 'password', label: 'Password', masked: true, autocomplete: 'new-password' },
        { name: 'again', label: 'Password again', masked: true, autocomplete: 'new-password' },
      ],
      submit: 'Use this password',
      describe: async ({ password }) => (password === '' ? '' : strengthText((await loadStrength())(password))),
      check: ({ password, again }) => {
        if ([...password].length < MIN_PASSWORD) return `Backup password must be at least ${MIN_PASSWORD} characters.`;
        if (password !== again) return 'The two passwords differ; type the same password twice.';
        return null;
      },
    });
    if (values === null) return null;
    const s = (await loadStrength())(values.password);
    const why = weakness(values.password, s);
    if (!why) return values.password;
    if (await confirmDialog(why + ' ' + strengthText(s) + ' Use it anyway?')) return values.password;
  }
}
