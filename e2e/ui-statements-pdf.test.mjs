// The year-end statements saved as a PDF from the Reports panel: the file is
// chosen in the save dialog (under automation, the file named by
// SF_AUTOMATION_CHOSEN_FILE), written natively with its progress and Cancel
// over the page, and read back with pdftotext and pdfinfo.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withBackupPage } from './backup-support.mjs';
import { calls, expectMessage, expectNoDialog, openPanel, recordCalls, setUp, waitFor, waitIdle } from './ui-support.mjs';

const last = new Date().getFullYear() - 1;
const ACK = 'No goods or services were provided in exchange for these contributions.';

const gift = (app, memberId, fundId, amountCents, giftDate) =>
  app.invoke('record_contribution', { memberId, fundId, amountCents, giftDate, method: 'CASH' });

const pdfPages = (pdf) => Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }))[1]);
const pdfPage = (pdf, n) => execFileSync('pdftotext', ['-layout', '-f', String(n), '-l', String(n), pdf, '-'],
  { encoding: 'utf8' });

async function setChecked(app, css, checked) {
  await app.execute(`document.querySelector(${JSON.stringify(css)}).checked = ${JSON.stringify(checked)};`);
}

test('year-end statements saved as PDF to the chosen file: one page per donor, by household, Cancel', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    const amy = await app.invoke('create_member', { firstName: 'Amy', lastName: 'Adams' });
    const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
    const cy = await app.invoke('create_member', { firstName: 'Cy', lastName: 'Baker' });
    const bakers = await app.invoke('create_household', { name: 'Baker household' });
    for (const m of [bob, cy]) {
      await app.invoke('update_member', { id: m.id, firstName: m.first_name, lastName: m.last_name,
        householdId: bakers.id, email: null, phone: null, active: true });
    }
    await app.invoke('set_statement_settings', { address: '12 Chapel Lane', closing: 'Pat Lee, Treasurer',
      acknowledgment: ACK });
    await gift(app, amy.id, 'fund_tithe', 30000, `${last}-01-05`);
    await gift(app, amy.id, 'fund_missions', 1234, `${last}-11-05`);
    await gift(app, bob.id, 'fund_tithe', 5000, `${last}-03-01`);
    const voided = await gift(app, bob.id, 'fund_tithe', 77700, `${last}-04-01`);
    await app.invoke('void_contribution', { id: voided, reason: 'bounced' });
    await gift(app, cy.id, 'fund_offering', 2500, `${last}-07-04`);
    await gift(app, cy.id, 'fund_offering', 9900, `${last + 1}-01-04`); // another year
    await openPanel(app, 'reports');
    assert.equal(await app.value('#year-end-form input[name=year]'), String(last));

    // The save dialog cancelled: nothing is asked of the native side.
    await recordCalls(app);
    app.choose(null);
    await app.click('#year-end-form [data-save-statements-pdf]');
    await expectNoDialog(app);
    assert.deepEqual((await calls(app)).map((c) => c.cmd), ['choose_file']);

    // One page per donor, in name order, written where the dialog says.
    const pdf = join(app.dir, `statements ${last}.pdf`);
    writeFileSync(pdf, 'an older file');
    app.choose(pdf);
    await recordCalls(app);
    await app.click('#year-end-form [data-save-statements-pdf]');
    await expectMessage(app, `Saved 3 statements (3 pages) to statements ${last}.pdf.`);
    const [choose, saved] = await calls(app);
    assert.deepEqual(choose.args, { mode: 'save', suggestedName: `contribution-statements-${last}.pdf`,
      title: 'Save year-end statements as PDF' });
    // The page sent the dialog's token, never a path.
    assert.equal(saved.cmd, 'save_year_end_pdf');
    assert.match(saved.args.file, /^[0-9a-f]{32}$/);
    assert.deepEqual({ ...saved.args, file: 'token' }, { file: 'token', year: last, byHousehold: false });
    assert.equal(pdfPages(pdf), 3);
    const expected = [['Amy Adams', '$312.34'], ['Bob Baker', '$50.00'], ['Cy Baker', '$25.00']];
    for (const [i, [donor, total]] of expected.entries()) {
      const text = pdfPage(pdf, i + 1);
      assert.match(text, /Grace Chapel/, `page ${i + 1}:\n${text}`);
      assert.match(text, /12 Chapel Lane/);
      assert.match(text, new RegExp(`Donor: ${donor}`));
      assert.match(text, new RegExp(`Period: ${last}-01-01 to ${last}-12-31`));
      assert.match(text, new RegExp(`Total for ${last}: \\${total}`));
      assert.match(text, new RegExp(ACK.replace('.', '\\.')));
      assert.match(text, /Pat Lee, Treasurer/);
      assert.match(text, new RegExp(`Statement ${i + 1} of 3, page 1 of 1`));
      for (const [other] of expected.filter(([d]) => d !== donor)) assert.doesNotMatch(text, new RegExp(other));
    }
    // Neither the voided gift nor the next year's is on a statement.
    const all = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    assert.doesNotMatch(all, /\$777\.00|\$99\.00/);

    // By household: the Bakers on one statement.
    const grouped = join(app.dir, 'households.pdf');
    app.choose(grouped);
    await setChecked(app, '#year-end-form input[name=byHousehold]', true);
    await app.click('#year-end-form [data-save-statements-pdf]');
    await expectMessage(app, 'Saved 2 statements (2 pages) to households.pdf.');
    const baker = pdfPage(grouped, 2);
    assert.match(baker, /Household: Baker household/, baker);
    assert.match(baker, /Givers: Bob Baker, Cy Baker/);
    assert.match(baker, new RegExp(`Total for ${last}: \\$75\\.00`));
    assert.match(baker, new RegExp(`${last}-07-04\\s+Cy Baker\\s+Offerings\\s+\\$25\\.00`));
    assert.deepEqual(readdirSync(app.dir).filter((n) => n.includes('partial')), []);

    // A run of thousands: its progress shows over the page, and Cancel leaves
    // the file as it was.
    execFileSync('sqlite3', [app.dbPath, `
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
      INSERT INTO members (id, first_name, last_name, created_at, updated_at)
        SELECT 'bulk-' || i, 'Giver', 'Number ' || i, 'c', 'u' FROM n;
      INSERT INTO contributions (id, member_id, fund_id, amount_cents, gift_date, method, status, created_at, updated_at)
        SELECT 'bulk-gift-' || id, id, 'fund_tithe', 100, '${last}-06-01', 'CASH', 'POSTED', 'c', 'u'
        FROM members WHERE id LIKE 'bulk-%';`]);
    await setChecked(app, '#year-end-form input[name=byHousehold]', false);
    app.choose(pdf);
    await app.click('#year-end-form [data-save-statements-pdf]');
    await waitFor(app, '#work[data-phase=writing]', { timeout: 30000 });
    assert.match(await app.text('#work-text'), /^Writing statements: [\d,]+ of 6,003$/);
    await app.click('#work-cancel');
    await expectMessage(app, 'Cancelled; nothing was changed.');
    assert.equal(await app.execute('return !!document.getElementById("work");'), false);
    assert.equal(pdfPages(pdf), 3, 'the file saved before is untouched');
    assert.deepEqual(readdirSync(app.dir).filter((n) => n.includes('partial')), []);
    await waitIdle(app);
    assert.equal(existsSync(pdf) && readFileSync(pdf).subarray(0, 5).toString(), '%PDF-');
  });
});
