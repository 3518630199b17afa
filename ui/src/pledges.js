// The Pledges panel: create a pledge, list the pledges' balances with their
// fund and period a page at a time (list_pledges_page, newest start date
// first), and correct, close or delete a pledge. A pledge is closed by giving
// it an end date (today); a pledge that gifts pay towards cannot be deleted
// (the native side says so). "Only open pledges" lists the pledges that go on
// after today (no end date, or one still to come, asked of the native side as
// open on tomorrow), so that a pledge closed today leaves the list at once;
// the choice is kept while the page is open. After a change the page that was shown is
// read again and shown, with the change.

import * as api from './api.js';
import { act } from './app.js';
import { confirmDialog, showMessage } from './dialogs.js';
import { h, card, cut, field, focusFirst, hiddenText, option } from './dom.js';
import { chosenMember, memberFinder, NOT_CHOSEN } from './finder.js';
import { dateProblem, errorText, moneyText, parseAmount, plainAmount, todayUtc } from './format.js';

export const PAGE_SIZE = 50;

const asList = (value) => (Array.isArray(value) ? value : []);

let openOnly = false;
// The page to show at the next opening: kept by a change made on a page, so
// that the refresh after it comes back to that page; any other opening
// starts at the first page.
let keptPage = null;

// The day after `day` (YYYY-MM-DD).
export function dayAfter(day) {
  const d = new Date(day + 'T00:00:00Z');
  d.setUTCDate(d.getUTCDate() + 1);
  return todayUtc(d);
}

// One page of pledges as `list` asks (its filter, after its key).
function fetchPage(list, after) {
  return api.listPledgesPage({ openOn: list.openOnly ? dayAfter(list.day) : null, unpaidOnly: false, after,
    limit: PAGE_SIZE });
}

// The first page (or the page kept by a change) and the funds, fetched
// together; either failing leaves the panel undrawn. A kept page whose key
// is gone (its pledge was deleted meanwhile) gives the first page.
async function load() {
  const kept = keptPage;
  keptPage = null;
  const list = { openOnly, day: todayUtc(), rows: [], next: null, back: [], after: null };
  const first = async () => {
    if (kept && kept.openOnly === openOnly && kept.after !== null) {
      try {
        const page = await fetchPage(list, kept.after);
        Object.assign(list, { after: kept.after, back: kept.back });
        return page;
      } catch {
        // the page's key is gone: start again from the first page
      }
    }
    return fetchPage(list, null);
  };
  const [page, funds] = await Promise.all([first(), api.listFunds()]);
  list.rows = asList(page.rows);
  list.next = page.next ?? null;
  return { list, funds: asList(funds) };
}

// Open on `today`: no end date, or an end date still to come. A pledge
// closed today (its end date is today) is no longer open.
export function pledgeOpen(balance, today) {
  return balance.end_date === null || balance.end_date === undefined || balance.end_date > today;
}

// "2025-01-01 – 2025-12-31", "2025-01-01 – open"; an empty start shows as "—".
export function periodText(balance) {
  const start = balance.start_date ? balance.start_date : '—';
  return start + ' – ' + (balance.end_date ? balance.end_date : 'open');
}

function pledgeRow(b, writable, day) {
  const open = pledgeOpen(b, day);
  const actions = writable
    ? h('span', { class: 'row-actions' },
      h('button', { type: 'button', 'data-pledge-edit': b.pledge_id }, 'Edit'), ' ',
      open ? h('button', { type: 'button', 'data-pledge-close': b.pledge_id }, 'Close') : null, open ? ' ' : null,
      h('button', { type: 'button', 'data-pledge-delete': b.pledge_id }, 'Delete'))
    : '';
  const cells = [cut(b.member_name), cut(b.label), cut(b.fund_name ?? ''), periodText(b),
    moneyText(b.paid_cents), moneyText(b.outstanding_cents), actions];
  return h('tr', { 'data-pledge': b.pledge_id, 'data-open': open ? 'true' : 'false' },
    cells.map((cell, i) => h('td', { class: i === 4 || i === 5 ? 'num' : null }, cell)));
}

function pledgesBody(list, writable) {
  return list.rows.length === 0
    ? [h('tr', { class: 'empty' }, h('td', { colspan: '7', class: 'muted' }, 'No pledges.'))]
    : list.rows.map((b) => pledgeRow(b, writable, list.day));
}

function pager(list) {
  return h('div', { class: 'pager', id: 'pledges-pager' },
    h('button', { type: 'button', 'data-pledges-back': '', disabled: list.back.length === 0 }, 'Previous'), ' ',
    h('button', { type: 'button', 'data-pledges-next': '', disabled: list.next === null }, 'Next'));
}

