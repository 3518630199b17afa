// Automatic backups off this disk: the line in the header that tells when the
// last one was made (and warns), the card of the Backup tab that sets them up,
// and the wait for the backup when the window closes after a change.
//
// The status (auto_backup_status, see app/auto_backups.h) is read again every
// half minute, and every second while a backup runs. Those reads are not
// pending work of the page (idle.js): they run whatever the user does, and a
// test or benchmark waiting for the page's idle mark must not see them. The
// header line is written only when its text changes, so an unchanged status
// paints nothing.
//
// The folder is chosen with the shell's folder chooser (files.js); the page
// never names it. The password is typed here and sent once to the native
// side, which keeps it in the keyring or in memory; the page keeps nothing.

import * as api from './api.js';
import { refreshAfterAction } from './app.js';
import { confirmDialog, promptDialog, showMessage } from './dialogs.js';
import { card, h } from './dom.js';
import { chooseFile } from './files.js';
import { errorText } from './format.js';

const SLOW_MS = 30_000;
const FAST_MS = 1_000;

let last = null; // the status read last
let asked = false; // the password was asked for in this start
let timer = null;

// ---- texts

// "2026-03-02 14:05" in the computer's own time zone.
export function whenText(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

const STAGES = { copying: 'Preparing', sealing: 'Sealing', pruning: 'Removing older backups' };
const PHASES = { reading: 'reading the ledger', writing: 'writing' };

// "Sealing, writing: 40%" while a backup runs.
export function progressLine(s) {
  let text = STAGES[s.stage] ?? 'Starting';
  if (s.stage === 'sealing' && PHASES[s.phase]) text += ', ' + PHASES[s.phase];
  if (s.total > 0 && s.stage !== 'pruning') text += `: ${Math.min(100, Math.floor((100 * s.done) / s.total))}%`;
  return text + '…';
}

// The header's line: { text, warn }.
export function headerLine(s) {
  if (!s || !s.configured) return { text: 'No backup off this disk yet: set one up in the Backup tab.', warn: false };
  if (s.running) return { text: `Backing up off this disk — ${progressLine(s)}`, warn: false };
  if (s.failure) return { text: s.failure, warn: true };
  if (s.password === 'needed') {
    return { text: s.keyring_problem ?? 'Automatic backups wait for their password (Backup tab).', warn: true };
  }
  const last = s.last_at ? `Last backup off this disk: ${whenText(s.last_at)}` : 'No backup off this disk yet';
  if (s.warn) {
    const days = s.warn_days === 1 ? '1 day' : `${s.warn_days} days`;
    return { text: `${last}. The ledger changed and no backup was made for ${days}.`, warn: true };
  }
  return { text: last + '.', warn: false };
}

// ---- the header line

// The line's element, drawn from the status read last (the header is drawn
// again after each refresh).
export function autoBackupLine() {
  const { text, warn } = headerLine(last);
  return h('p', { id: 'auto-backup-line', class: warn ? 'auto-backup-line warn' : 'auto-backup-line muted', 'aria-live': 'polite' }, text);
}

function showLine(status) {
  const el = document.getElementById('auto-backup-line');
  if (!el) return;
  const { text, warn } = headerLine(status);
  const cls = warn ? 'auto-backup-line warn' : 'auto-backup-line muted';
  if (el.textContent !== text) el.textContent = text;
  if (el.className !== cls) el.className = cls;
}

// A status read that is not the page's pending work (see above).
function quietStatus() {
  const handler = globalThis.window?.webkit?.messageHandlers?.invoke;
  if (!handler) return Promise.reject(new Error('no bridge'));
  return handler.postMessage({ cmd: 'auto_backup_status', args: {} });
}

async function poll() {
  timer = null;
  try {
    const s = await quietStatus();
    last = s;
    showLine(s);
    askOnce(s);
    schedule(s.running || s.working || s.password === 'looking' ? FAST_MS : SLOW_MS);
  } catch {
    schedule(SLOW_MS);
  }
}

function schedule(ms) {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(poll, ms);
}

// Reads the status soon (after an action of the card; at the page's start
// once the first screen is drawn) and goes on watching.
export function watchAutoBackups(afterMs = 0) {
  schedule(afterMs);
}

// Without a keyring the password is asked once per start.
async function askOnce(s) {
  if (asked || !s.configured || s.password !== 'needed' || !document.querySelector('header.top')) return;
  asked = true;
  await enterPassword(`Automatic backups to ${s.folder} need their password (it is asked once per start).`);
}

async function enterPassword(question) {
  const password = await promptDialog(question, { masked: true });
  if (password === null) return false;
  try {
    const r = await api.enterAutoBackupPassword(password, false);
    if (r.note) await showMessage(r.note);
  } catch (error) {
    await showMessage(errorText(error));
    return false;
  }
  watchAutoBackups();
  return true;
}

// ---- the card of the Backup tab

const PASSWORD_TEXTS = {
  keyring: 'kept in this computer\'s keyring',
  entered: 'held until ShepherdFolio closes (asked once per start)',
  looking: 'being looked up in the keyring…',
  needed: 'needed: automatic backups wait for it',
};

export function autoBackupCard(s) {
  const intro = h('p', { class: 'muted' },
    'A sealed backup goes to a folder you choose (a USB stick, or a folder a sync service copies off this computer) '
    + 'when ShepherdFolio closes after a change, and at most once a day while it is open. The newest are kept; older '
    + 'ones it wrote there are removed, and nothing else.');
  if (!s || s.failedToLoad) {
    return card('Automatic backups off this disk', intro, h('p', { class: 'warn' }, s?.failedToLoad ?? ''));
  }
  if (!s.configured) {
    return card('Automatic backups off this disk', intro,
      h('div', { class: 'actions' }, h('button', { type: 'button', id: 'auto-backup-setup' }, 'Set up automatic backups…')));
  }
  const lines = [
    h('p', { id: 'auto-backup-folder' }, 'Folder: ', s.folder, s.folder_found ? null : h('span', { class: 'warn' }, ' (not found)')),
    h('p', { id: 'auto-backup-last' },
      s.last_at ? `Last backup: ${whenText(s.last_at)}, ${s.last_file}` : 'Last backup: none yet'),
    h('p', { id: 'auto-backup-password-state' }, 'Password: ', PASSWORD_TEXTS[s.password] ?? s.password),
    s.failure ? h('p', { id: 'auto-backup-failure', class: 'warn' }, s.failure) : null,
    s.running ? h('p', { id: 'auto-backup-progress', 'aria-live': 'polite' }, progressLine(s)) : null,
  ];
  const options = h('form', { id: 'auto-backup-options', class: 'inline-form' },
    h('label', null, 'Keep the newest ',
      h('input', { name: 'keep', type: 'number', min: '1', max: '1000', value: s.keep, required: true, style: 'width: 5em' }),
      ' backups'),
    ' ',
    h('label', null, 'Warn after ',
      h('input', { name: 'warnDays', type: 'number', min: '1', max: '365', value: s.warn_days, required: true, style: 'width: 4em' }),
      ' days without one'),
    ' ',
    h('button', { type: 'submit' }, 'Save'));
  return card('Automatic backups off this disk', intro, ...lines, options,
    h('div', { class: 'actions' },
      h('button', { type: 'button', id: 'auto-backup-now' }, 'Back up now'), ' ',
      s.password === 'needed' ? h('button', { type: 'button', id: 'auto-backup-password' }, 'Enter password…') : null, ' ',
      h('button', { type: 'button', id: 'auto-backup-setup' }, 'Change folder or password…'), ' ',
      h('button', { type: 'button', id: 'auto-backup-off' }, 'Turn off')));
}

// The card's data for the panel's load.
export async function loadAutoBackup() {
  try {
    last = await api.autoBackupStatus();
    return last;
  } catch (error) {
    return { failedToLoad: errorText(error) };
  }
}

const reopen = () => refreshAfterAction('backup', { focus: () => document.getElementById('tab-backup')?.focus() });

async function setUp() {
  const chosen = await chooseFile('folder', { title: 'Folder for the automatic backups' });
  if (!chosen) return;
  const password = await promptDialog('Password that seals the automatic backups (8+ characters)', { masked: true });
  if (password === null) return;
  if (new TextEncoder().encode(password).length < 8) {
    await showMessage('Backup password must be at least 8 characters.');
    return;
  }
  const again = await promptDialog('The same password again', { masked: true });
  if (again === null) return;
  if (again !== password) {
    await showMessage('The two passwords differ; nothing was changed.');
    return;
  }
  const remember = await confirmDialog(
    'Keep the password in this computer\'s keyring, so that it is not asked at each start? '
    + 'Cancel holds it only until ShepherdFolio closes.');
  try {
    const r = await api.setUpAutoBackup(chosen.token, password, remember);
    if (r.note) await showMessage(r.note);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  watchAutoBackups();
  await reopen();
}

async function backUpNow() {
  try {
    await api.runAutoBackupNow();
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  watchAutoBackups();
  await waitForRunner();
  await reopen();
  if (last?.outcome === 'failed' && last.message) await showMessage(last.message);
}

// Until the runner's thread is done (read quietly, as the header does).
async function waitForRunner() {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    try {
      last = await quietStatus();
    } catch {
      return;
    }
    showLine(last);
    const progress = document.getElementById('auto-backup-progress');
    if (progress && last.running) progress.textContent = progressLine(last);
    if (!last.working) return;
  }
}

async function saveOptions(form) {
  const keep = Number(form.elements.keep.value);
  const warnDays = Number(form.elements.warnDays.value);
  try {
    await api.setAutoBackupOptions(keep, warnDays);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  watchAutoBackups();
  await reopen();
}

async function turnOff() {
  const question = 'Turn automatic backups off? The backups already written stay in their folder; the password is '
    + 'removed from the keyring.';
  if (!(await confirmDialog(question))) return;
  try {
    await api.turnOffAutoBackup();
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  watchAutoBackups();
  await reopen();
}

export const autoBackupClicks = [
  ['#auto-backup-setup', () => setUp()],
  ['#auto-backup-now', () => backUpNow()],
  ['#auto-backup-password', async () => {
    if (await enterPassword('Password of the automatic backups')) await reopen();
  }],
  ['#auto-backup-off', () => turnOff()],
];

export const autoBackupSubmits = [
  ['#auto-backup-options', (form) => saveOptions(form)],
];

// ---- closing the window

// The shell answers {backup: true} when a close of the window waits for the
// backup (src/shell/closing.cpp). Until it has ended: its progress line and a
// Cancel over the page; then the window closes, after a failure once its
// message has been read.
export async function awaitClosing() {
  const handler = globalThis.window?.webkit?.messageHandlers?.closing;
  if (!handler) return;
  let answer;
  try {
    answer = await handler.postMessage({ wait: true });
  } catch {
    return;
  }
  if (!answer || answer.backup !== true) return;
  await showClosing(handler);
}

async function showClosing(handler) {
  const text = h('p', { id: 'closing-text', 'aria-live': 'polite' }, 'Starting…');
  const cancel = h('button', { type: 'button', id: 'closing-cancel' }, 'Cancel');
  const buttons = h('div', { class: 'dialog-buttons' }, cancel);
  const root = h('div', { id: 'closing', class: 'dialog-backdrop' },
    h('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'closing-title', 'data-kind': 'work' },
      h('p', { id: 'closing-title' }, 'Saving the automatic backup before closing…'), text, buttons));
  const app = document.getElementById('app');
  if (app) app.inert = true;
  document.body.appendChild(root);
  cancel.focus();
  cancel.addEventListener('click', () => {
    cancel.disabled = true;
    text.textContent = 'Cancelling…';
    api.cancelAutoBackup().catch(() => {});
  });
  let s = last;
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    try {
      s = await quietStatus();
    } catch {
      continue;
    }
    if (!s.working) break;
    if (!cancel.disabled) text.textContent = s.running ? progressLine(s) : 'Starting…';
  }
  root.dataset.outcome = s.outcome;
  if (s.outcome === 'failed' && s.closing_attempts > 0) {
    text.textContent = s.message + ' The ledger keeps every change; the backup is tried again next time.';
    const close = h('button', { type: 'button', id: 'closing-close', class: 'primary' }, 'Close');
    buttons.replaceChildren(close);
    close.focus();
    await new Promise((resolve) => close.addEventListener('click', resolve, { once: true }));
  }
  handler.postMessage({ close: true }).catch(() => {});
}
