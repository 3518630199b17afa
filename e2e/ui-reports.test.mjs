// The Reports panel's controls: a statement for a chosen member, household
// and period, the summary over a range, the pledge filter, the statement
// settings, the year-end statements printed to PDF (read back with
// pdftotext), and the CSV files for the accountant.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  calls, ENTER, expectMessage, lock, openPanel, recordCalls, setUp, shot, sql, tableRows, waitFor, waitIdle,
  withPage,
} from './ui-support.mjs';
import { pollUntil } from './harness.mjs';

const y = new Date().getFullYear(); // the window runs in this process's time zone
const last = y - 1;

const gift = (app, memberId, fundId, amountCents, giftDate, extra = {}) =>
  app.invoke('record_contribution', { memberId, fundId, amountCents, giftDate, method: 'CASH', ...extra });

// Sets a control of a form by script and tells the page it changed.
async function choose(app, form, name, value) {
  await app.execute(`const el = document.querySelector(${JSON.stringify(form)}).elements[${JSON.stringify(name)}];
    if (el.type === 'checkbox') el.checked = ${JSON.stringify(value)}; else el.value = ${JSON.stringify(value)};
    el.dispatchEvent(new Event('change', { bubbles: true }));`);
}

async function fill(app, css, text) {
  await app.clear(css);
  await app.type(css, text);
}

// Types into the statement form's member finder and takes the first match.
async function findMember(app, text) {
  const box = '#statement-form input[role=combobox][data-finder=member]';
  await app.clear(box);
  await app.type(box, text);
  await waitFor(app, '#statement-form [role=option]');
  await app.type(box, ENTER);
}

async function statementShown(app, heading) {
  await app.waitUntil(`const h = [...document.querySelectorAll('#panel .card h2')]
    .find((e) => e.textContent.startsWith('Contribution statement'));
    return !!h && h.textContent === ${JSON.stringify(heading)};`);
  await waitIdle(app);
  return app.execute(`const c = [...document.querySelectorAll('#panel .card')]
      .find((e) => e.querySelector('#statement-form'));
    return { total: c.querySelector('p').textContent,
      head: [...c.querySelectorAll('table thead th')].map((t) => t.textContent),
      rows: [...c.querySelectorAll('table tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)) };`);
}

async function seed(app) {
  const amy = await app.invoke('create_member', { firstName: 'Amy', lastName: 'Adams' });
  const bob = await app.invoke('create_member', { firstName: 'Bob', lastName: 'Baker' });
  const cy = await app.invoke('create_member', { firstName: 'Cy', lastName: 'Baker' });
  const home = await app.invoke('create_household', { name: 'Baker home' });
  for (const m of [bob, cy]) {
    await app.invoke('update_member', { id: m.id, firstName: m.first_name, lastName: m.last_name,
      householdId: home.id, email: null, phone: null, active: true });
  }
  return { amy, bob, cy, home };
}

