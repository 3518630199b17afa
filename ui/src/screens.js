// The two screens: the set-up screen shown until a church profile exists,
// and the main screen with the header, the Lock/Unlock button and the tab bar.

import * as api from './api.js';
import { oneAtATime, openTab, refreshAfterAction, sessionChanged, state, TABS } from './app.js';
import { promptDialog, showMessage } from './dialogs.js';
import { h, field, replaceContent } from './dom.js';
import { errorText } from './format.js';
import { autoBackupLine } from './auto_backup.js';

const SETUP_CAPTION = 'Create local profile';

export function drawSetup(container) {
  const nameInput = h('input', { name: 'name', type: 'text', required: true, autocomplete: 'organization' });
  const pinInput = h('input', { name: 'pin', type: 'password', required: true, minlength: '6', autocomplete: 'new-password' });
  const error = h('p', { id: 'setup-error', class: 'banner warn', role: 'alert', hidden: true });
  const submit = h('button', { id: 'setup-submit', type: 'submit' }, SETUP_CAPTION);
  const form = h('form', { id: 'setup-form', class: 'card' },
    field('Church name', nameInput),
    field('Admin PIN (6+ chars)', pinInput),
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
    submit.disabled = true;
    submit.textContent = 'Creating profile…';
    try {
      await api.setupChurch(name, pin);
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

// The header: the church, the session state and the Lock or Unlock button.
export function renderHeader(bootstrap) {
  const unlocked = bootstrap.session_unlocked === true;
  return h('header', { class: 'top' },
    h('div', { class: 'identity' },
      h('h1', null, bootstrap.church_name ?? ''),
      h('p', { class: 'muted' }, 'Local SQLite · ' + (unlocked ? 'Unlocked' : 'Locked')),
      h('p', { class: 'muted', style: 'font-size: 0.75rem' }, 'Database: ' + (bootstrap.db_path ?? '')),
      autoBackupLine()),
    h('div', { class: 'actions' }, unlocked
      ? h('button', { id: 'lock-btn', type: 'button' }, 'Lock')
      : h('button', { id: 'unlock-btn', type: 'button' }, 'Unlock')));
}

function bindSessionButton(header) {
  const button = header.querySelector('#lock-btn, #unlock-btn');
  button.addEventListener('click', oneAtATime(button, button.id === 'lock-btn' ? lock : unlock));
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

// Draws the main screen; returns the opening of `tab`.
export function drawMain(container, tab, loading = null) {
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

async function changeSession(command) {
  try {
    await command();
    await sessionChanged(redrawHeader);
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
