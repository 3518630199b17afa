// The Reports panel. Opened, it shows this year's totals per fund, the
// giving statement of the first member for this year, the pledge balances
// and the newest audit entries, as it always has; its controls ask for
// other periods and people:
//   - the summary over any date range;
//   - a statement for a member (found with the member finder) or a
//     household, over a calendar year or any date range;
//   - pledge balances of one fund, or only the open ones;
//   - the year-end statements of every donor for a year (one per donor or
//     per household), drawn for printing, one per printed page;
//   - CSV files for the accountant;
//   - the statement settings (address, acknowledgment, closing line).
// "Print" (or Ctrl+P) prints the report as shown, without its controls.
// A control redraws its own card; the rest of the panel stays.

import * as api from './api.js';
import { act } from './app.js';
import { showMessage } from './dialogs.js';
import { h, card, cut, field, option, replaceContent, table } from './dom.js';
import { chosenMember, memberFinder, NOT_CHOSEN } from './finder.js';
import {
  auditTime, dateProblem, errorText, FIRST_YEAR, LAST_YEAR, localYear, moneyText, shortId, todayUtc, yearRange,
} from './format.js';
import { printPage, saveCsvFile } from './report_output.js';
import { drawStatements, renderSettingsForm, saveStatementsPdf, shownName } from './statements.js';

export const NO_MEMBERS = 'Add members and gifts to generate contribution statements.';
export const YEAR_PROBLEM = 'Enter a year from ' + FIRST_YEAR + ' to ' + LAST_YEAR + '.';
export const RANGE_PROBLEM = 'The first day is after the last day.';
export const NO_HOUSEHOLD = 'Choose a household.';
export const NO_STATEMENTS = 'No donor has posted gifts in that year.';
// Pledge balances are shown this many at a time.
export const PLEDGES_PAGE = 50;

// The summary, the first member's statement (when there is a member), the
// first page of pledge balances, the audit entries, the funds for the
// choices and the statement settings, fetched together (the households are
// fetched when a household statement is asked for); any failing leaves
// the panel undrawn (the first failure in this order is shown).
async function load() {
  const year = localYear();
  const { fromDate, toDate } = yearRange(year);
  const firstThenStatement = api.searchMembers('', 1).then(async (found) => {
    const first = Array.isArray(found) && found.length > 0 ? found[0] : null;
    return { first, statement: first ? await api.memberStatement(first.id, year) : null };
  });
  const results = await Promise.allSettled([
    api.financialSummary(fromDate, toDate),
    firstThenStatement,
    api.listPledgesPage({ limit: PLEDGES_PAGE }),
    api.listContributionAudit(30),
    api.listFunds(),
    api.getStatementSettings(),
  ]);
  const failed = results.find((r) => r.status === 'rejected');
  if (failed) throw failed.reason;
  const [summary, { first, statement }, pledges, audit, funds, settings] = results.map((r) => r.value);
  const list = (v) => (Array.isArray(v) ? v : []);
  return {
    year, summary, statement, first,
    statementQuery: first ? { subject: 'member', member: first, period: 'year', year } : null,
    pledges: { fundId: null, open: false, rows: list(pledges?.rows), next: pledges?.next ?? null, back: [], after: null },
    audit: list(audit), households: null, funds: list(funds),
    settings: settings ?? {},
  };
}

// ---- the cards ----------------------------------------------------------

const isWholeYear = (from, to) => /^\d{4}-01-01$/.test(from ?? '') && to === from.slice(0, 4) + '-12-31';

function dateInput(name, value) {
  return h('input', { type: 'date', name, value: value ?? '' });
}

export function summaryCard(summary, year) {
  const range = summary.from_date ? { fromDate: summary.from_date, toDate: summary.to_date } : yearRange(year);
  const title = isWholeYear(range.fromDate, range.toDate)
    ? range.fromDate.slice(0, 4) + ' summary'
    : 'Summary ' + range.fromDate + ' to ' + range.toDate;
  return card(title,
    h('p', null, 'Grand total: ', h('strong', null, moneyText(summary.grand_total_cents))),
    h('ul', null, (summary.fund_totals ?? []).map((f) => h('li', null, f.fund_name + ': ' + moneyText(f.total_cents)))),
    h('form', { id: 'summary-form', class: 'report-controls' },
      field('From', dateInput('from', range.fromDate)),
      field('To', dateInput('to', range.toDate)),
      h('button', { type: 'submit' }, 'Show summary')));
}

