// Modal dialogs drawn in the page: a message, an OK/Cancel confirmation and a
// text entry (masked for PINs and passwords). Each returns a promise. Only one
// dialog shows at a time; further requests wait their turn. While a dialog
// shows, the rest of the page is inert; Enter means OK, Escape means Cancel,
// Tab stays inside the dialog, and focus goes back where it was on close.
//
// The dialog root has id "dialog"; its text "dialog-text", its entry
// "dialog-input", and its buttons "dialog-ok" and "dialog-cancel".

import { h } from './dom.js';

let queue = Promise.resolve();

function enqueue(open) {
  const result = queue.then(open);
  queue = result.catch(() => {});
  return result;
}

// kind: 'message' | 'confirm' | 'prompt' | 'choice' (`choices`: [{ key, label,
// disabled }], each a button with id "dialog-KEY" answering its key; Cancel
// answers null). `body`: nodes shown under the text (their text boxes take
// part in Tab). `primary`: the key of the choice drawn as the main one (the
// first by default); `focus`: the key of the choice that has the focus at
// first (Cancel by default).
function open({ kind, text, masked = false, value = '', choices = [], body = null, primary = null, focus = null }) {
  return new Promise((resolve) => {
    const previous = document.activeElement;
    const app = document.getElementById('app');
    const input = kind === 'prompt'
      ? h('input', {
          id: 'dialog-input',
          type: masked ? 'password' : 'text',
          autocomplete: 'off',
          spellcheck: 'false',
          'aria-labelledby': 'dialog-text',
          value,
        })
      : null;
    const ok = kind === 'choice' ? null : h('button', { type: 'button', id: 'dialog-ok', class: 'primary' }, 'OK');
    const main = primary ?? choices[0]?.key;
    const picks = choices.map((c) => h('button', {
      type: 'button', id: 'dialog-' + c.key, class: c.key === main ? 'primary' : null, 'data-choice': c.key,
      disabled: c.disabled === true,
    }, c.label));
    const cancel = kind === 'message' ? null : h('button', { type: 'button', id: 'dialog-cancel' }, 'Cancel');
    const box = h('div', {
      class: 'dialog',
      role: kind === 'message' ? 'alertdialog' : 'dialog',
      'aria-modal': 'true',
      'aria-labelledby': 'dialog-text',
      'data-kind': kind,
    },
    h('p', { id: 'dialog-text' }, text),
    body,
    input,
    h('div', { class: 'dialog-buttons' }, cancel, ...picks, ok));
    const root = h('div', { id: 'dialog', class: 'dialog-backdrop' }, box);

    let done = false;
    function close(answer) {
      if (done) return;
      done = true;
      root.remove();
      if (app) app.inert = false;
      if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
      resolve(answer);
    }
    const accept = () => {
      if (kind === 'message') close(undefined);
      else if (kind === 'confirm') close(true);
      else close(input.value === '' ? null : input.value);
    };
    const refuse = () => close(kind === 'message' ? undefined : kind === 'confirm' ? false : null);

    if (ok) ok.addEventListener('click', accept);
    for (const pick of picks) pick.addEventListener('click', () => close(pick.dataset.choice));
    if (cancel) cancel.addEventListener('click', refuse);
    root.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        refuse();
      } else if (event.key === 'Enter' && !event.isComposing) {
        // A focused Cancel button answers Cancel; anything else answers OK.
        event.preventDefault();
        if (event.target === cancel) refuse();
        else if (kind === 'choice') {
          if (picks.includes(event.target)) close(event.target.dataset.choice);
        } else accept();
      } else if (event.key === 'Tab') {
        const fields = body ? [...box.querySelectorAll('input, select, textarea')] : [];
        const stops = [input, ...fields, cancel, ...picks, ok].filter((el) => el && !el.disabled);
        const at = stops.indexOf(document.activeElement);
        const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
        event.preventDefault();
        stops[next].focus();
      }
    });

    if (app) app.inert = true;
    document.body.appendChild(root);
    const first = picks.find((p) => p.dataset.choice === focus && !p.disabled);
    if (input) {
      input.focus();
      input.select();
    } else {
      (first || ok || cancel).focus();
    }
  });
}

// Opens a dialog of another module (`open` returns the promise of its answer)
// in its turn, after those showing or waiting.
export function inTurn(open) {
  return enqueue(open);
}

// Shows a message; resolves when it is closed.
export function showMessage(text) {
  return enqueue(() => open({ kind: 'message', text }));
}

// Resolves true for OK, false for Cancel.
export function confirmDialog(text) {
  return enqueue(() => open({ kind: 'confirm', text }));
}

// Resolves with the entry, or null for Cancel or an empty entry.
export function promptDialog(text, { masked = false, value = '' } = {}) {
  return enqueue(() => open({ kind: 'prompt', text, masked, value }));
}

// Resolves with the key of the chosen button, or null for Cancel. The first
// choice is drawn as the main one; Cancel has the focus, so Enter alone
// chooses nothing. `body`, `primary` and `focus` as for open() above: a
// choice given the focus is what Enter alone chooses.
export function choiceDialog(text, choices, { body = null, primary = null, focus = null } = {}) {
  return enqueue(() => open({ kind: 'choice', text, choices, body, primary, focus }));
}
