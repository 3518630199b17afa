// Page state and the refresh cycle. The state is the bootstrap state the
// last refresh fetched; the page holds no list of members or gifts: each
// panel fetches what it shows. A refresh draws the set-up screen or the main
// screen with one tab opened; opening a tab draws its panel anew from its own
// data. Locking and unlocking change the header and the opened panel's
// writable state in place, without fetching any list again.
//
// A panel is opened in three steps: load (its data calls, the independent
// ones at once), render (nodes built from that data and nothing else), bind
// (its handlers, attached once to #panel and routed by selector). Only the
// latest opening of a tab writes the panel: each opening takes a new
// generation number and checks it once its data has arrived. Likewise only
// the latest refresh draws the page. Refreshes and openings count as pending
// work of the page (idle.js) until they have drawn.

import * as api from './api.js';
import { showMessage } from './dialogs.js';
import { replaceContent } from './dom.js';
import { errorText } from './format.js';
import { tracked } from './idle.js';

export const state = {
  bootstrap: null,
};

export const TABS = [
  ['giving', 'Giving'],
  ['people', 'People'],
  ['pledges', 'Pledges'],
  ['funds', 'Funds'],
  ['reports', 'Reports'],
  ['backup', 'Backup'],
];

const panels = new Map();
const screens = {};
let openGeneration = 0;
let refreshGeneration = 0;
let panelListeners = null; // AbortController of the handlers on #panel

// A panel is an object:
//   load()          optional; resolves with the panel's own data, fetched
//                   anew at each opening. A rejection leaves the panel
//                   undrawn and shows its message. The data may carry a
//                   `failure` to show after the panel has been drawn.
//   render(data)    the panel's nodes (an array), built from `data` only:
//                   `writable` (the session as of the opening) and what
//                   load returned.
//   setWritable(panel, data)  optional; after a lock or an unlock, brings the
//                   drawn panel to `data.writable` in place (entries typed
//                   and pages read stay). Without it the panel is drawn
//                   again by render from the data it was opened with.
//   events          { click: [[selector, handler], ...], submit: ..., change: ... }
//                   handler(element, data, event) runs for an event inside
//                   the control that matches `selector`; a control does not
//                   start its handler again while an earlier run is pending.
export function registerPanel(key, panel) {
  panels.set(key, panel);
}

// name: 'setup' (draw(container)) or 'main' (draw(container, tab), which
// returns the opening of the tab).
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

// The opened panel: its definition, its element and the data it was drawn
// from (null while none is drawn).
let opened = null;

// Fetches the state and draws the page. Rejects when the bootstrap state
// cannot be fetched.
// `early`: the tab's data is fetched together with the bootstrap state
// instead of after it (the page's first drawing: one round trip less before
// the window shows its first tab). Unused when the set-up screen is drawn.
// `focus`, when given, runs once the screen and its tab are drawn and puts
// the focus where the user acted; whatever it leaves without focus (the
// old control is gone with the redraw) goes to the opened tab, so the next
// Tab does not start again at the top of the page.
export function refresh(tab = 'giving', { focus, early = false } = {}) {
  return tracked(async () => {
    const generation = ++refreshGeneration;
    const loading = early ? startLoad(tab) : null;
    loading?.catch(() => {}); // its failure is shown by the opening that uses it
    const bootstrap = await api.getBootstrapState();
    if (bootstrap === null || typeof bootstrap !== 'object') {
      throw new Error('The desktop backend returned no bootstrap state.');
    }
    if (generation !== refreshGeneration) return; // a newer refresh draws the page
    state.bootstrap = bootstrap;
    const app = appContainer();
    if (bootstrap.church_configured === true) await screens.main(app, tab, loading);
    else screens.setup(app);
    if (generation !== refreshGeneration || !focus) return;
    focus();
    const at = document.activeElement;
    if (!at || at === document.body || !at.isConnected) {
      document.querySelector('[role=tab][aria-selected=true]')?.focus();
    }
  });
}

// A refresh started by a successful action. Its failure is shown like the
// action's own would be. Resolves true when the page was drawn.
export async function refreshAfterAction(tab = 'giving', { focus = () => {} } = {}) {
  try {
    await refresh(tab, { focus });
    return true;
  } catch (error) {
    await showMessage(errorText(error));
    return false;
  }
}