function statementHeading(statement) {
  const name = statement.household_name !== undefined ? statement.household_name : statement.member_name;
  const text = String(name ?? '').trim();
  return text === '' ? 'Contribution statement — (no name)' : 'Contribution statement — ' + text;
}

// The household choices; `households` is null until they are fetched.
function householdOptions(households, selected) {
  if (households === null) return h('option', { value: '' }, 'Reading the households…');
  return [
    households.length === 0 ? h('option', { value: '' }, '— no households —') : null,
    households.map((hh) => option(hh.id, shownName(hh.name), { selected: hh.id === selected })),
  ];
}

// The statement form, showing `query` (what was asked last); `households`
// null: not fetched yet.
function statementForm(query, households) {
  const q = query ?? { subject: 'member', period: 'year', year: localYear() };
  const range = q.period === 'range' ? q : yearRange(q.year ?? localYear());
  const household = q.subject === 'household';
  const form = h('form', { id: 'statement-form', class: 'report-controls' },
    field('For', h('select', { name: 'subject' },
      h('option', { value: 'member', selected: !household }, 'A member'),
      h('option', { value: 'household', selected: household }, 'A household'))),
    h('div', { class: 'subject-member', hidden: household },
      memberFinder({ name: 'member', caption: 'Member', chosen: q.member ?? null })),
    h('div', { class: 'subject-household', hidden: !household },
      field('Household', h('select', { name: 'household' },
        householdOptions(households, q.householdId)))),
    field('Period', h('select', { name: 'period' },
      h('option', { value: 'year', selected: q.period !== 'range' }, 'Calendar year'),
      h('option', { value: 'range', selected: q.period === 'range' }, 'Date range'))),
    h('div', { class: 'period-year', hidden: q.period === 'range' },
      field('Year', h('input', { type: 'number', name: 'year', min: FIRST_YEAR, max: LAST_YEAR, step: 1,
        value: q.year ?? (q.fromDate ? Number(q.fromDate.slice(0, 4)) : localYear()) }))),
    h('div', { class: 'period-range', hidden: q.period !== 'range' },
      field('From', dateInput('from', range.fromDate ?? range.from)),
      field('To', dateInput('to', range.toDate ?? range.to))),
    h('button', { type: 'submit' }, 'Show statement'));
  form.chosenMatch = q.member ?? null; // the finder's match, kept for the next drawing
  return form;
}

// The statement card: the statement asked for (a member's for a year or a
// range, or a household's) above the form that asks for another.
export function statementCard(statement, query, households) {
  const form = statementForm(query, households);
  if (!statement) return card('Contribution statement', form);
  const household = statement.household_name !== undefined;
  const yearly = statement.year !== undefined || (query?.period === 'year' && isWholeYear(statement.from_date, statement.to_date));
  const lines = statement.lines ?? [];
  const rows = lines.map((l) => (household
    ? [l.gift_date, cut(shownName(l.member_name)), cut(l.fund_name), moneyText(l.amount_cents), l.status]
    : [l.gift_date, cut(l.fund_name), moneyText(l.amount_cents), l.status]));
  return card(statementHeading(statement),
    h('p', null, yearly ? 'Year total: ' : 'Total: ', h('strong', null, moneyText(statement.total_cents))),
    table(household ? ['Date', 'Giver', 'Fund', 'Amount', 'Status'] : ['Date', 'Fund', 'Amount', 'Status'], rows,
      { numeric: [household ? 3 : 2] }),
    yearly ? null : h('p', { class: 'muted' }, 'Gifts dated ' + statement.from_date + ' to ' + statement.to_date + '.'),
    form);
}

// A pledge's period: "2024-01-01 to 2024-12-31", or "from 2024-01-01" while open-ended.
export function periodText(p) {
  return p.end_date ? p.start_date + ' to ' + p.end_date : 'from ' + p.start_date;
}

function pledgeRows(pledges) {
  return pledges.map((p) => [cut(p.member_name), cut(p.fund_name), cut(p.label), periodText(p),
    moneyText(p.target_cents), moneyText(p.paid_cents), moneyText(p.outstanding_cents)]);
}

export function pledgesTable(pledges) {
  return table(['Member', 'Fund', 'Pledge', 'Period', 'Target', 'Paid', 'Outstanding'], pledgeRows(pledges),
    { numeric: [4, 5, 6] });
}

