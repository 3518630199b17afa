// The Pledges panel: create a pledge, list every pledge's balance with its
// fund and period, and correct, close or delete a pledge. A pledge is closed
// by giving it an end date (today); a pledge that gifts pay towards cannot be
// deleted (the native side says so). "Only open pledges" hides the pledges
// whose end date has come; the choice is kept while the page is open.

import * as api from './api.js';
import { act } from './app.js';
import { confirmDialog, showMessage } from './dialogs.js';
import { h, card, cut, field, focusFirst, hiddenText, option, table } from './dom.js';
import { chosenMember, memberFinder, NOT_CHOSEN } from './finder.js';
import { dateProblem, moneyText, parseAmount, plainAmount, todayUtc } from './format.js';

const asList = (value) => (Array.isArray(value) ? value : []);

let openOnly = false;

// The pledge balances and the funds, fetched together; either failing
// leaves the panel undrawn.
async function load() {
  const [balances, funds] = await Promise.all([api.pledgeBalances(), api.listFunds()]);
  return { balances: asList(balances), funds: asList(funds) };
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

// data: balances, funds, writable, today (optional).
export function renderPledges({ balances, funds, writable, today }) {
  const day = today ?? todayUtc();
  const form = h('form', { id: 'pledge-form', novalidate: true },
    memberFinder({ name: 'member', caption: 'Member' }),
    field('Fund', h('select', { name: 'fund' },
      funds.map((f) => option(f.id, f.name)))),
    field('Label', h('input', { name: 'label', type: 'text', required: true })),
    field('Target ($)', h('input', { name: 'target', type: 'text', inputmode: 'decimal', autocomplete: 'off', required: true })),
    field('Start', h('input', { name: 'start', type: 'date', value: day })),
    h('button', { type: 'submit' }, 'Save pledge'));

  const fundName = new Map(funds.map((f) => [f.id, f.name]));
  const rows = balances.map((b) => {
    const open = pledgeOpen(b, day);
    const actions = writable
      ? h('span', { class: 'row-actions' },
        h('button', { type: 'button', 'data-pledge-edit': b.pledge_id }, 'Edit'), ' ',
        open ? h('button', { type: 'button', 'data-pledge-close': b.pledge_id }, 'Close') : null, open ? ' ' : null,
        h('button', { type: 'button', 'data-pledge-delete': b.pledge_id }, 'Delete'))
      : '';
    return [cut(b.member_name), cut(b.label), cut(fundName.get(b.fund_id) ?? ''), periodText(b),
      moneyText(b.paid_cents), moneyText(b.outstanding_cents), actions];
  });

  const list = table(['Member', 'Pledge', 'Fund', 'Period', 'Paid', 'Outstanding', hiddenText('Actions')], rows, {
    numeric: [4, 5],
    rowAttrs: (i) => ({
      'data-pledge': balances[i].pledge_id,
      'data-open': pledgeOpen(balances[i], day) ? 'true' : 'false',
      hidden: openOnly && !pledgeOpen(balances[i], day),
    }),
  });
  list.setAttribute('class', 'pledge-balances');
  return [
    card('New pledge', form),
    card('Balances',
      h('label', { class: 'inline' },
        h('input', { type: 'checkbox', id: 'pledges-open-only', checked: openOnly }), ' Only open pledges'),
      list),
  ];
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

function pledgeRow(id) {
  return [...document.querySelectorAll('#panel tr[data-pledge]')].find((tr) => tr.dataset.pledge === id) ?? null;
}

// After a change: the same button on the pledge's row, else its first button.
function focusPledge(id, attr) {
  return () => {
    const row = pledgeRow(id);
    focusFirst(row?.querySelector(`button[${attr}]`), row?.querySelector('button'),
      document.getElementById('pledges-open-only'));
  };
}

// Opens the correction form in a row under the pledge (one at a time).
function editPledge(id, balances, funds) {
  const b = balances.find((p) => p.pledge_id === id);
  const row = pledgeRow(id);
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

async function saveEdit(form) {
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

async function closePledge(id, balances) {
  const b = balances.find((p) => p.pledge_id === id);
  if (!b) return;
  const today = todayUtc();
  if (!(await confirmDialog('Close the pledge "' + b.label + '" of ' + b.member_name + ' as of ' + today + '?'))) return;
  await act(() => api.updatePledge({
    id,
    fundId: b.fund_id,
    label: b.label,
    targetCents: b.target_cents,
    startDate: b.start_date,
    endDate: today,
  }), 'pledges', { focus: focusPledge(id, 'data-pledge-edit') });
}

async function deletePledge(id, balances) {
  const b = balances.find((p) => p.pledge_id === id);
  if (!b) return;
  if (!(await confirmDialog('Delete the pledge "' + b.label + '" of ' + b.member_name + '?'))) return;
  await act(() => api.deletePledge(id), 'pledges',
    { focus: () => focusFirst(document.getElementById('pledges-open-only')) });
}

function showOpenOnly(checkbox) {
  openOnly = checkbox.checked;
  for (const tr of document.querySelectorAll('#panel tr[data-pledge]')) {
    tr.hidden = openOnly && tr.dataset.open !== 'true';
  }
  if (openOnly) document.querySelector('#panel tr.pledge-edit')?.remove();
}

export const pledgesPanel = {
  load,
  render: renderPledges,
  events: {
    submit: [
      ['#pledge-form', (form) => savePledge(form)],
      ['#pledge-edit-form', (form) => saveEdit(form)],
    ],
    click: [
      ['button[data-pledge-edit]', (button, data) => editPledge(button.dataset.pledgeEdit, data.balances, data.funds)],
      ['button[data-pledge-edit-cancel]', (button) => cancelEdit(button.dataset.pledgeEditCancel)],
      ['button[data-pledge-close]', (button, data) => closePledge(button.dataset.pledgeClose, data.balances)],
      ['button[data-pledge-delete]', (button, data) => deletePledge(button.dataset.pledgeDelete, data.balances)],
    ],
    change: [['#pledges-open-only', (checkbox) => showOpenOnly(checkbox)]],
  },
};
