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

    // The restore question opens on Merge, its main answer; Escape, or
    // Enter on Cancel, chooses nothing.
    await app.click('#import-backup');
    let d = await dialog(app);
    assert.deepEqual([d.kind, d.focused], ['choice', 'dialog-merge']);
    await answered(app);
    await app.type('#dialog-merge', ESCAPE);
    await dialogGone(app);
    await app.click('#import-backup');
    await dialog(app);
    await app.type('#dialog-merge', TAB);
    await app.type('#restore-name', TAB);
    assert.equal(await focused(app), 'dialog-cancel');
    await answered(app);
    await app.type('#dialog-cancel', ENTER);
    await dialogGone(app);
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd),
      ['choose_file', 'check_backup_file', 'choose_file', 'check_backup_file']);
    // Tab cycles the church's name, Cancel and Merge (Replace waits for the
    // name), then Replace too once the name is typed; Enter on Merge merges.
    await app.click('#import-backup');
    await dialog(app);
    for (const [from, to] of [['#dialog-merge', 'restore-name'], ['#restore-name', 'dialog-cancel'],
      ['#dialog-cancel', 'dialog-merge']]) {
      await app.type(from, TAB);
      assert.equal(await focused(app), to);
    }
    await app.type('#restore-name', 'Grace Chapel');
    for (const [from, to] of [['#restore-name', 'dialog-cancel'], ['#dialog-cancel', 'dialog-replace'],
      ['#dialog-replace', 'dialog-merge']]) {
      await app.type(from, TAB);
      assert.equal(await focused(app), to);
    }
    await answered(app);
    await app.type('#dialog-merge', ENTER);
    await dialogGone(app);
    await expectMessage(app, 'Merged backup.json: nothing in the ledger changed, so no safety copy was kept.');
    assert.deepEqual((await calls(app, 'restore_backup_file')).map((c) => c.args.replace), [false]);

    // The new password's two masked entries: Tab cycles them, Cancel, OK and
    // back; Escape cancels, and the focus goes back to the button.
    await openPanel(app, 'backup');
    await recordCalls(app);
    await app.click('#export-backup-enc');
    await app.waitUntil(`return document.activeElement && document.activeElement.name === 'password';`);
    const entries = await app.execute(`return [...document.querySelectorAll('#new-password input')]
      .map((i) => [i.name, i.type, i.autocomplete]);`);
    assert.deepEqual(entries, [['password', 'password', 'new-password'], ['again', 'password', 'new-password']]);
    const focusedName = () => app.execute(`const a = document.activeElement; return a.name || a.id;`);
    await app.type('#new-password input[name=password]', 'long enough password' + TAB);
    assert.equal(await focusedName(), 'again');
    await app.type('#new-password input[name=again]', TAB);
    assert.equal(await focusedName(), 'new-password-cancel');
    await app.type('#new-password-cancel', TAB);
    assert.equal(await focusedName(), 'new-password-ok');
    await app.type('#new-password-ok', TAB);
    assert.equal(await focusedName(), 'password');
    await app.type('#new-password input[name=password]', ESCAPE);
    await app.waitUntil(`return !document.getElementById('new-password');`);
    assert.deepEqual(await calls(app), []);
    assert.equal(await focused(app), 'export-backup-enc');
    assert.equal(await app.execute(`return document.getElementById('app').inert;`), false);
  });
});