function pledgesPager(pledges) {
  return h('div', { class: 'pager', id: 'report-pledges-pager' },
    h('button', { type: 'button', 'data-report-pledges-back': '', disabled: pledges.back.length === 0 }, 'Previous'), ' ',
    h('button', { type: 'button', 'data-report-pledges-next': '', disabled: pledges.next === null }, 'Next'));
}

// pledges: { fundId, open, rows, next, back, after }, a page of the balances.
function pledgeCard(pledges, funds) {
  return card('Pledge balances',
    h('form', { id: 'pledge-filter', class: 'report-controls' },
      field('Fund', h('select', { name: 'fund' },
        h('option', { value: '' }, 'All funds'),
        funds.map((f) => option(f.id, f.name)))),
      h('label', { class: 'check' }, h('input', { type: 'checkbox', name: 'open' }), 'Only open pledges')),
    h('div', { class: 'pledge-balances' }, pledgesTable(pledges.rows)),
    pledgesPager(pledges));
}

function yearEndCard(year) {
  const node = card('Year-end statements',
    h('p', { class: 'muted' },
      'One statement for every donor with posted gifts in the year, one per printed page, with the church\'s '
      + 'name and address, the gifts, the totals per fund and the acknowledgment sentence. Voided gifts are '
      + 'left out.'),
    h('form', { id: 'year-end-form', class: 'report-controls' },
      field('Year', h('input', { type: 'number', name: 'year', min: FIRST_YEAR, max: LAST_YEAR, step: 1,
        value: year - 1 })),
      h('label', { class: 'check' }, h('input', { type: 'checkbox', name: 'byHousehold' }),
        'One statement per household'),
      h('button', { type: 'submit' }, 'Prepare statements'),
      h('button', { type: 'button', 'data-print-statements': true, disabled: true }, 'Print statements'),
      h('button', { type: 'button', 'data-save-statements-pdf': true }, 'Save year-end statements as PDF…')),
    h('p', { id: 'year-end-progress', role: 'status', 'aria-live': 'polite' }),
    h('div', { id: 'year-end-statements', class: 'statements' }));
  node.setAttribute('class', 'card year-end-card');
  return node;
}

function csvCard(year) {
  const range = yearRange(year);
  const button = (report, text) => h('button', { type: 'button', 'data-csv': report }, text);
  return card('Files for the accountant',
    h('form', { id: 'csv-form', class: 'report-controls' },
      field('From', dateInput('from', range.fromDate)),
      field('To', dateInput('to', range.toDate)),
      button('gifts', 'Gifts (CSV)'),
      button('summary', 'Fund totals (CSV)'),
      button('donor-totals', 'Totals per donor (CSV)'),
      button('pledges', 'Pledge balances (CSV)'),
      button('members', 'Members with lifetime giving (CSV)')));
}

function auditCard(audit) {
  return card('Audit trail (recent)',
    table(['When', 'Action', 'Contribution', 'By'],
      audit.map((a) => [auditTime(a.created_at), a.action, shortId(a.contribution_id), cut(a.actor)])));
}

// data: year, summary, statement (null without members), statementQuery,
// pledges, audit, households, funds, settings, writable.
export function renderReports(data) {
  const { year, summary, statement, audit = [] } = data;
  const households = data.households ?? null;
  return [
    h('p', { class: 'report-actions' },
      h('button', { type: 'button', 'data-report-print': true, title: 'Print the report as shown (Ctrl+P)' }, 'Print')),
    summaryCard(summary, year),
    statement
      ? statementCard(statement, data.statementQuery, households)
      : [h('p', { class: 'muted' }, NO_MEMBERS), statementCard(null, null, households)],
    pledgeCard(data.pledges ?? { rows: [], next: null, back: [] }, data.funds ?? []),
    auditCard(audit),
    yearEndCard(year),
    csvCard(year),
    card('Statement settings', renderSettingsForm(data.settings ?? {}, data.writable === true)),
  ].flat();
}

// ---- the controls -------------------------------------------------------

const closestCard = (el) => el.closest('section.card');

// A date range from a form's from/to, or a sentence saying what is wrong.
function formRange(form) {
  const from = form.elements.from;
  const to = form.elements.to;
  const problem = dateProblem(from.value, { badInput: from.validity?.badInput })
    ?? dateProblem(to.value, { badInput: to.validity?.badInput });
  if (problem) return { problem };
  if (from.value > to.value) return { problem: RANGE_PROBLEM };
  return { fromDate: from.value, toDate: to.value };
}

