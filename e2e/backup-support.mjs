// Steps shared by the Backup panel's window tests: the file dialog's answers
// under automation and the restore question.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dialog, dialogGone, withPage } from './ui-support.mjs';

export const RESTORE_QUESTION = 'Replace deletes the ledger\'s households, members, pledges, gifts and audit entries and puts the backup\'s in their place. '
  + 'Merge adds the backup\'s records and updates those with the same id. A safety copy of the ledger is made first.';
export const REPEATED_IMPORT_QUESTION = 'This backup was imported before. Importing it again deletes all of the ledger\'s households, members, pledges, gifts '
  + 'and audit entries, including those entered here by hand, and replaces them with the backup\'s. '
  + 'A safety copy of the ledger is made first. Delete and replace?';

// withPage with the file dialog's answers: app.choose(path) sets the file the
// next dialog chooses (null: the dialog is cancelled).
export async function withBackupPage(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'sf-choose-'));
  const answer = join(dir, 'answer');
  try {
    return await withPage({ env: { SF_AUTOMATION_CHOSEN_FILE: answer } }, (app) => {
      app.choose = (path) => writeFileSync(answer, path ?? '');
      app.choose(null);
      return fn(app);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Answers the three-way restore question.
export async function answerRestore(app, choice) {
  const d = await dialog(app);
  assert.equal(d.kind, 'choice', `expected the restore question, got ${JSON.stringify(d)}`);
  assert.equal(d.text, RESTORE_QUESTION);
  const buttons = await app.execute(`return [...document.querySelectorAll('#dialog button')].map((b) => b.textContent);`);
  assert.deepEqual(buttons, ['Cancel', 'Replace', 'Merge']);
  await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
  await app.click(`#dialog-${choice}`);
  await dialogGone(app);
}

