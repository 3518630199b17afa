// Steps shared by the page's window tests: set-up, tabs, the in-page dialogs,
// a record of the commands the page sends, and reading the ledger file.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { withApp } from './harness.mjs';

export const PIN = '246810';
export const ENTER = '\uE007';
export const ESCAPE = '\uE00C';

// Rows of a query on the ledger file (read-only; the program keeps its connection).
// A write the program is still committing holds the file's lock for a moment:
// the read waits for it (busy timeout) instead of failing with "database is locked".
export function sql(app, query) {
  const out = execFileSync('sqlite3', ['-readonly', '-json', '-cmd', '.timeout 10000', app.dbPath, query],
    { encoding: 'utf8' });
  return out.trim() === '' ? [] : JSON.parse(out);
}

// Wraps the bridge in the page so that every command the page sends is
// recorded; calls() lists them ({cmd, args}) since the last reset.
export async function recordCalls(app) {
  await app.execute(`
    // On the prototype: the handler object itself may be a fresh wrapper at each access.
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.invoke);
    if (!window.__sfCalls) {
      window.__sfCalls = [];
      const post = proto.postMessage;
      proto.postMessage = function (message) {
        window.__sfCalls.push(JSON.parse(JSON.stringify(message)));
        return post.call(this, message);
      };
    }
    window.__sfCalls.length = 0;`);
}

// The header's reads of the automatic backups' status run on their own clock
// (ui/src/auto_backup.js) and are left out unless asked for by name.
export async function calls(app, cmd) {
  const all = await app.execute('return window.__sfCalls || [];');
  return cmd ? all.filter((c) => c.cmd === cmd) : all.filter((c) => c.cmd !== 'auto_backup_status');
}

// Waits until the page is idle: no command in flight and no drawing pending
// (a dialog waiting for an answer counts as idle). The page keeps this on the
// document element as data-idle.
export async function waitIdle(app, { timeout = 15000 } = {}) {
  await app.waitUntil(`return document.documentElement.dataset.idle === 'true';`, { timeout });
}

// Waits until an element matches `css`. Works through scripts, not element
// handles, so a redraw in the middle of the search cannot make it fail.
export async function waitFor(app, css, { timeout = 10000 } = {}) {
  await app.waitUntil(`return !!document.querySelector(${JSON.stringify(css)});`, { timeout });
}

// What shows that a tab's panel is drawn completely (and is that tab's).
const PANEL_READY = {
  giving: `[...p.querySelectorAll('h2')].some((h) => h.textContent === 'History')
    && (!p.querySelector('#give-form') || p.querySelectorAll('#give-form select[name=fund] option').length > 0)`,
  people: `!!p.querySelector('#member-form')`,
  pledges: `!!p.querySelector('#pledge-form')`,
  funds: `!!p.querySelector('#fund-form')`,
  reports: `[...p.querySelectorAll('h2')].some((h) => h.textContent === 'Audit trail (recent)')`,
  backup: `!!p.querySelector('#import-online')`,
};

// The key of the tab marked as opened.
export const activeTab = (app) => app.execute(`return document.querySelector('nav.tabs button.active').dataset.tab;`);

// Clicks a tab and waits until its panel is drawn.
export async function openPanel(app, key, { timeout = 10000 } = {}) {
  await app.execute(`document.getElementById('panel').replaceChildren();`);
  await app.click(`nav.tabs button[data-tab=${key}]`);
  await panelReady(app, key, { timeout });
}

// Waits until the panel of `key` is the opened one and drawn, and the page
// idle (a long table is drawn in steps).
export async function panelReady(app, key, { timeout = 10000 } = {}) {
  await app.waitUntil(`const p = document.getElementById('panel');
    const active = document.querySelector('nav.tabs button.active');
    return document.documentElement.dataset.idle === 'true'
      && !!p && !!active && active.dataset.tab === ${JSON.stringify(key)} && (${PANEL_READY[key]});`, { timeout });
}

// Marks what is drawn now, so that waitForRedraw can tell when a refresh has
// replaced the screen.
export async function markScreen(app) {
  await app.execute(`const s = document.querySelector('#app > *'); if (s) s.setAttribute('data-old', '1');`);
}

