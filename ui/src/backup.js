// The Backup panel: plain and encrypted backups saved to a file, restores of
// both (Replace, Merge or Cancel), the safety copies made before each
// replacement with a way to put one back, and the preview and import of an
// export of the online edition.
//
// Files never pass through the page: the shell's file dialog chooses them
// (files.js) and the native side reads and writes them. The long work runs
// on a worker in the native side; meanwhile the page shows its progress
// (phase, and rows or bytes done of the total) over everything else, with a
// Cancel that stops it and leaves the ledger as it was.

import * as api from './api.js';
import { act } from './app.js';
import { choiceDialog, confirmDialog, promptDialog, showMessage } from './dialogs.js';
import { h, card, table } from './dom.js';
import { chooseFile } from './files.js';
import { askNewPassword } from './password.js';
import {
  encryptedBackupFileName, errorText, moneyText, onlineImportQuestion, plainBackupFileName, previewSentences,
} from './format.js';

const POLL_MS = 150;

export function renderBackup(data) {
  const copies = data.safetyCopies ?? [];
  return [
    card('Local backup',
      h('p', { class: 'muted' },
        'Unlock your PIN first. Encrypted backups use Argon2id + AES-256-GCM (password 8+ characters).'),
      h('div', { class: 'actions' },
        h('button', { type: 'button', id: 'export-backup' }, 'Export plaintext backup'), ' ',
        h('button', { type: 'button', id: 'export-backup-enc' }, 'Export encrypted backup')),
      h('div', { class: 'actions' },
        h('button', { type: 'button', id: 'import-backup' }, 'Import plaintext backup'), ' ',
        h('button', { type: 'button', id: 'import-backup-enc' }, 'Import encrypted backup'))),
    card('Safety copies',
      h('p', { class: 'muted' },
        'Before a restore, a replacing online import or putting a copy back, the ledger is copied here. The newest five are kept.'),
      copies.length === 0
        ? h('p', { id: 'safety-none' }, 'No safety copies yet.')
        : h('div', { id: 'safety-copies' }, table(['Date', 'Size', 'Made before', 'Action'],
          copies.map((c) => [c.date.slice(0, 19).replace('T', ' '), sizeText(c.bytes), operationText(c.operation),
            h('button', { type: 'button', class: 'put-back', 'data-number': c.number }, 'Put back')])))),
    card('Import from ShepherdFolio Online',
      h('p', { class: 'muted' }, 'Use JSON from Online → Backup & Restore. Preview before import.'),
      h('div', { class: 'actions' },
        h('button', { type: 'button', id: 'import-online' }, 'Import online backup JSON')),
      h('div', { id: 'online-preview', 'aria-live': 'polite' })),
  ];
}

// ---- texts

export function sizeText(bytes) {
  if (bytes < 1024) return bytes + ' bytes';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
  if (bytes < 1024 * 1024 * 1024) return (bytes / (1024 * 1024)).toFixed(1) + ' MB';
  return (bytes / (1024 * 1024 * 1024)).toFixed(2) + ' GB';
}

const OPERATIONS = {
  'restore-replace': 'a replacing restore',
  'restore-merge': 'a merging restore',
  'import-online-replace': 'a replacing online import',
  'put-back': 'putting a copy back',
};

function operationText(op) {
  return OPERATIONS[op] ?? op;
}

const PHASES = { reading: 'Reading', checking: 'Checking', writing: 'Writing', indexing: 'Indexing', idle: 'Starting' };

// "Writing: 1,234 of 5,000 rows", "Reading: 1.5 MB of 20.0 MB".
export function progressText(p) {
  const phase = PHASES[p.phase] ?? p.phase;
  if (!p.total) return phase + '…';
  if (p.unit === 'bytes') return `${phase}: ${sizeText(p.done)} of ${sizeText(p.total)}`;
  if (p.phase === 'indexing') return `${phase}: ${p.done.toLocaleString('en-US')} of ${p.total.toLocaleString('en-US')} indexes`;
  return `${phase}: ${p.done.toLocaleString('en-US')} of ${p.total.toLocaleString('en-US')} rows`;
}