test('a statement for a chosen member, year, range and household; the summary and pledges filtered', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { amy, bob, cy, home } = await seed(app);
    await gift(app, bob.id, 'fund_tithe', 10000, `${last}-01-01`);
    await gift(app, bob.id, 'fund_missions', 2500, `${last}-12-31`);
    await gift(app, bob.id, 'fund_tithe', 700, `${y}-02-01`);
    await gift(app, cy.id, 'fund_offering', 300, `${last}-06-15`);
    const roof = await app.invoke('create_pledge', { memberId: amy.id, fundId: 'fund_missions', label: 'Roof',
      targetCents: 5000, startDate: `${last}-01-01`, endDate: null });
    await app.invoke('create_pledge', { memberId: bob.id, fundId: 'fund_tithe', label: 'Tithe',
      targetCents: 1000, startDate: `${last}-02-01`, endDate: null });
    await app.invoke('create_pledge', { memberId: cy.id, fundId: 'fund_missions', label: 'Done',
      targetCents: 300, startDate: `${last}-03-01`, endDate: null });
    // Owes something, but its period ended: not open.
    await app.invoke('create_pledge', { memberId: cy.id, fundId: 'fund_missions', label: 'Bells',
      targetCents: 900, startDate: `${last - 1}-01-01`, endDate: `${last - 1}-12-31` });
    const done = sql(app, "SELECT id FROM pledges WHERE label = 'Done'")[0].id;
    await gift(app, cy.id, 'fund_missions', 300, `${last}-03-02`, { pledgeId: done });
    assert.ok(roof);

    await openPanel(app, 'reports');
    // The default: the first member by name, this year.
    assert.deepEqual(await statementShown(app, 'Contribution statement — Amy Adams'),
      { total: 'Year total: $0.00', head: ['Date', 'Fund', 'Amount', 'Status'], rows: [] });
    assert.equal(await app.value('#statement-form input[data-finder=member]'), 'Adams, Amy');

    // Another member and last year.
    await recordCalls(app);
    await findMember(app, 'bob');
    await fill(app, '#statement-form input[name=year]', String(last));
    await app.click('#statement-form button[type=submit]');
    assert.deepEqual(await statementShown(app, 'Contribution statement — Bob Baker'), {
      total: 'Year total: $125.00',
      head: ['Date', 'Fund', 'Amount', 'Status'],
      rows: [[`${last}-01-01`, 'Tithes', '$100.00', 'POSTED'], [`${last}-12-31`, 'Missions', '$25.00', 'POSTED']],
    });
    assert.deepEqual((await calls(app, 'member_statement')).map((c) => c.args), [{ memberId: bob.id, year: last }]);
    // The form keeps what was asked.
    assert.equal(await app.value('#statement-form input[data-finder=member]'), 'Baker, Bob');
    assert.equal(await app.value('#statement-form input[name=year]'), String(last));

    // A date range across the new year.
    await recordCalls(app);
    await choose(app, '#statement-form', 'period', 'range');
    assert.equal(await app.displayed('#statement-form input[name=year]'), false);
    await choose(app, '#statement-form', 'from', `${last}-12-31`);
    await choose(app, '#statement-form', 'to', `${y}-12-31`);
    await app.click('#statement-form button[type=submit]');
    await app.waitUntil(`return document.querySelector('#statement-form') && [...document.querySelectorAll('#panel .card p')]
      .some((p) => p.textContent === 'Gifts dated ${last}-12-31 to ${y}-12-31.');`);
    assert.deepEqual(await statementShown(app, 'Contribution statement — Bob Baker'), {
      total: 'Total: $32.00',
      head: ['Date', 'Fund', 'Amount', 'Status'],
      rows: [[`${last}-12-31`, 'Missions', '$25.00', 'POSTED'], [`${y}-02-01`, 'Tithes', '$7.00', 'POSTED']],
    });
    assert.deepEqual((await calls(app, 'member_statement_range')).map((c) => c.args),
      [{ memberId: bob.id, fromDate: `${last}-12-31`, toDate: `${y}-12-31` }]);

    // A range that ends before it starts is refused by the page.
    await recordCalls(app);
    await choose(app, '#statement-form', 'from', `${y}-12-31`);
    await choose(app, '#statement-form', 'to', `${y}-01-01`);
    await app.click('#statement-form button[type=submit]');
    await expectMessage(app, 'The first day is after the last day.');

    // The household, for last year: both givers' gifts, each line naming its giver.
    await recordCalls(app);
    await choose(app, '#statement-form', 'subject', 'household');
    // The households are read the first time a household is asked for.
    await app.waitUntil(`return [...document.querySelector('#statement-form select[name=household]').options]
      .some((o) => o.value === ${JSON.stringify(home.id)});`);
    await choose(app, '#statement-form', 'household', home.id);
    await choose(app, '#statement-form', 'period', 'year');
    await fill(app, '#statement-form input[name=year]', String(last));
    await app.click('#statement-form button[type=submit]');
    assert.deepEqual(await statementShown(app, 'Contribution statement — Baker home'), {
      total: 'Year total: $131.00',
      head: ['Date', 'Giver', 'Fund', 'Amount', 'Status'],
      rows: [
        [`${last}-01-01`, 'Bob Baker', 'Tithes', '$100.00', 'POSTED'],
        [`${last}-03-02`, 'Cy Baker', 'Missions', '$3.00', 'POSTED'],
        [`${last}-06-15`, 'Cy Baker', 'Offerings', '$3.00', 'POSTED'],
        [`${last}-12-31`, 'Bob Baker', 'Missions', '$25.00', 'POSTED'],
      ],
    });
    assert.deepEqual((await calls(app, 'household_statement')).map((c) => c.args),
      [{ householdId: home.id, fromDate: `${last}-01-01`, toDate: `${last}-12-31` }]);

    // A name typed but not chosen is refused.
    await choose(app, '#statement-form', 'subject', 'member');
    await app.clear('#statement-form input[data-finder=member]');
    await app.type('#statement-form input[data-finder=member]', 'Nobody at all');
    await app.click('#statement-form button[type=submit]');
    await expectMessage(app, 'Choose a member from the list.');

    // The summary over a range.
    await choose(app, '#summary-form', 'from', `${last}-06-01`);
    await choose(app, '#summary-form', 'to', `${last}-12-31`);
    await app.click('#summary-form button[type=submit]');
    await app.waitUntil(`return [...document.querySelectorAll('#panel .card h2')]
      .some((h) => h.textContent === 'Summary ${last}-06-01 to ${last}-12-31');`);
    assert.deepEqual(await app.execute(`const c = document.querySelector('#summary-form').closest('.card');
      return [c.querySelector('p').textContent, ...[...c.querySelectorAll('li')].map((li) => li.textContent)];`),
    ['Grand total: $28.00', 'Tithes: $0.00', 'Offerings: $3.00', 'Missions: $25.00']);

    // Pledge balances: every pledge, then one fund, then only the open ones.
    const pledges = () => tableRows(app, '#panel .pledge-balances table');
    assert.deepEqual(await pledges(), [
      ['Cy Baker', 'Missions', 'Done', `from ${last}-03-01`, '$3.00', '$3.00', '$0.00'],
      ['Bob Baker', 'Tithes', 'Tithe', `from ${last}-02-01`, '$10.00', '$0.00', '$10.00'],
      ['Amy Adams', 'Missions', 'Roof', `from ${last}-01-01`, '$50.00', '$0.00', '$50.00'],
      ['Cy Baker', 'Missions', 'Bells', `${last - 1}-01-01 to ${last - 1}-12-31`, '$9.00', '$0.00', '$9.00'],
    ]);
    await recordCalls(app);
    await choose(app, '#pledge-filter', 'fund', 'fund_missions');
    await app.waitUntil(`return document.querySelectorAll('#panel .pledge-balances tbody tr').length === 3;`);
    await choose(app, '#pledge-filter', 'open', true);
    await app.waitUntil(`return document.querySelectorAll('#panel .pledge-balances tbody tr').length === 1;`);
    assert.deepEqual(await pledges(), [['Amy Adams', 'Missions', 'Roof', `from ${last}-01-01`, '$50.00', '$0.00', '$50.00']]);
    const todayUtc = new Date().toISOString().slice(0, 10);
    assert.deepEqual((await calls(app, 'list_pledges_page')).map((c) => c.args), [
      { query: null, fundId: 'fund_missions', openOn: null, unpaidOnly: false, after: null, limit: 50 },
      { query: null, fundId: 'fund_missions', openOn: todayUtc, unpaidOnly: true, after: null, limit: 50 }]);
    await shot(app, 'reports-controls');
  });
});