export async function waitForRedraw(app, readyCss, { timeout = 15000 } = {}) {
  await app.waitUntil(`const s = document.querySelector('#app > *');
    return !!s && !s.hasAttribute('data-old') && !!document.querySelector(${JSON.stringify(readyCss)});`, { timeout });
}

// The set-up screen's form, filled (the PIN twice) and submitted; the
// recovery code it then shows is taken as kept. Waits for the main screen
// with its Giving tab drawn; resolves with the recovery code.
export async function setUp(app, name = 'Grace Chapel', pin = PIN) {
  await waitFor(app, '#setup-form');
  await app.type('#setup-form input[name=name]', name);
  await app.type('#setup-form input[name=pin]', pin);
  await app.type('#setup-form input[name=again]', pin);
  await app.click('#setup-submit');
  await waitFor(app, '#recovery-done', { timeout: 20000 });
  const code = await app.text('#recovery-code');
  await app.click('#recovery-done');
  await waitFor(app, '#lock-btn', { timeout: 20000 });
  await panelReady(app, 'giving');
  return code;
}

// The open in-page dialog: its kind, text, input type and value.
export async function dialog(app, { timeout = 10000 } = {}) {
  await waitFor(app, '#dialog', { timeout });
  return app.execute(`const d = document.getElementById('dialog');
    const input = document.getElementById('dialog-input');
    return { kind: d.querySelector('.dialog').dataset.kind, text: document.getElementById('dialog-text').textContent,
             inputType: input ? input.type : null, value: input ? input.value : null,
             focused: document.activeElement ? document.activeElement.id : null };`);
}

// Waits until the open dialog is closed (a next dialog may already show).
export async function dialogGone(app) {
  await app.waitUntil(`return !document.querySelector('#dialog[data-answered]');`);
}

async function markDialog(app) {
  await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
}

// Waits for a message dialog with `text` (string or RegExp) and closes it with OK.
export async function expectMessage(app, text) {
  const d = await dialog(app);
  assert.equal(d.kind, 'message', `expected a message, got ${JSON.stringify(d)}`);
  if (text instanceof RegExp) assert.match(d.text, text);
  else assert.equal(d.text, text);
  await markDialog(app);
  await app.click('#dialog-ok');
  await dialogGone(app);
  return d.text;
}

// Answers a confirmation with `text` by OK (true) or Cancel (false).
export async function answerConfirm(app, text, ok) {
  const d = await dialog(app);
  assert.equal(d.kind, 'confirm', `expected a confirmation, got ${JSON.stringify(d)}`);
  assert.equal(d.text, text);
  await markDialog(app);
  await app.click(ok ? '#dialog-ok' : '#dialog-cancel');
  await dialogGone(app);
}

// Answers a text entry with `text`: types `entry` (null: press Cancel).
export async function answerPrompt(app, text, entry, { masked = false, prefill } = {}) {
  const d = await dialog(app);
  assert.equal(d.kind, 'prompt', `expected a text entry, got ${JSON.stringify(d)}`);
  assert.equal(d.text, text);
  assert.equal(d.inputType, masked ? 'password' : 'text');
  assert.equal(d.focused, 'dialog-input');
  if (prefill !== undefined) assert.equal(d.value, prefill);
  await markDialog(app);
  if (entry === null) {
    await app.click('#dialog-cancel');
  } else {
    await app.clear('#dialog-input');
    if (entry !== '') await app.type('#dialog-input', entry);
    await app.click('#dialog-ok');
  }
  await dialogGone(app);
}

// Once the page is idle, no dialog is open: what came before showed nothing.
export async function expectNoDialog(app) {
  await waitIdle(app);
  const open = await app.execute(`return !!document.getElementById('dialog');`);
  assert.equal(open, false, 'no dialog should be open');
}

// Texts of the cells of each row of the first table in `css`.
export async function tableRows(app, css) {
  return app.execute(`const t = document.querySelector(${JSON.stringify(css)});
    if (!t) return null;
    return [...t.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));`);
}

export async function headerText(app) {
  return app.execute(`const h = document.querySelector('header.top');
    return h ? [...h.querySelectorAll('h1, p')].map((e) => e.textContent) : null;`);
}

