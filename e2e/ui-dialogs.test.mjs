// The in-page dialogs from the keyboard: Enter answers OK, Escape answers
// Cancel, Tab stays inside the dialog, and focus goes back afterwards.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ENTER, ESCAPE, calls, dialog, dialogGone, expectMessage, openPanel, recordCalls, setUp,
  withPage,
} from './ui-support.mjs';

const TAB = '\uE004';
const focused = (app) => app.execute(`return document.activeElement ? document.activeElement.id : null;`);
const answered = (app) => app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);

test('confirmation and text entry from the keyboard', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const text = await app.invoke('export_backup');
    const file = join(app.dir, 'backup.json');
    writeFileSync(file, text);
    await openPanel(app, 'backup');
    await recordCalls(app);

    // Escape on the replace question means Cancel: a merge.
    await app.setFile('#import-backup', file);
    let d = await dialog(app);
    assert.deepEqual([d.kind, d.focused], ['confirm', 'dialog-ok']);
    await answered(app);
    await app.type('#dialog-ok', ESCAPE);
    await dialogGone(app);
    await expectMessage(app, 'Import complete.');
    // Enter means OK: a replace.
    await openPanel(app, 'backup');
    await app.setFile('#import-backup', file);
    await dialog(app);
    await answered(app);
    await app.type('#dialog-ok', ENTER);
    await dialogGone(app);
    await expectMessage(app, 'Import complete.');
    assert.deepEqual((await calls(app, 'import_backup')).map((c) => c.args.replace), [false, true]);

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