function formYear(input) {
  const text = String(input.value ?? '').trim();
  const y = Number(text);
  if (!/^\d{4}$/.test(text) || y < FIRST_YEAR || y > LAST_YEAR) return null;
  return y;
}

async function showSummary(form, data) {
  const range = formRange(form);
  if (range.problem) return showMessage(range.problem);
  const summary = await api.financialSummary(range.fromDate, range.toDate);
  closestCard(form).replaceWith(summaryCard(summary, data.year));
}

// What the statement form asks for, or { problem }.
function statementQuery(form) {
  const subject = form.elements.subject.value;
  const period = form.elements.period.value;
  const q = { subject, period };
  if (period === 'year') {
    q.year = formYear(form.elements.year);
    if (q.year === null) return { problem: YEAR_PROBLEM };
    Object.assign(q, yearRange(q.year));
  } else {
    const range = formRange(form);
    if (range.problem) return range;
    Object.assign(q, range);
  }
  if (subject === 'household') {
    q.householdId = form.elements.household.value;
    if (!q.householdId) return { problem: NO_HOUSEHOLD };
  } else {
    const { id } = chosenMember(form, 'member');
    if (!id) return { problem: NOT_CHOSEN };
    q.memberId = id;
    q.member = form.chosenMatch?.id === id ? form.chosenMatch : null;
  }
  return q;
}

async function showStatement(form, data) {
  const q = statementQuery(form);
  if (q.problem) return showMessage(q.problem);
  let statement;
  if (q.subject === 'household') statement = await api.householdStatement(q.householdId, q.fromDate, q.toDate);
  else if (q.period === 'year') statement = await api.memberStatement(q.memberId, q.year);
  else statement = await api.memberStatementRange(q.memberId, q.fromDate, q.toDate);
  const next = statementCard(statement, q, data.households ?? null);
  closestCard(form).replaceWith(next);
  next.querySelector('#statement-form button[type=submit]')?.focus();
}

// Shows the parts of the statement form that fit its choices; the
// households are fetched the first time a household is asked for.
async function statementChoices(form, data) {
  const household = form.elements.subject.value === 'household';
  const range = form.elements.period.value === 'range';
  form.querySelector('.subject-member').hidden = household;
  form.querySelector('.subject-household').hidden = !household;
  form.querySelector('.period-year').hidden = range;
  form.querySelector('.period-range').hidden = !range;
  if (!household || data.households !== null) return;
  const households = await api.listHouseholds();
  data.households = Array.isArray(households) ? households : [];
  if (form.isConnected) replaceContent(form.elements.household, householdOptions(data.households, null));
}

// Draws a page of the balances the filter asks for (the first page after a
// change of the filter); a change made while an answer was on its way is
// asked for again, so the table always fits the filter shown.
async function showPledges(form, data, after, back) {
  const asked = () => [form.elements.fund.value || null, form.elements.open.checked];
  let wanted;
  let page;
  do {
    wanted = asked();
    // Open: something left to pay, and not ended before today.
    page = await api.listPledgesPage({
      fundId: wanted[0], openOn: wanted[1] ? todayUtc() : null, unpaidOnly: wanted[1], after, limit: PLEDGES_PAGE,
    });
    if (JSON.stringify(asked()) !== JSON.stringify(wanted)) {
      after = null;
      back = [];
    }
  } while (form.isConnected && JSON.stringify(asked()) !== JSON.stringify(wanted));
  const rows = Array.isArray(page?.rows) ? page.rows : [];
  data.pledges = { fundId: wanted[0], open: wanted[1], rows, next: page?.next ?? null, back, after };
  const holder = closestCard(form);
  holder?.querySelector('.pledge-balances')?.replaceChildren(pledgesTable(rows));
  holder?.querySelector('#report-pledges-pager')?.replaceWith(pledgesPager(data.pledges));
}

const filterPledges = (form, data) => showPledges(form, data, null, []);

async function nextPledges(button, data) {
  const p = data.pledges;
  if (p.next === null) return;
  const section = closestCard(button);
  await showPledges(section.querySelector('#pledge-filter'), data, p.next, [...p.back, p.after]);
  section.querySelector('[data-report-pledges-next]:not([disabled])')?.focus();
}