// data: list, funds, writable, today (optional).
export function renderPledges({ list, funds, writable, today }) {
  const day = today ?? list.day ?? todayUtc();
  const form = h('form', { id: 'pledge-form', novalidate: true },
    memberFinder({ name: 'member', caption: 'Member' }),
    field('Fund', h('select', { name: 'fund' },
      funds.map((f) => option(f.id, f.name)))),
    field('Label', h('input', { name: 'label', type: 'text', required: true })),
    field('Target ($)', h('input', { name: 'target', type: 'text', inputmode: 'decimal', autocomplete: 'off', required: true })),
    field('Start', h('input', { name: 'start', type: 'date', value: day })),
    h('button', { type: 'submit' }, 'Save pledge'));

  const headers = ['Member', 'Pledge', 'Fund', 'Period', 'Paid', 'Outstanding', hiddenText('Actions')];
  const table = h('table', { class: 'pledge-balances' },
    h('thead', null, h('tr', null, headers.map((text, i) => h('th', { scope: 'col', class: i === 4 || i === 5 ? 'num' : null }, text)))),
    h('tbody', null, pledgesBody({ ...list, day }, writable)));
  return [
    card('New pledge', form),
    card('Balances',
      h('label', { class: 'inline' },
        h('input', { type: 'checkbox', id: 'pledges-open-only', checked: list.openOnly }), ' Only open pledges'),
      table, pager(list)),
  ];
}

function redrawList(panel, data) {
  panel.querySelector('table.pledge-balances tbody')?.replaceChildren(...pledgesBody(data.list, data.writable));
  panel.querySelector('#pledges-pager')?.replaceWith(pager(data.list));
}

async function showPage(panel, data, after, back) {
  const { list } = data;
  const page = await fetchPage(list, after);
  list.rows = asList(page.rows);
  list.next = page.next ?? null;
  list.after = after;
  list.back = back;
  redrawList(panel, data);
}

async function nextPage(button, data) {
  const { list } = data;
  if (list.next === null) return;
  const panel = button.closest('#panel');
  await showPage(panel, data, list.next, [...list.back, list.after]);
  focusFirst(panel.querySelector('button[data-pledges-next]:not([disabled])'), panel.querySelector('button[data-pledges-back]'));
}

async function previousPage(button, data) {
  const { list } = data;
  if (list.back.length === 0) return;
  const panel = button.closest('#panel');
  await showPage(panel, data, list.back[list.back.length - 1], list.back.slice(0, -1));
  focusFirst(panel.querySelector('button[data-pledges-back]:not([disabled])'), panel.querySelector('button[data-pledges-next]'));
}

// A change made on the page shown: the refresh after it comes back to it.
function keepPage(list) {
  keptPage = { openOnly: list.openOnly, after: list.after, back: list.back };
}

// The page's own checks: a member chosen from the finder's list, a label, a
// target by the amount rule, and a start date (which may be left empty) that
// exists and lies in 1900-2100. A refused entry is explained, then its field
// gets the focus back.
async function refuse(message, control) {
  await showMessage(message);
  focusFirst(control);
}

async function savePledge(form) {
  const el = form.elements;
  const member = chosenMember(form, 'member');
  if (member.id === '') return refuse(NOT_CHOSEN, form.querySelector('input[data-finder=member]'));
  if (el.label.value.trim() === '') return refuse('Enter a label for the pledge.', el.label);
  const target = parseAmount(el.target.value, { notPositive: 'Pledge target must be positive.' });
  if (target.error) return refuse(target.error, el.target);
  const badDate = dateProblem(el.start.value, { optional: true, badInput: el.start.validity?.badInput });
  if (badDate) return refuse(badDate, el.start);
  await act(() => api.createPledge({
    memberId: member.id,
    fundId: el.fund.value,
    label: el.label.value,
    targetCents: target.cents,
    startDate: el.start.value,
    endDate: null,
  }), 'pledges', { focus: () => focusFirst(document.querySelector('#pledge-form input[data-finder=member]')) });
}

function rowOf(id) {
  return [...document.querySelectorAll('#panel tr[data-pledge]')].find((tr) => tr.dataset.pledge === id) ?? null;
}

// After a change: the same button on the pledge's row, else its first button.
function focusPledge(id, attr) {
  return () => {
    const row = rowOf(id);
    focusFirst(row?.querySelector(`button[${attr}]`), row?.querySelector('button'),
      document.getElementById('pledges-open-only'));
  };
}