const TABLE_NAMES = [
  ['households', 'households'], ['members', 'members'], ['funds', 'funds'], ['pledges', 'pledges'],
  ['contributions', 'gifts'], ['contribution_audit', 'audit entries'],
];

export function restoredText(name, result) {
  const rows = TABLE_NAMES.map(([key, label]) => `${result.rows[key] ?? 0} ${label}`).join(', ');
  return `${result.replace ? 'Restored' : 'Merged'} ${name}: ${rows}. A safety copy of the ledger was made first.`;
}

// The closing message of an online import, from this import's own gifts.
export function onlineImportDoneText(r) {
  const imported = r.imported_contribution_total_cents;
  const expected = r.expected_contribution_total_cents;
  const skipped = r.skipped_contributions;
  if (imported === expected && skipped === 0) return 'Import complete — totals reconciled.';
  const parts = [`the imported gifts total ${moneyText(imported)}, the export's gifts ${moneyText(expected)}`];
  if (imported !== expected) parts.push(`a difference of ${moneyText(Math.abs(imported - expected))}`);
  if (skipped > 0) parts.push(`${skipped} ${skipped === 1 ? 'gift was' : 'gifts were'} skipped (each is listed in the preview)`);
  return `Import complete — ${parts.join('; ')}; review reports.`;
}

// The preview of an online export in sentences, with the rows skipped or
// changed as a list.
export function renderPreview(preview) {
  const { summary, notes } = previewSentences(preview);
  return [...summary.map((text) => h('p', null, text)),
    notes.length > 0 ? h('ul', { class: 'preview-notes' }, notes.map((text) => h('li', null, text))) : null]
    .filter(Boolean);
}

// ---- long work with its progress

// Shows the progress of `run` (a command that runs on the native worker)
// over the page until it ends, each progress report in words by `describe`;
// the page's other actions are out of reach meanwhile. Resolves with its
// result, or null after showing its failure (a Cancel included).
export async function withProgress(title, run, describe = progressText) {
  const bar = h('progress', { id: 'work-bar', max: '1', value: '0' });
  const text = h('p', { id: 'work-text', 'aria-live': 'polite' }, 'Starting…');
  const cancel = h('button', { type: 'button', id: 'work-cancel' }, 'Cancel');
  const root = h('div', { id: 'work', class: 'dialog-backdrop' },
    h('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'work-title', 'data-kind': 'work' },
      h('p', { id: 'work-title' }, title), bar, text,
      h('div', { class: 'dialog-buttons' }, cancel)));
  const app = document.getElementById('app');
  if (app) app.inert = true;
  document.body.appendChild(root);
  cancel.focus();
  cancel.addEventListener('click', () => {
    cancel.disabled = true;
    text.textContent = 'Cancelling…';
    api.cancelWork().catch(() => {});
  });

  // The end of the work stops the polling through an AbortSignal, not a
  // variable the loop shares with this function: in WebKit's JavaScript
  // engine, a polling loop that had run some hundreds of times was seen to
  // go on reading such a variable as false after this function had set it
  // to true (most likely its optimized code kept the old value), so the
  // loop never ended and the box never closed.
  const done = new AbortController();
  const finished = () => done.signal.aborted;
  const poll = async () => {
    while (!finished()) {
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      if (finished()) break;
      let p;
      try {
        p = await api.workProgress();
      } catch {
        continue;
      }
      if (finished() || cancel.disabled) continue;
      if (p.total > 0) {
        bar.max = String(p.total);
        bar.value = String(Math.min(p.done, p.total));
      } else {
        bar.removeAttribute('value');
      }
      text.textContent = describe(p);
      root.dataset.phase = p.phase;
    }
  };
  const polling = poll();
  try {
    return await run();
  } catch (error) {
    done.abort();
    await polling;
    root.remove();
    if (app) app.inert = false;
    await showMessage(errorText(error));
    return null;
  } finally {
    done.abort();
    await polling;
    if (root.isConnected) {
      root.remove();
      if (app) app.inert = false;
    }
  }
}

// ---- the actions