test('statement settings: saved in the ledger, said not to be in backups, read-only when locked', async () => {
  await withPage(async (app) => {
    await setUp(app);
    await openPanel(app, 'reports');
    const form = await app.execute(`const f = document.getElementById('statement-settings');
      return { note: f.querySelector('p').textContent, ack: f.elements.acknowledgment.value,
        address: f.elements.address.value, disabled: f.querySelector('button[type=submit]').disabled };`);
    assert.match(form.note, /not part of backups/);
    assert.deepEqual([form.ack, form.address, form.disabled],
      ['No goods or services were provided in exchange for these contributions.', '', false]);
    await fill(app, '#statement-settings textarea[name=address]', `12 Chapel Lane${ENTER}Springfield`);
    await fill(app, '#statement-settings input[name=closing]', 'Pat Lee, Treasurer');
    await app.click('#statement-settings button[type=submit]');
    await app.waitUntil(`const f = document.getElementById('statement-settings');
      return !!f && f.elements.closing.value === 'Pat Lee, Treasurer';`);
    assert.deepEqual(sql(app, 'SELECT address, acknowledgment, closing FROM statement_settings'), [{
      address: '12 Chapel Lane\nSpringfield',
      acknowledgment: 'No goods or services were provided in exchange for these contributions.',
      closing: 'Pat Lee, Treasurer',
    }]);
    await lock(app);
    await openPanel(app, 'reports');
    assert.equal(await app.execute(`return document.querySelector('#statement-settings button[type=submit]').disabled;`), true);
    assert.equal(await app.value('#statement-settings textarea[name=address]'), '12 Chapel Lane\nSpringfield');
  });
});