// Opens the correction form in a row under the pledge (one at a time).
function editPledge(id, rows, funds) {
  const b = rows.find((p) => p.pledge_id === id);
  const row = rowOf(id);
  if (!b || !row) return;
  document.querySelector('#panel tr.pledge-edit')?.remove();
  const form = h('form', { id: 'pledge-edit-form', 'data-id': id, novalidate: true },
    field('Label', h('input', { name: 'label', type: 'text', value: b.label })),
    field('Target ($)', h('input', { name: 'target', type: 'text', inputmode: 'decimal', autocomplete: 'off',
      value: plainAmount(b.target_cents) })),
    field('Fund', h('select', { name: 'fund' },
      funds.map((f) => option(f.id, f.name, { selected: f.id === b.fund_id })))),
    field('Start', h('input', { name: 'start', type: 'date', value: b.start_date ?? '' })),
    field('End (empty: open)', h('input', { name: 'end', type: 'date', value: b.end_date ?? '' })),
    h('button', { type: 'submit' }, 'Save changes'), ' ',
    h('button', { type: 'button', 'data-pledge-edit-cancel': id }, 'Cancel'));
  const edit = h('tr', { class: 'pledge-edit' }, h('td', { colspan: String(row.children.length) }, form));
  row.after(edit);
  focusFirst(form.elements.label);
}

async function saveEdit(form, data) {
  const el = form.elements;
  const id = form.dataset.id;
  if (el.label.value.trim() === '') return refuse('Enter a label for the pledge.', el.label);
  const target = parseAmount(el.target.value, { notPositive: 'Pledge target must be positive.' });
  if (target.error) return refuse(target.error, el.target);
  const badStart = dateProblem(el.start.value, { optional: true, badInput: el.start.validity?.badInput });
  if (badStart) return refuse(badStart, el.start);
  const badEnd = dateProblem(el.end.value, { optional: true, badInput: el.end.validity?.badInput });
  if (badEnd) return refuse(badEnd, el.end);
  if (el.end.value !== '' && el.end.value < el.start.value) {
    return refuse('The end date cannot be before the start date.', el.end);
  }
  keepPage(data.list);
  await act(() => api.updatePledge({
    id,
    fundId: el.fund.value,
    label: el.label.value,
    targetCents: target.cents,
    startDate: el.start.value,
    endDate: el.end.value === '' ? null : el.end.value,
  }), 'pledges', { focus: focusPledge(id, 'data-pledge-edit') });
}

function cancelEdit(id) {
  document.querySelector('#panel tr.pledge-edit')?.remove();
  focusPledge(id, 'data-pledge-edit')();
}

async function closePledge(id, data) {
  const b = data.list.rows.find((p) => p.pledge_id === id);
  if (!b) return;
  const today = todayUtc();
  if (!(await confirmDialog('Close the pledge "' + b.label + '" of ' + b.member_name + ' as of ' + today + '?'))) return;
  keepPage(data.list);
  await act(() => api.updatePledge({
    id,
    fundId: b.fund_id,
    label: b.label,
    targetCents: b.target_cents,
    startDate: b.start_date,
    endDate: today,
  }), 'pledges', { focus: focusPledge(id, 'data-pledge-edit') });
}

async function deletePledge(id, data) {
  const b = data.list.rows.find((p) => p.pledge_id === id);
  if (!b) return;
  if (!(await confirmDialog('Delete the pledge "' + b.label + '" of ' + b.member_name + '?'))) return;
  keepPage(data.list);
  await act(() => api.deletePledge(id), 'pledges',
    { focus: () => focusFirst(document.getElementById('pledges-open-only')) });
}

// "Only open pledges": the first page of the list asked for.
async function showOpenOnly(checkbox, data) {
  openOnly = checkbox.checked;
  data.list.openOnly = openOnly;
  const panel = checkbox.closest('#panel');
  panel.querySelector('tr.pledge-edit')?.remove();
  try {
    await showPage(panel, data, null, []);
  } catch (error) {
    await showMessage(errorText(error));
  }
}

export const pledgesPanel = {
  load,
  render: renderPledges,
  events: {
    submit: [
      ['#pledge-form', (form) => savePledge(form)],
      ['#pledge-edit-form', (form, data) => saveEdit(form, data)],
    ],
    click: [
      ['button[data-pledge-edit]', (button, data) => editPledge(button.dataset.pledgeEdit, data.list.rows, data.funds)],
      ['button[data-pledge-edit-cancel]', (button) => cancelEdit(button.dataset.pledgeEditCancel)],
      ['button[data-pledge-close]', (button, data) => closePledge(button.dataset.pledgeClose, data)],
      ['button[data-pledge-delete]', (button, data) => deletePledge(button.dataset.pledgeDelete, data)],
      ['button[data-pledges-next]', (button, data) => nextPage(button, data)],
      ['button[data-pledges-back]', (button, data) => previousPage(button, data)],
    ],
    change: [['#pledges-open-only', (checkbox, data) => showOpenOnly(checkbox, data)]],
  },
};