// After the ledger changed: the page is drawn again onto the Giving tab.
const refreshOntoGiving = () => act(async () => {}, 'giving');

async function exportBackup(encrypted) {
  let password = null;
  if (encrypted) {
    password = await askNewPassword();
    if (password === null) return;
  }
  const chosen = await chooseFile('save', {
    suggestedName: encrypted ? encryptedBackupFileName() : plainBackupFileName(),
    title: encrypted ? 'Export encrypted backup' : 'Export plaintext backup',
  });
  if (!chosen) return;
  const result = await withProgress(`Saving ${chosen.name}…`, () => api.exportBackupFile(chosen.token, password));
  if (result) await showMessage(`Backup saved to ${result.file_name} (${sizeText(result.bytes)}).`);
}

export const RESTORE_QUESTION =
  'Replace deletes the ledger\'s households, members, pledges, gifts and audit entries and puts the backup\'s in their place. '
  + 'Merge adds the backup\'s records and updates those with the same id. A safety copy of the ledger is made first.';

async function restoreBackup(encrypted) {
  const chosen = await chooseFile('open', { title: encrypted ? 'Import encrypted backup' : 'Import plaintext backup' });
  if (!chosen) return;
  let password = null;
  if (encrypted) {
    password = await promptDialog('Backup encryption password', { masked: true });
    if (password === null) return;
  }
  const how = await choiceDialog(RESTORE_QUESTION, [{ key: 'replace', label: 'Replace' }, { key: 'merge', label: 'Merge' }]);
  if (how === null) return;
  const result = await withProgress(`Restoring ${chosen.name}…`,
    () => api.restoreBackupFile(chosen.token, password, how === 'replace'));
  if (result && await refreshOntoGiving()) await showMessage(restoredText(chosen.name, result));
}

export const REPEATED_IMPORT_QUESTION =
  'This backup was imported before. Importing it again deletes all of the ledger\'s households, members, pledges, gifts '
  + 'and audit entries, including those entered here by hand, and replaces them with the backup\'s. '
  + 'A safety copy of the ledger is made first. Delete and replace?';

async function importOnlineExport(button) {
  const chosen = await chooseFile('open', { title: 'Import online backup JSON' });
  if (!chosen) return;
  const previewBlock = button.closest('section').querySelector('#online-preview');
  let preview;
  try {
    preview = await api.previewOnlineImportFile(chosen.token);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  previewBlock.replaceChildren(...renderPreview(preview));
  if (preview.duplicate === true) {
    if (!(await confirmDialog(REPEATED_IMPORT_QUESTION))) return;
  }
  if (!(await confirmDialog(onlineImportQuestion(preview)))) return;
  const result = await withProgress(`Importing ${chosen.name}…`,
    () => api.importOnlineFile(chosen.token, preview.duplicate === true));
  if (result && await refreshOntoGiving()) await showMessage(onlineImportDoneText(result));
}

async function putBack(button) {
  const number = Number(button.dataset.number);
  const row = button.closest('tr');
  const date = row ? row.firstChild.textContent : '';
  const question = `Put back the safety copy of ${date}? The ledger as it stands now is replaced by that copy; `
    + 'a safety copy of it is made first.';
  if (!(await confirmDialog(question))) return;
  const done = await withProgress('Putting back the safety copy…', () => api.putBackSafetyCopy(number).then(() => true));
  if (done && await refreshOntoGiving()) await showMessage(`Put back the safety copy of ${date}.`);
}

export const backupPanel = {
  load: async () => {
    try {
      return { safetyCopies: await api.listSafetyCopies() };
    } catch (error) {
      return { safetyCopies: [], failure: error };
    }
  },
  render: renderBackup,
  events: {
    click: [
      ['#export-backup', () => exportBackup(false)],
      ['#export-backup-enc', () => exportBackup(true)],
      ['#import-backup', () => restoreBackup(false)],
      ['#import-backup-enc', () => restoreBackup(true)],
      ['#import-online', (button) => importOnlineExport(button)],
      ['.put-back', (button) => putBack(button)],
    ],
  },
};