test('year-end statements print to PDF, one page per donor; Ctrl+P prints the report', async () => {
  const out = mkdtempSync(join(tmpdir(), 'sf-print-'));
  const pdf = join(out, 'statements.pdf');
  try {
    await withPage({ env: { SF_PRINT_PDF: pdf } }, async (app) => {
      await setUp(app);
      const { amy, bob, cy } = await seed(app);
      await app.invoke('set_statement_settings', { address: '12 Chapel Lane', closing: 'Pat Lee, Treasurer',
        acknowledgment: 'No goods or services were provided in exchange for these contributions.' });
      await gift(app, amy.id, 'fund_tithe', 30000, `${last}-01-05`);
      await gift(app, amy.id, 'fund_missions', 1234, `${last}-11-05`);
      await gift(app, bob.id, 'fund_tithe', 5000, `${last}-03-01`);
      const voided = await gift(app, bob.id, 'fund_tithe', 77700, `${last}-04-01`);
      await app.invoke('void_contribution', { id: voided, reason: 'bounced' });
      await gift(app, cy.id, 'fund_offering', 2500, `${last}-07-04`);
      await gift(app, cy.id, 'fund_offering', 9900, `${y}-01-04`); // another year

      await openPanel(app, 'reports');
      assert.equal(await app.value('#year-end-form input[name=year]'), String(last));
      await app.click('#year-end-form button[type=submit]');
      await waitFor(app, '#year-end-statements[data-ready]', { timeout: 20000 });
      assert.equal(await app.text('#year-end-progress'), `3 statements for ${last} ready to print.`);
      await app.click('#year-end-form [data-print-statements]');
      await pollUntil(() => existsSync(pdf) && statSync(pdf).size > 0, 'no PDF was written', { timeout: 30000 });
      await waitIdle(app, { timeout: 30000 });
      assert.equal(await app.execute('return document.documentElement.dataset.print === undefined;'), true);

      const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }))[1]);
      assert.equal(pages, 3, 'one page per donor');
      const page = (n) => execFileSync('pdftotext', ['-layout', '-f', String(n), '-l', String(n), pdf, '-'],
        { encoding: 'utf8' });
      const expected = [
        ['Amy Adams', '$312.34'],
        ['Bob Baker', '$50.00'],
        ['Cy Baker', '$25.00'],
      ];
      for (const [i, [donor, total]] of expected.entries()) {
        const text = page(i + 1);
        assert.match(text, /Grace Chapel/, `page ${i + 1}`);
        assert.match(text, /12 Chapel Lane/);
        assert.match(text, new RegExp(`Donor: ${donor}`));
        assert.match(text, new RegExp(`Period: ${last}-01-01 to ${last}-12-31`));
        assert.match(text, new RegExp(`Total for ${last}: +\\${total}`));
        assert.match(text, /No goods or services were provided in exchange for these contributions\./);
        assert.match(text, /Pat Lee, Treasurer/);
        assert.match(text, new RegExp(`Statement ${i + 1} of 3`));
        // No controls, no browser header or footer and no other donor on the page.
        assert.doesNotMatch(text, /Prepare statements|Audit trail|app:\/\/|ShepherdFolio Desktop/);
        for (const [other] of expected.filter(([d]) => d !== donor)) assert.doesNotMatch(text, new RegExp(other));
      }
      // The voided gift is not on the printed statement.
      assert.doesNotMatch(page(2), /777\.00/);

      // Ctrl+P prints the report as shown, without its controls.
      rmSync(pdf);
      await app.type('[data-report-print]', '\uE009p\uE009');
      await pollUntil(() => existsSync(pdf) && statSync(pdf).size > 0, 'Ctrl+P wrote no PDF', { timeout: 30000 });
      await waitIdle(app, { timeout: 30000 });
      const report = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
      assert.match(report, new RegExp(`${y} summary`));
      assert.match(report, /Contribution statement — Amy Adams/);
      assert.match(report, /Audit trail \(recent\)/);
      assert.doesNotMatch(report, /Show statement|Prepare statements|Statement settings|Files for the accountant/);
    });
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

