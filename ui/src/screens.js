// The screens: the set-up screen shown until a church profile exists, the
// main screen with the header (the Lock/Unlock button, Settings, Forgot the
// PIN?) and the tab bar, and the lock screen that takes the main screen's
// place while a ledger kept private is locked (no names, amounts or reports).
//
// The native side tells the page when the session ends by itself (idle, the
// screen locked, sleep, the eight hours) with the event "sf-session-ended" on
// the window; the page then shows the lock at once. Input (keys, pointer,
// wheel) is reported to it now and then (note_activity), which holds the
// idle lock off.

import * as api from './api.js';
import { oneAtATime, openTab, refreshAfterAction, sessionChanged, state, TABS } from './app.js';
import { promptDialog, showMessage } from './dialogs.js';
import { h, field, replaceContent } from './dom.js';
import { errorText } from './format.js';
import { tracked } from './idle.js';
import { newPinProblem, RECOVERY_WARNING, resetForgottenPin, showRecoveryCode } from './recovery.js';
import { autoBackupLine } from './auto_backup.js';

const SETUP_CAPTION = 'Create local profile';

export function drawSetup(container) {
  const nameInput = h('input', { name: 'name', type: 'text', required: true, autocomplete: 'organization' });
  const pinInput = h('input', { name: 'pin', type: 'password', required: true, minlength: '6', autocomplete: 'new-password' });
  const againInput = h('input', { name: 'again', type: 'password', autocomplete: 'new-password' });
  const error = h('p', { id: 'setup-error', class: 'banner warn', role: 'alert', hidden: true });
  const submit = h('button', { id: 'setup-submit', type: 'submit' }, SETUP_CAPTION);
  const form = h('form', { id: 'setup-form', class: 'card' },
    field('Church name', nameInput),
    field('Admin PIN (6+ chars)', pinInput),
    field('Admin PIN again', againInput),
    h('p', { id: 'setup-warning', class: 'muted' }, 'The PIN protects every change to the ledger. Next, a recovery code '
      + 'is shown once to print or copy. Without the PIN and without the recovery code, nobody can change this ledger '
      + 'again, not even with the makers\' help.'),
    error,
    submit);

  const showError = (text) => {
    error.textContent = text;
    error.hidden = false;
  };

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (submit.disabled) return; // a set-up call is pending
    const name = nameInput.value.trim();
    const pin = pinInput.value;
    error.hidden = true;
    error.textContent = '';
    if (name === '') {
      showError('Enter a church name.');
      return;
    }
    if ([...pin].length < 6) {
      showError('Admin PIN must be at least 6 characters.');
      return;
    }
    if (pin !== againInput.value) {
      showError('The two PINs differ; type the same PIN twice.');
      return;
    }
    submit.disabled = true;
    submit.textContent = 'Creating profile…';
    try {
      await api.setupChurch(name, pin);
      // The recovery code, shown once; the profile stands even if this fails
      // (a code can be made later in Settings).
      try {
        const { recovery_code: code } = await api.newRecoveryCode(pin);
        await showRecoveryCode(code, name, 'Your recovery code');
      } catch (failure) {
        await showMessage('The recovery code could not be made (' + errorText(failure)
          + '). Make one in Settings before you rely on the ledger.');
      }
      await refreshAfterAction('giving');
    } catch (failure) {
      const text = errorText(failure);
      showError(text);
      showMessage(text);
    } finally {
      submit.disabled = false;
      submit.textContent = SETUP_CAPTION;
    }
  });

  replaceContent(container, h('main', { class: 'shell' },
    h('h1', null, 'ShepherdFolio Desktop'),
    h('p', { class: 'muted' }, 'First launch — works offline. Set up your local church profile.'),
    form));
}

