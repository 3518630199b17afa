// The Backup panel: save plain and encrypted backups as files, restore them,
// and preview and import an export of the online edition.

import * as api from './api.js';
import { act } from './app.js';
import { confirmDialog, promptDialog, showMessage } from './dialogs.js';
import { h, card } from './dom.js';
import { chosenFile, readText, saveTextFile } from './files.js';
import {
  encryptedBackupFileName, errorText, onlineImportQuestion, plainBackupFileName, previewText,
} from './format.js';

const ACCEPT = '.json,application/json';

export function renderBackup() {
  return [
    card('Local backup',
      h('p', { class: 'muted' },
        'Unlock your PIN first. Encrypted backups use Argon2id + AES-256-GCM (password 8+ characters).'),
      h('div', { class: 'actions' },
        h('button', { type: 'button', id: 'export-backup' }, 'Export plaintext backup'), ' ',
        h('button', { type: 'button', id: 'export-backup-enc' }, 'Export encrypted backup')),
      h('div', null,
        h('label', { class: 'file-label' }, 'Import plaintext backup ',
          h('input', { type: 'file', id: 'import-backup', accept: ACCEPT }))),
      h('div', null,
        h('label', { class: 'file-label' }, 'Import encrypted backup ',
          h('input', { type: 'file', id: 'import-backup-enc', accept: ACCEPT })))),
    card('Import from ShepherdFolio Online',
      h('p', { class: 'muted' }, 'Use JSON from Online → Backup & Restore. Preview before import.'),
      h('label', { class: 'file-label' }, 'Online backup JSON ',
        h('input', { type: 'file', id: 'import-online', accept: ACCEPT })),
      h('pre', { id: 'online-preview', class: 'muted' })),
  ];
}

// A change handler for a file input: takes the first chosen file (none: no
// action) and clears the input, so that the same file can be chosen again
// after a cancelled or failed attempt.
function onFile(run) {
  return async (input) => {
    const file = chosenFile(input);
    if (!file) return;
    try {
      await run(file, input);
    } finally {
      if (input.isConnected) input.value = '';
    }
  };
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

async function importOnlineExport(file, input) {
  const previewBlock = input.closest('section').querySelector('#online-preview');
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

export const backupPanel = {
  render: renderBackup,
  events: {
    click: [
      ['#export-backup', () => exportPlainBackup()],
      ['#export-backup-enc', () => exportEncryptedBackup()],
    ],
    change: [
      ['#import-backup', onFile(restorePlainBackup)],
      ['#import-backup-enc', onFile(restoreEncryptedBackup)],
      ['#import-online', onFile(importOnlineExport)],
    ],
  },
};