// Unlock and lock from the header. The header is drawn again in place and
// the opened panel follows the new state without fetching its lists again;
// each waits until the new button shows and the page is idle. A test that
// wants the page to show what it added behind the page's back opens the tab
// again (openPanel).
export async function unlock(app, pin = PIN) {
  await app.click('#unlock-btn');
  await answerPrompt(app, 'Admin PIN', pin, { masked: true });
  await waitFor(app, '#lock-btn');
  await waitIdle(app);
}

export async function lock(app) {
  await app.click('#lock-btn');
  await waitFor(app, '#unlock-btn');
  await waitIdle(app);
}

// Today's date (UTC) as the page writes it.
export const today = () => new Date().toISOString().slice(0, 10);

// A screenshot of the whole page once it is idle and has painted what it shows: the
// window is made as tall as the page for the shot, then set back.
export async function shot(app, name) {
  const rect = await app.request('GET', '/window/rect');
  const height = await app.execute(`return Math.ceil(document.documentElement.scrollHeight + (outerHeight - innerHeight));`);
  const resized = height > rect.height;
  if (resized) await app.request('POST', '/window/rect', { width: rect.width, height: Math.min(height, 4000) });
  await waitIdle(app);
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  try {
    return await app.screenshot(name);
  } finally {
    if (resized) await app.request('POST', '/window/rect', { width: rect.width, height: rect.height });
  }
}

// withApp, with a watch on the page: an uncaught error or an unhandled
// promise rejection in the page during the test fails it.
export async function withPage(opts, fn) {
  if (typeof opts === 'function') [opts, fn] = [{}, opts];
  return withApp(opts, async (app) => {
    await app.execute(`window.__sfErrors = [];
      window.addEventListener('error', (e) => window.__sfErrors.push('error: ' + e.message));
      window.addEventListener('unhandledrejection', (e) =>
        window.__sfErrors.push('unhandled rejection: ' + (e.reason && e.reason.message !== undefined ? e.reason.message : String(e.reason))));`);
    const result = await fn(app);
    await waitIdle(app);
    assert.deepEqual(await app.execute('return window.__sfErrors;'), [], 'errors in the page');
    return result;
  });
}

// The listbox of the member finder whose combobox input is `finderCss`, as
// a script expression.
const finderBox = (finderCss) => `(() => { const input = document.querySelector(${JSON.stringify(finderCss)});
  return input && (document.getElementById(input.getAttribute('aria-controls') || '') || input.closest('label')); })()`;

// The texts of the options the member finder `finderCss` shows now.
export function finderOptions(app, finderCss) {
  return app.execute(`const box = ${finderBox(finderCss)};
    return box ? [...box.querySelectorAll('[role=option]')].map((o) => o.textContent) : null;`);
}

// Types `typed` into a member finder (real typing into its combobox), waits
// until its results are shown and the page is idle, then chooses the option
// whose text contains `pick` (the first one without `pick`) by the keyboard.
// `css` is the finder's combobox, or a scope holding the finder named `name`.
// Returns the texts of the options that were shown.
export async function chooseMember(app, css, typed, { pick, name = 'member' } = {}) {
  const finderCss = css.includes('data-finder') ? css : `${css} input[data-finder=${name}]`;
  await app.clear(finderCss);
  await app.type(finderCss, typed);
  await app.waitUntil(`const box = ${finderBox(finderCss)};
    return document.documentElement.dataset.idle === 'true' && !!box && box.querySelectorAll('[role=option]').length > 0;`);
  const shown = await finderOptions(app, finderCss);
  const at = pick === undefined ? 0 : shown.findIndex((t) => t.includes(pick));
  assert.ok(at >= 0, `no option with ${JSON.stringify(pick)} among ${JSON.stringify(shown)}`);
  // The first match is highlighted; Down moves on, Enter chooses (a list
  // opened low in the window may be cut off for a click).
  for (let i = 0; i < at; i += 1) await app.type(finderCss, '\uE015');
  await app.type(finderCss, ENTER);
  await app.waitUntil(`return document.querySelector(${JSON.stringify(finderCss)}).getAttribute('aria-expanded') === 'false';`);
  await waitIdle(app);
  return shown;
}
