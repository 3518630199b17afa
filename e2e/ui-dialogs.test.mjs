// The in-page dialogs from the keyboard: Enter answers OK, Escape answers
// Cancel, Tab stays inside the dialog, and focus goes back afterwards.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ENTER, ESCAPE, calls, dialog, dialogGone, expectMessage, expectNoDialog, openPanel, recordCalls, setUp,
} from './ui-support.mjs';
import { withBackupPage } from './backup-support.mjs';

const TAB = '\uE004';
const focused = (app) => app.execute(`return document.activeElement ? document.activeElement.id : null;`);
const answered = (app) => app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);

test('confirmation and text entry from the keyboard', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    const text = await app.invoke('export_backup');
    const file = join(app.dir, 'backup.json');
    writeFileSync(file, text);
    await openPanel(app, 'backup');
    await recordCalls(app);
    app.choose(file);

    // The restore question opens on Cancel: Enter there, or Escape, chooses nothing.
    await app.click('#import-backup');
    let d = await dialog(app);
    assert.deepEqual([d.kind, d.focused], ['choice', 'dialog-cancel']);
    await answered(app);
    await app.type('#dialog-cancel', ENTER);
    await dialogGone(app);
    await app.click('#import-backup');
    await dialog(app);
    await answered(app);
    await app.type('#dialog-cancel', ESCAPE);
    await dialogGone(app);
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file', 'choose_file']);
    // Tab cycles Cancel, Replace, Merge and back; Enter on Merge merges.
    await app.click('#import-backup');
    await dialog(app);
    for (const [from, to] of [['cancel', 'replace'], ['replace', 'merge'], ['merge', 'cancel'], ['cancel', 'replace'],
      ['replace', 'merge']]) {
      await app.type(`#dialog-${from}`, TAB);
      assert.equal(await focused(app), `dialog-${to}`);
    }
    await answered(app);
    await app.type('#dialog-merge', ENTER);
    await dialogGone(app);
    await expectMessage(app, /^Merged backup\.json: /);
    assert.deepEqual((await calls(app, 'restore_backup_file')).map((c) => c.args.replace), [false]);

    // Tab cycles inside the text entry: input, Cancel, OK, input. Enter on Cancel cancels.
    await openPanel(app, 'backup');
    await recordCalls(app);
    await app.click('#export-backup-enc');
    d = await dialog(app);
    assert.deepEqual([d.kind, d.inputType, d.focused], ['prompt', 'password', 'dialog-input']);
    assert.equal(await app.execute(`return document.getElementById('dialog-input').autocomplete;`), 'off');
    await app.type('#dialog-input', 'long enough password' + TAB);
    assert.equal(await focused(app), 'dialog-cancel');
    await app.type('#dialog-cancel', TAB);
    assert.equal(await focused(app), 'dialog-ok');
    await app.type('#dialog-ok', TAB);
    assert.equal(await focused(app), 'dialog-input');
    await app.type('#dialog-input', TAB);
    await answered(app);
    await app.type('#dialog-cancel', ENTER);
    await dialogGone(app);
    assert.deepEqual(await calls(app), []);
    assert.equal(await focused(app), 'export-backup-enc');
    assert.equal(await app.execute(`return document.getElementById('app').inert;`), false);
  });
});