// RFC 4180 records: quoted fields with doubled quotes and line breaks inside.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { cell += '"'; i += 1; } else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') { row.push(cell); cell = ''; } else if (ch === '\r' && text[i + 1] === '\n') {
      row.push(cell); rows.push(row); row = []; cell = ''; i += 1;
    } else cell += ch;
  }
  assert.equal(cell + row.length, '0', 'the file ends with a line break');
  return rows;
}

test('CSV files for the accountant: the gifts and the totals per donor, saved and read back', async () => {
  await withPage(async (app) => {
    await setUp(app);
    const { amy, bob } = await seed(app);
    await gift(app, amy.id, 'fund_tithe', 123450, `${y}-01-01`, { memo: '=HYPERLINK("x")' });
    await gift(app, bob.id, 'fund_missions', 5, `${y}-12-31`, { memo: 'a, "quoted"\nmemo' });
    await gift(app, bob.id, 'fund_missions', 99, `${last}-12-31`); // before the period

    await openPanel(app, 'reports');
    await app.click('#csv-form [data-csv=gifts]');
    const gifts = parseCsv(readFileSync(await app.waitForDownload(`gifts ${y}-01-01 to ${y}-12-31.csv`), 'utf8'));
    assert.deepEqual(gifts, [
      ['Date', 'Member', 'Household', 'Fund', 'Amount', 'Method', 'Memo', 'Status', 'Pledge'],
      [`${y}-01-01`, 'Amy Adams', '', 'Tithes', '1234.50', 'CASH', '\'=HYPERLINK("x")', 'POSTED', ''],
      [`${y}-12-31`, 'Bob Baker', 'Baker home', 'Missions', '0.05', 'CASH', 'a, "quoted"\nmemo', 'POSTED', ''],
    ]);

    await choose(app, '#csv-form', 'from', `${last}-01-01`);
    await app.click('#csv-form [data-csv=donor-totals]');
    const donors = parseCsv(readFileSync(await app.waitForDownload(`donor-totals ${last}-01-01 to ${y}-12-31.csv`), 'utf8'));
    assert.deepEqual(donors.map((r) => [r[1], r[3], r[4]]), [
      ['Member', 'Gifts', 'Total'], ['Amy Adams', '1', '1234.50'], ['Bob Baker', '2', '1.04']]);

    await app.click('#csv-form [data-csv=summary]');
    const summary = parseCsv(readFileSync(await app.waitForDownload(`summary ${last}-01-01 to ${y}-12-31.csv`), 'utf8'));
    assert.deepEqual(summary, [['Fund', 'Total'], ['Tithes', '1234.50'], ['Offerings', '0.00'], ['Missions', '1.04'],
      ['All funds', '1235.54']]);
  });
});