// The main screen's nodes, from the bootstrap state and the opened tab. The
// tab bar is a tab list: the opened tab is selected and is the one tab
// stop of the bar; the panel is its tab panel, inside the main landmark.
export function renderMain(bootstrap, tab) {
  return h('div', { class: 'shell' },
    renderHeader(bootstrap),
    h('nav', { class: 'tabs', role: 'tablist', 'aria-label': 'Sections' }, TABS.map(([key, caption]) =>
      h('button', {
        type: 'button',
        role: 'tab',
        id: 'tab-' + key,
        'data-tab': key,
        'aria-controls': 'panel',
        'aria-selected': key === tab ? 'true' : 'false',
        tabindex: key === tab ? '0' : '-1',
        class: key === tab ? 'active' : null,
      }, caption))),
    h('main', null,
      h('div', { id: 'panel', role: 'tabpanel', 'aria-labelledby': 'tab-' + tab })));
}

// The header: the church, the session state, the Lock or Unlock button (with
// "Forgot the PIN?" while locked) and Settings.
export function renderHeader(bootstrap) {
  const unlocked = bootstrap.session_unlocked === true;
  return h('header', { class: 'top' },
    h('div', { class: 'identity' },
      h('h1', null, bootstrap.church_name ?? ''),
      h('p', { class: 'muted' }, 'Local SQLite · ' + (unlocked ? 'Unlocked' : 'Locked')),
      h('p', { class: 'muted', style: 'font-size: 0.75rem' }, 'Database: ' + (bootstrap.db_path ?? '')),
      autoBackupLine()),
    h('div', { class: 'actions' },
      h('button', { id: 'settings-btn', type: 'button' }, 'Settings'), ' ',
      unlocked ? null : h('button', { id: 'forgot-pin-btn', type: 'button' }, 'Forgot the PIN?'), unlocked ? null : ' ',
      unlocked
        ? h('button', { id: 'lock-btn', type: 'button' }, 'Lock')
        : h('button', { id: 'unlock-btn', type: 'button' }, 'Unlock')));
}

function bindSessionButton(header) {
  const button = header.querySelector('#lock-btn, #unlock-btn');
  button.addEventListener('click', oneAtATime(button, button.id === 'lock-btn' ? lock : unlock));
  const forgot = header.querySelector('#forgot-pin-btn');
  forgot?.addEventListener('click', oneAtATime(forgot, forgotPin));
  const settings = header.querySelector('#settings-btn');
  settings?.addEventListener('click', oneAtATime(settings, openSettings));
}

// Settings is not a tab: no tab is marked while it is open.
function openSettings() {
  for (const other of document.querySelectorAll('nav.tabs button[data-tab]')) {
    other.classList.remove('active');
    other.setAttribute('aria-selected', 'false');
  }
  document.getElementById('panel')?.setAttribute('aria-labelledby', 'settings-btn');
  return openTab('settings');
}

// Whether the page shows the lock screen instead of the main screen.
export function showsLockScreen(bootstrap) {
  return bootstrap?.private_while_locked === true && bootstrap.session_unlocked !== true;
}

// The lock screen of a ledger kept private while locked: the church's name
// and the way in, nothing else.
export function renderLockScreen(bootstrap) {
  return h('main', { class: 'shell lock-screen', id: 'lock-screen' },
    h('h1', null, bootstrap.church_name ?? ''),
    h('p', null, 'This ledger is locked and kept private: unlock it with the administrator PIN to see it.'),
    h('div', { class: 'actions' },
      h('button', { id: 'unlock-btn', type: 'button', class: 'primary' }, 'Unlock'), ' ',
      h('button', { id: 'forgot-pin-btn', type: 'button' }, 'Forgot the PIN?')));
}

// Marks `button` as the opened tab and opens it.
function selectTab(nav, button) {
  for (const other of nav.querySelectorAll('button[data-tab]')) {
    other.classList.remove('active');
    other.setAttribute('aria-selected', 'false');
    other.setAttribute('tabindex', '-1');
  }
  button.classList.add('active');
  button.setAttribute('aria-selected', 'true');
  button.setAttribute('tabindex', '0');
  document.getElementById('panel')?.setAttribute('aria-labelledby', button.id);
  return openTab(button.dataset.tab);
}

