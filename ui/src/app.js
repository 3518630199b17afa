// Page state and the refresh cycle. The state is what the last refresh
// fetched: the bootstrap state, the member list and the 100 newest
// contributions. A refresh draws the set-up screen or the main screen with one
// tab opened; opening a tab draws its panel anew from its own data.
//
// Only the latest opening of a tab writes the panel: each opening takes a new
// generation number, and a panel's drawing stops at its next step once a
// newer opening has started. Likewise only the latest refresh draws the page.

import * as api from './api.js';
import { showMessage } from './dialogs.js';
import { errorText } from './format.js';

export const state = {
  bootstrap: null,
  members: [],
  contributions: [],
};

export const TABS = [
  ['giving', 'Giving'],
  ['people', 'People'],
  ['pledges', 'Pledges'],
  ['reports', 'Reports'],
  ['backup', 'Backup'],
];

const panels = new Map();
const screens = {};
let openGeneration = 0;
let refreshGeneration = 0;

// draw(panelElement, ctx) draws one tab; ctx.current() tells whether this
// opening is still the latest.
export function registerPanel(key, draw) {
  panels.set(key, draw);
}

// name: 'setup' (draw(container)) or 'main' (draw(container, tab)).
export function registerScreen(name, draw) {
  screens[name] = draw;
}

export function writable() {
  return state.bootstrap?.session_unlocked === true;
}

function appContainer() {
  const app = document.getElementById('app');
  if (!app) throw new Error('Missing #app');
  return app;
}

const asList = (value) => (Array.isArray(value) ? value : []);

// Fetches the state and draws the page. Rejects when the bootstrap state
// cannot be fetched; list failures go to the console and leave empty lists.
export async function refresh(tab = 'giving') {
  const generation = ++refreshGeneration;
  const bootstrap = await api.getBootstrapState();
  if (bootstrap === null || typeof bootstrap !== 'object') {
    throw new Error('The desktop backend returned no bootstrap state.');
  }
  let members = [];
  let contributions = [];
  if (bootstrap.church_configured === true) {
    try {
      members = asList(await api.listMembers());
      contributions = asList(await api.listContributions(100));
    } catch (error) {
      console.error('Could not load members and contributions:', errorText(error));
      members = [];
      contributions = [];
    }
  }
  if (generation !== refreshGeneration) return; // a newer refresh draws the page
  state.bootstrap = bootstrap;
  state.members = members;
  state.contributions = contributions;
  const app = appContainer();
  if (bootstrap.church_configured === true) screens.main(app, tab);
  else screens.setup(app);
}

// A refresh started by a successful action. Its failure is shown like the
// action's own would be. Resolves true when the page was drawn.
export async function refreshAfterAction(tab = 'giving') {
  try {
    await refresh(tab);
    return true;
  } catch (error) {
    await showMessage(errorText(error));
    return false;
  }
}

// Opens a tab into the #panel element. Failures of the panel's data calls are
// shown in a message dialog (unless a newer opening has taken over).
export async function openTab(key) {
  const generation = ++openGeneration;
  const current = () => generation === openGeneration;
  const panel = document.getElementById('panel');
  const draw = panels.get(key);
  if (!panel || !draw) return;
  const before = panel.firstChild;
  try {
    await draw(panel, { current });
  } catch (error) {
    if (!current()) return;
    // A panel whose data could not be fetched is not drawn: nothing of the
    // previous tab stays under the newly marked one.
    if (panel.firstChild === before) panel.replaceChildren();
    await showMessage(errorText(error));
  }
}

// Runs a changing command and, on success, refreshes the page onto `tab`.
// A failure of the command is shown in a message dialog. Resolves true when
// the command succeeded and the page was redrawn.
export async function act(command, tab) {
  try {
    await command();
  } catch (error) {
    await showMessage(errorText(error));
    return false;
  }
  return refreshAfterAction(tab);
}

// Wraps an event handler so that it does not start again while an earlier
// run is still pending (a double click starts one sequence). Failures that
// escape the handler are shown rather than left unhandled.
export function oneAtATime(handler) {
  let pending = false;
  return async (event) => {
    if (event && event.type === 'submit') event.preventDefault();
    if (pending) return;
    pending = true;
    try {
      await handler(event);
    } catch (error) {
      await showMessage(errorText(error));
    } finally {
      pending = false;
    }
  };
}
