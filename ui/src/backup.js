// The Backup panel: plain and encrypted backups saved to a file, a check of
// a backup file, restores of both, the safety copies made before each
// replacement with a way to put one back, and the preview and import of an
// export of the online edition.
//
// A restore reads and checks the chosen file first (asking the password of
// a sealed one, whichever button chose it), then shows what the backup holds
// beside what the ledger holds, with Merge as the main choice and Replace
// only once the ledger's church name is typed; at the end it tells what
// changed, table by table.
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
import { autoBackupCard, autoBackupClicks, autoBackupSubmits, loadAutoBackup } from './auto_backup.js';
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
        h('button', { type: 'button', id: 'import-backup-enc' }, 'Import encrypted backup')),
      h('div', { class: 'actions' },
        h('button', { type: 'button', id: 'check-backup' }, 'Check a backup file')),
      h('div', { id: 'backup-check', 'aria-live': 'polite' })),
    autoBackupCard(data.autoBackup),
    card('Safety copies',
      h('p', { class: 'muted' }, SAFETY_NOTE),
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

export const SAFETY_NOTE = 'Before a restore, an online import, putting a copy back or merging two members, the ledger '
  + 'is copied here; a copy is kept when the ledger changed. The newest five are kept.';

const OPERATIONS = {
  'restore-replace': 'a replacing restore',
  'restore-merge': 'a merging restore',
  'import-online-replace': 'a replacing online import',
  'import-online-merge': 'an online import',
  'put-back': 'putting a copy back',
  'merge-members': 'merging two members',
};

function operationText(op) {
  return OPERATIONS[op] ?? op;
}

const PHASES = {
  reading: 'Reading', checking: 'Checking', writing: 'Writing', indexing: 'Indexing', idle: 'Starting',
  copying: 'Making a safety copy of the ledger', comparing: 'Comparing with the ledger as it was',
};

// "Writing: 1,234 of 5,000 rows", "Reading: 1.5 MB of 20.0 MB".
export function progressText(p) {
  const phase = PHASES[p.phase] ?? p.phase;
  if (!p.total) return phase + '…';
  if (p.phase === 'comparing') return `${phase}: ${p.done} of ${p.total} tables`;
  if (p.unit === 'bytes') return `${phase}: ${sizeText(p.done)} of ${sizeText(p.total)}`;
  if (p.phase === 'indexing') return `${phase}: ${p.done.toLocaleString('en-US')} of ${p.total.toLocaleString('en-US')} indexes`;
  return `${phase}: ${p.done.toLocaleString('en-US')} of ${p.total.toLocaleString('en-US')} rows`;
}

// The record kinds of a backup and of the ledger, in the backup's order:
// its six tables, then the records it carries beside them.
const KINDS = [
  ['households', 'Households'], ['members', 'Members'], ['funds', 'Funds'], ['pledges', 'Pledges'],
  ['contributions', 'Gifts'], ['contribution_audit', 'Audit entries'],
  ['statement_settings', 'Statement settings'], ['ledger_settings', 'Settings'],
  ['backup_import_log', 'Online imports recorded'], ['contribution_batches', 'Posted batches'],
  ['church_profile', 'Church profile'], ['batch_drafts', 'Batch drafts'],
];
const SIX = new Set(['households', 'members', 'funds', 'pledges', 'contributions', 'contribution_audit']);

export function kindLabel(key) {
  const known = KINDS.find(([k]) => k === key);
  if (known) return known[1];
  const words = String(key).replace(/[_.]+/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// What one table's change was: "3 added, 1 changed, 12 unchanged" (the
// counts that are not 0; "nothing" when all are).
export function changeText(t) {
  const parts = [['added', t.added], ['changed', t.changed], ['removed', t.removed], ['unchanged', t.unchanged]]
    .filter(([, n]) => n > 0).map(([what, n]) => `${n.toLocaleString('en-US')} ${what}`);
  return parts.length ? parts.join(', ') : 'nothing';
}

// The closing message of a restore of the file `name`, from what it
// actually changed in the ledger, table by table.
export function restoredText(name, result) {
  const done = result.replace ? 'Restored' : 'Merged';
  if (result.changes_known === false) {
    return `${done} ${name}. What it changed could not be compared; the safety copy of the ledger was kept.`;
  }
  const changes = (result.changes ?? []).filter((t) => t.added + t.changed + t.removed > 0);
  if (changes.length === 0) return `${done} ${name}: nothing in the ledger changed, so no safety copy was kept.`;
  const told = changes.map((t) => `${kindLabel(t.table)}: ${changeText(t)}`).join('; ');
  return `${done} ${name}. ${told}. A safety copy of the ledger was made first.`;
}

// The rows of a summary table of what a backup holds, beside what the ledger
// holds when `ledger` is given: [caption, backup's, ledger's].
export function summaryRows(backup, ledger = null) {
  const count = (s, key) => {
    if (!s) return '';
    if (!SIX.has(key) && s.carried === false) return 'not in this backup';
    return Number(s.rows?.[key] ?? 0).toLocaleString('en-US');
  };
  const gifts = (s) => (s ? `${Number(s.posted_gifts).toLocaleString('en-US')} totalling ${moneyText(s.posted_total_cents)}` : '');
  const rows = [
    ['Church', backup.church_name, ledger ? ledger.church_name : ''],
    ['Exported', exportedText(backup.exported_at), ledger ? 'now' : ''],
  ];
  const keys = Object.keys(backup.rows ?? {});
  for (const key of keys) rows.push([kindLabel(key), count(backup, key), count(ledger, key)]);
  rows.push(['Posted gifts', gifts(backup), gifts(ledger)]);
  rows.push(['Newest gift', backup.newest_gift ?? 'none', ledger ? (ledger.newest_gift ?? 'none') : '']);
  return ledger ? rows : rows.map((r) => r.slice(0, 2));
}

// An export's time as "2025-06-30 14:05:09 UTC".
export function exportedText(at) {
  const text = String(at ?? '');
  return text.length >= 19 ? text.slice(0, 19).replace('T', ' ') + ' UTC' : text;
}

// Whether a backup is whole, in a sentence.
export function verdictText(name, backup) {
  if (backup.whole) return `${name} is whole: every checksum and every record checks out.`;
  const n = backup.problem_count;
  return `${name} is not whole: ${n} ${n === 1 ? 'record breaks' : 'records break'} the ledger's rules.`;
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
      // Once the ledger is being compared with its copy the change has been
      // made: there is nothing left to cancel.
      cancel.hidden = p.phase === 'comparing';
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
  'Merge adds the backup\'s records and updates those with the same id; the ledger\'s other records stay. '
  + 'Replace deletes the ledger\'s households, members, pledges, gifts, audit entries and the other records the backup '
  + 'holds, and puts the backup\'s in their place. A safety copy of the ledger is made first.';

// Reads and checks the chosen backup file, asking for the password when the
// file turns out to be sealed. Resolves { result, password }, or null when
// the user cancelled or the file could not be read as a backup (its message
// has then been shown).
async function readBackup(chosen) {
  let password = null;
  for (;;) {
    const result = await withProgress(`Checking ${chosen.name}…`, () => api.checkBackupFile(chosen.token, password));
    if (!result) return null;
    if (!result.needs_password) return { result, password };
    password = await promptDialog(`${chosen.name} is a sealed backup. Backup encryption password`, { masked: true });
    if (password === null) return null;
  }
}

// What a backup holds beside what the ledger holds, with the verdict and
// the problems found.
function summaryBlock(name, backup, ledger) {
  const rows = summaryRows(backup, ledger);
  return h('div', { class: 'dialog-summary' },
    h('p', { class: backup.whole ? 'check-whole' : 'check-broken' }, verdictText(name, backup)),
    table(ledger ? ['', 'In the backup', 'In this ledger'] : ['', 'In the backup'], rows, { numeric: [] }),
    backup.whole ? null : h('ul', { class: 'check-problems' },
      backup.problems.map((p) => h('li', null, p)),
      backup.problem_count > backup.problems.length
        ? h('li', null, `… and ${backup.problem_count - backup.problems.length} more`) : null),
    backup.carried === false
      ? h('p', { class: 'muted' }, 'This backup was made by an earlier version: it holds the six tables above only. '
        + 'A restore leaves the ledger\'s statement settings, settings, online import records and posted batches as they are.')
      : null);
}

async function checkBackup(button) {
  const chosen = await chooseFile('open', { title: 'Check a backup file' });
  if (!chosen) return;
  const read = await readBackup(chosen);
  const block = button.closest('section').querySelector('#backup-check');
  if (!read) {
    block.replaceChildren();
    return;
  }
  block.replaceChildren(summaryBlock(chosen.name, read.result.backup, read.result.ledger));
}

// The restore question: what the backup holds beside the ledger, Merge as
// the main answer, Replace once the ledger's church name is typed.
function restoreQuestion(chosen, backup, ledger) {
  const churchName = String(ledger.church_name);
  const typed = h('input', {
    id: 'restore-name', type: 'text', autocomplete: 'off', spellcheck: 'false', 'aria-describedby': 'restore-name-note',
  });
  const other = backup.church_name !== ledger.church_name
    ? h('p', { class: 'warning', id: 'restore-other-church' },
      `This backup is of ${backup.church_name}, not of ${ledger.church_name}.`)
    : null;
  const body = h('div', { id: 'restore-summary' },
    summaryBlock(chosen.name, backup, ledger),
    other,
    h('label', { id: 'restore-name-note' }, `To replace this ledger's records, type its church name, ${churchName}:`, typed));
  typed.addEventListener('input', () => {
    const replace = document.getElementById('dialog-replace');
    if (replace) replace.disabled = typed.value.trim() !== churchName.trim();
  });
  return choiceDialog(RESTORE_QUESTION,
    [{ key: 'replace', label: 'Replace', disabled: true }, { key: 'merge', label: 'Merge' }],
    { body, primary: 'merge', focus: 'merge' });
}

async function restoreBackup(encrypted, button) {
  const chosen = await chooseFile('open', { title: encrypted ? 'Import encrypted backup' : 'Import plaintext backup' });
  if (!chosen) return;
  const read = await readBackup(chosen);
  if (!read) return;
  const { backup, ledger } = read.result;
  if (!backup.whole) {
    button.closest('section').querySelector('#backup-check').replaceChildren(summaryBlock(chosen.name, backup, ledger));
    await showMessage(`${verdictText(chosen.name, backup)} It is not restored; the problems are listed on the Backup tab.`);
    return;
  }
  const how = await restoreQuestion(chosen, backup, ledger);
  if (how === null) return;
  const result = await withProgress(`Restoring ${chosen.name}…`,
    () => api.restoreBackupFile(chosen.token, read.password, how === 'replace'));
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
    const autoBackup = loadAutoBackup();
    try {
      return { safetyCopies: await api.listSafetyCopies(), autoBackup: await autoBackup };
    } catch (error) {
      return { safetyCopies: [], autoBackup: await autoBackup, failure: error };
    }
  },
  render: renderBackup,
  events: {
    click: [
      ['#export-backup', () => exportBackup(false)],
      ['#export-backup-enc', () => exportBackup(true)],
      ['#import-backup', (button) => restoreBackup(false, button)],
      ['#import-backup-enc', (button) => restoreBackup(true, button)],
      ['#check-backup', (button) => checkBackup(button)],
      ['#import-online', (button) => importOnlineExport(button)],
      ['.put-back', (button) => putBack(button)],
      ...autoBackupClicks,
    ],
    submit: autoBackupSubmits,
  },
};
