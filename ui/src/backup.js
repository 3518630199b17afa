// The Backup panel: save plain and encrypted backups as files, restore them,
// and preview and import an export of the online edition.

import * as api from './api.js';
import { act, oneAtATime } from './app.js';
import { confirmDialog, promptDialog, showMessage } from './dialogs.js';
import { h, card, replaceContent } from './dom.js';
import { chosenFile, readText, saveTextFile } from './files.js';
import {
  encryptedBackupFileName, errorText, onlineImportQuestion, plainBackupFileName, previewText,
} from './format.js';

const ACCEPT = '.json,application/json';

export async function drawBackup(panel, ctx) {
  if (!ctx.current()) return;
  const exportPlain = h('button', { type: 'button', id: 'export-backup' }, 'Export plaintext backup');
  const exportSealed = h('button', { type: 'button', id: 'export-backup-enc' }, 'Export encrypted backup');
  const importPlain = h('input', { type: 'file', id: 'import-backup', accept: ACCEPT });
  const importSealed = h('input', { type: 'file', id: 'import-backup-enc', accept: ACCEPT });
  const importOnline = h('input', { type: 'file', id: 'import-online', accept: ACCEPT });
  const preview = h('pre', { id: 'online-preview', class: 'muted' });

  exportPlain.addEventListener('click', oneAtATime(exportPlainBackup));
  exportSealed.addEventListener('click', oneAtATime(exportEncryptedBackup));
  importPlain.addEventListener('change', onFile(importPlain, restorePlainBackup));
  importSealed.addEventListener('change', onFile(importSealed, restoreEncryptedBackup));
  importOnline.addEventListener('change', onFile(importOnline, (file) => importOnlineExport(file, preview)));

  replaceContent(panel,
    card('Local backup',
      h('p', { class: 'muted' },
        'Unlock your PIN first. Encrypted backups use Argon2id + AES-256-GCM (password 8+ characters).'),
      h('div', { class: 'actions' }, exportPlain, ' ', exportSealed),
      h('div', null,
        h('label', { class: 'file-label' }, 'Import plaintext backup ', importPlain)),
      h('div', null,
        h('label', { class: 'file-label' }, 'Import encrypted backup ', importSealed))),
    card('Import from ShepherdFolio Online',
      h('p', { class: 'muted' }, 'Use JSON from Online → Backup & Restore. Preview before import.'),
      h('label', { class: 'file-label' }, 'Online backup JSON ', importOnline),
      preview));
}

// A change handler for a file input: takes the first chosen file (none: no
// action) and clears the input, so that the same file can be chosen again
// after a cancelled or failed attempt.
function onFile(input, run) {
  return oneAtATime(async () => {
    const file = chosenFile(input);
    if (!file) return;
    try {
      await run(file);
    } finally {
      if (input.isConnected) input.value = '';
    }
  });
}

async function exportPlainBackup() {
  let text;
  try {
    text = await api.exportBackup();
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  saveTextFile(plainBackupFileName(), text);
}

async function exportEncryptedBackup() {
  const password = await promptDialog('Backup encryption password (8+ characters)', { masked: true });
  if (password === null) return;
  let text;
  try {
    text = await api.exportBackupEncrypted(password);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  saveTextFile(encryptedBackupFileName(), text);
}

async function restorePlainBackup(file) {
  const text = await readText(file);
  const replace = await confirmDialog('Replace all existing records? Choose Cancel to merge (if supported).');
  if (await act(() => api.importBackup(text, replace), 'giving')) await showMessage('Import complete.');
}

async function restoreEncryptedBackup(file) {
  const password = await promptDialog('Backup encryption password', { masked: true });
  if (password === null) return;
  const replace = await confirmDialog('Replace all existing records after restore? Cancel keeps current data if import fails.');
  const text = await readText(file);
  if (await act(() => api.importBackupEncrypted(text, password, replace), 'giving')) {
    await showMessage('Encrypted backup restored.');
  }
}

async function importOnlineExport(file, previewBlock) {
  const text = await readText(file);
  let preview;
  try {
    preview = await api.previewOnlineImport(text);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  previewBlock.textContent = previewText(preview);
  if (preview.duplicate === true) {
    if (!(await confirmDialog('This backup was imported before. Replace existing data?'))) return;
  }
  if (!(await confirmDialog(onlineImportQuestion(preview)))) return;
  let result;
  if (await act(async () => { result = await api.importOnlineBackup(text, preview.duplicate === true); }, 'giving')) {
    await showMessage(result.totals_match === true
      ? 'Import complete — totals reconciled.'
      : 'Import complete — contribution totals differ; review reports.');
  }
}