// The data calls of the tab `key`: a promise of its data (null for an
// unknown tab).
function startLoad(key) {
  const def = panels.get(key);
  if (!def) return null;
  return Promise.resolve().then(() => (def.load ? def.load() : {}));
}

// Opens a tab into the #panel element: load, then render, then bind. A
// failure of the panel's data calls is shown in a message dialog (unless a
// newer opening has taken over) and leaves the panel empty. `loading`, when
// given, is the tab's data already being fetched (startLoad).
export function openTab(key, loading = null) {
  const generation = ++openGeneration;
  const current = () => generation === openGeneration;
  return tracked(async () => {
    const panel = document.getElementById('panel');
    const def = panels.get(key);
    if (!panel || !def) return;
    const view = { writable: writable() };
    let data;
    try {
      data = { ...view, ...(await (loading ?? startLoad(key))) };
    } catch (error) {
      if (!current()) return;
      unbindPanel();
      panel.replaceChildren();
      showMessage(errorText(error));
      return;
    }
    if (!current()) return;
    unbindPanel();
    replaceContent(panel, def.render(data));
    bindPanel(panel, def.events ?? {}, data);
    opened = { def, panel, data };
    if (data.failure !== undefined) showMessage(errorText(data.failure));
  });
}

function unbindPanel() {
  panelListeners?.abort();
  panelListeners = null;
  opened = null;
}

// Takes a new session state (after a lock or an unlock): fetches the
// bootstrap state alone, lets the screen redraw its header (`header()`),
// and brings the opened panel to the new writable state without fetching
// its lists. Rejects when the bootstrap state cannot be fetched.
export function sessionChanged(header) {
  return tracked(async () => {
    const bootstrap = await api.getBootstrapState();
    if (bootstrap === null || typeof bootstrap !== 'object') {
      throw new Error('The desktop backend returned no bootstrap state.');
    }
    state.bootstrap = bootstrap;
    header();
    if (!opened || !opened.panel.isConnected) return;
    const { def, panel, data } = opened;
    data.writable = writable();
    if (def.setWritable) {
      def.setWritable(panel, data);
      return;
    }
    unbindPanel();
    replaceContent(panel, def.render(data));
    bindPanel(panel, def.events ?? {}, data);
    opened = { def, panel, data };
  });
}

// One listener per event type on the panel; an event goes to the handler
// of the first selector that matches the control it happened in.
function bindPanel(panel, events, data) {
  panelListeners = new AbortController();
  for (const [type, routes] of Object.entries(events)) {
    panel.addEventListener(type, (event) => {
      for (const [selector, handler] of routes) {
        const control = event.target instanceof Element ? event.target.closest(selector) : null;
        if (control && panel.contains(control)) {
          runOnce(control, event, () => handler(control, data, event));
          return;
        }
      }
    }, { signal: panelListeners.signal });
  }
}

const running = new WeakSet();

// Runs a control's handler unless its earlier run is still pending (a double
// click starts one sequence). A submit never navigates the page. Failures
// that escape the handler are shown rather than left unhandled.
async function runOnce(control, event, run) {
  if (event && event.type === 'submit') event.preventDefault();
  if (running.has(control)) return;
  running.add(control);
  try {
    await run();
  } catch (error) {
    await showMessage(errorText(error));
  } finally {
    running.delete(control);
  }
}

// Runs a changing command and, on success, refreshes the page onto `tab`.
// A failure of the command is shown in a message dialog. Resolves true when
// the command succeeded and the page was redrawn. `focus` (see refresh)
// puts the focus back where the user acted.
export async function act(command, tab, { focus } = {}) {
  try {
    await command();
  } catch (error) {
    await showMessage(errorText(error));
    return false;
  }
  return refreshAfterAction(tab, { focus });
}

// Wraps the handler of one control (outside the panels, e.g. the header's
// Lock and Unlock) with the same rule: one run at a time, submits do not
// navigate, failures are shown.
export function oneAtATime(control, handler) {
  return (event) => runOnce(control, event, () => handler(event));
}