// Draws the main screen (or the lock screen of a private ledger); returns
// the opening of `tab`.
export function drawMain(container, tab, loading = null) {
  if (showsLockScreen(state.bootstrap)) {
    loading?.catch(() => {});
    const screen = renderLockScreen(state.bootstrap);
    replaceContent(container, screen);
    const unlockButton = screen.querySelector('#unlock-btn');
    unlockButton.addEventListener('click', oneAtATime(unlockButton, unlock));
    const forgot = screen.querySelector('#forgot-pin-btn');
    forgot.addEventListener('click', oneAtATime(forgot, forgotPin));
    unlockButton.focus();
    return Promise.resolve();
  }
  const screen = renderMain(state.bootstrap, tab);
  replaceContent(container, screen);

  bindSessionButton(screen.querySelector('header.top'));

  const nav = screen.querySelector('nav.tabs');
  nav.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('button[data-tab]') : null;
    if (!button) return;
    selectTab(nav, button);
  });
  // Arrow keys, Home and End move between the tabs and open the tab reached.
  nav.addEventListener('keydown', (event) => {
    const tabs = [...nav.querySelectorAll('button[data-tab]')];
    const at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    const next = tabs[(to + tabs.length) % tabs.length];
    next.focus();
    selectTab(nav, next);
  });

  return openTab(tab, loading);
}

// After an unlock or a lock the header is drawn again in place and the
// opened panel follows the new state; no list is fetched again. The focus
// goes to the header's button that took the place of the one pressed.
function redrawHeader() {
  const old = document.querySelector('header.top');
  if (!old) return;
  const header = renderHeader(state.bootstrap);
  old.replaceWith(header);
  bindSessionButton(header);
  header.querySelector('#lock-btn, #unlock-btn')?.focus();
}

// The page after the session changed: the header and the opened panel in
// place, or the whole page drawn again when the lock screen comes or goes.
function followSession(wasLockScreen) {
  return sessionChanged(redrawHeader).then(() => {
    if (showsLockScreen(state.bootstrap) !== wasLockScreen) return refreshAfterAction('giving');
    return true;
  });
}

async function changeSession(command) {
  const wasLockScreen = showsLockScreen(state.bootstrap);
  try {
    await command();
    await followSession(wasLockScreen);
  } catch (error) {
    await showMessage(errorText(error));
  }
}

async function unlock() {
  const pin = await promptDialog('Admin PIN', { masked: true });
  if (pin === null) return;
  await changeSession(() => api.unlockSession(pin));
}

async function lock() {
  await changeSession(() => api.lockSession());
}

async function forgotPin() {
  const wasLockScreen = showsLockScreen(state.bootstrap);
  if (!(await resetForgottenPin(state.bootstrap?.church_name ?? ''))) return;
  try {
    await followSession(wasLockScreen);
  } catch (error) {
    await showMessage(errorText(error));
  }
}

// The native side ended the session by itself: show it at once.
function sessionEnded() {
  if (!state.bootstrap || state.bootstrap.church_configured !== true) return;
  tracked(() => followSession(showsLockScreen(state.bootstrap)).catch(() => {}));
}

// Input is reported at most once in this many milliseconds.
const ACTIVITY_EVERY_MS = 20000;
let lastReported = 0;

function reportActivity() {
  const now = Date.now();
  if (now - lastReported < ACTIVITY_EVERY_MS) return;
  lastReported = now;
  if (state.bootstrap?.session_unlocked !== true) return;
  api.noteActivity().catch(() => {});
}

// Once, at start: the native side's "session ended" and the input reports.
export function watchSession() {
  window.addEventListener('sf-session-ended', sessionEnded);
  for (const type of ['keydown', 'pointerdown', 'wheel']) {
    document.addEventListener(type, reportActivity, { capture: true, passive: true });
  }
}