async function previousPledges(button, data) {
  const p = data.pledges;
  if (p.back.length === 0) return;
  const section = closestCard(button);
  await showPledges(section.querySelector('#pledge-filter'), data, p.back[p.back.length - 1], p.back.slice(0, -1));
  section.querySelector('[data-report-pledges-back]:not([disabled])')?.focus();
}

let yearEndRun = 0;

async function prepareStatements(form) {
  const year = formYear(form.elements.year);
  if (year === null) return showMessage(YEAR_PROBLEM);
  const mine = ++yearEndRun;
  const panelCard = closestCard(form);
  const progress = panelCard.querySelector('#year-end-progress');
  const area = panelCard.querySelector('#year-end-statements');
  const printButton = form.querySelector('[data-print-statements]');
  printButton.disabled = true;
  area.replaceChildren();
  delete area.dataset.ready;
  progress.textContent = 'Reading the statements of ' + year + '…';
  const run = await api.yearEndStatements(year, form.elements.byHousehold.checked);
  const count = (run.statements ?? []).length;
  if (count === 0) {
    progress.textContent = NO_STATEMENTS;
    return;
  }
  const done = await drawStatements(area, run, {
    progress: (n, total) => { progress.textContent = 'Prepared ' + n + ' of ' + total + ' statements…'; },
    stillWanted: () => mine === yearEndRun && area.isConnected,
  });
  if (!done) return;
  progress.textContent = count + (count === 1 ? ' statement' : ' statements') + ' for ' + year
    + ' ready to print.';
  area.dataset.ready = 'true';
  area.dataset.year = String(year);
  printButton.disabled = false;
}

// The year's statements straight to a PDF file, without drawing them here.
async function saveStatements(form) {
  const year = formYear(form.elements.year);
  if (year === null) return showMessage(YEAR_PROBLEM);
  return saveStatementsPdf(year, form.elements.byHousehold.checked);
}

async function printReport(what) {
  const progress = document.getElementById('year-end-progress');
  const before = progress?.textContent;
  if (what === 'statements' && progress) progress.textContent = 'Printing…';
  try {
    await printPage(what);
  } finally {
    if (what === 'statements' && progress) progress.textContent = before;
  }
}

async function saveCsv(button) {
  const form = button.closest('form');
  const report = button.dataset.csv;
  let fromDate = null;
  let toDate = null;
  if (report !== 'pledges' && report !== 'members') {
    const range = formRange(form);
    if (range.problem) return showMessage(range.problem);
    ({ fromDate, toDate } = range);
  }
  const file = await api.reportCsv(report, fromDate, toDate);
  saveCsvFile(file.file_name, file.csv);
}

async function saveSettings(form) {
  const settings = {
    address: form.elements.address.value,
    acknowledgment: form.elements.acknowledgment.value,
    closing: form.elements.closing.value,
  };
  await act(() => api.setStatementSettings(settings), 'reports');
}

// Ctrl+P on the Reports tab prints the report as shown.
function onKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || (event.key !== 'p' && event.key !== 'P')) return;
  const button = document.querySelector('#panel [data-report-print]');
  if (!button) return;
  event.preventDefault();
  printReport('report').catch((error) => showMessage(errorText(error)));
}
globalThis.document?.addEventListener?.('keydown', onKey);

export const reportsPanel = {
  load,
  render: renderReports,
  events: {
    submit: [
      ['#summary-form', (form, data) => showSummary(form, data)],
      ['#statement-form', (form, data) => showStatement(form, data)],
      ['#year-end-form', (form) => prepareStatements(form)],
      ['#statement-settings', (form) => saveSettings(form)],
      ['#pledge-filter', (form, data) => filterPledges(form, data)],
    ],
    change: [
      ['#statement-form select[name=subject], #statement-form select[name=period]',
        (el, data) => statementChoices(el.closest('form'), data)],
      ['#pledge-filter', (form, data) => filterPledges(form, data)],
    ],
    'member-chosen': [['#statement-form', (form, data, event) => { form.chosenMatch = event.detail; }]],
    'member-cleared': [['#statement-form', (form) => { form.chosenMatch = null; }]],
    click: [
      ['[data-report-print]', () => printReport('report')],
      ['[data-print-statements]', () => printReport('statements')],
      ['[data-save-statements-pdf]', (button) => saveStatements(button.closest('form'))],
      ['[data-csv]', (button) => saveCsv(button)],
      ['[data-report-pledges-next]', (button, data) => nextPledges(button, data)],
      ['[data-report-pledges-back]', (button, data) => previousPledges(button, data)],
    ],
  },
};
