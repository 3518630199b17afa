// The Funds panel: add a fund, rename one, change the order in which funds
// are offered (the fund choices and the summary follow it), and delete a fund
// that no gift or pledge names. Every change needs the open session; the
// native side refuses it otherwise and its message is shown.

import * as api from './api.js';
import { act } from './app.js';
import { confirmDialog, promptDialog, showMessage } from './dialogs.js';
import { h, card, cut, field, focusFirst, hiddenText, table } from './dom.js';

const asList = (value) => (Array.isArray(value) ? value : []);

async function load() {
  return { funds: asList(await api.listFunds()) };
}

// data: funds (in their order), writable.
export function renderFunds({ funds, writable }) {
  const form = h('form', { id: 'fund-form', novalidate: true },
    field('Fund name', h('input', { name: 'name', type: 'text', autocomplete: 'off', required: true })),
    h('button', { type: 'submit' }, 'Add fund'));

  const rows = funds.map((f, i) => [
    String(i + 1),
    cut(f.name),
    h('span', { class: 'row-actions' },
      h('button', { type: 'button', 'data-fund-rename': f.id, 'aria-label': 'Rename ' + f.name }, 'Rename'), ' ',
      h('button', { type: 'button', 'data-fund-up': f.id, disabled: i === 0, 'aria-label': 'Move ' + f.name + ' up' }, 'Up'), ' ',
      h('button', {
        type: 'button', 'data-fund-down': f.id, disabled: i === funds.length - 1, 'aria-label': 'Move ' + f.name + ' down',
      }, 'Down'), ' ',
      h('button', { type: 'button', 'data-fund-delete': f.id, 'aria-label': 'Delete ' + f.name }, 'Delete')),
  ]);

  return [
    writable ? null : h('p', { class: 'banner warn' },
      'Locked — unlock with your admin PIN before changing funds.'),
    card('New fund', form),
    card('Funds',
      h('p', { class: 'muted' }, 'Funds are offered in this order when gifts and pledges are recorded.'),
      table(['#', 'Fund', hiddenText('Actions')], rows, {
        rowAttrs: (i) => ({ 'data-fund': funds[i].id }),
      })),
  ];
}

// After a change: the same button of the fund's row when it is still
// enabled, else the row's first button.
function focusFund(id, attr) {
  return () => {
    const row = [...document.querySelectorAll('#panel tr[data-fund]')].find((tr) => tr.dataset.fund === id);
    const same = row?.querySelector(`button[${attr}]`);
    focusFirst(same && !same.disabled ? same : null, row?.querySelector('button:not([disabled])'), row);
  };
}

async function addFund(form) {
  const input = form.elements.name;
  if (input.value.trim() === '') {
    await showMessage('Fund name is required.');
    focusFirst(input);
    return;
  }
  await act(() => api.createFund(input.value), 'funds',
    { focus: () => focusFirst(document.querySelector('#fund-form input[name=name]')) });
}

async function renameFund(id, funds) {
  const fund = funds.find((f) => f.id === id);
  if (!fund) return;
  const name = await promptDialog('New name for the fund', { value: fund.name });
  if (name === null || name === fund.name) return;
  await act(() => api.renameFund(id, name), 'funds', { focus: focusFund(id, 'data-fund-rename') });
}

async function moveFund(id, funds, step) {
  const ids = funds.map((f) => f.id);
  const at = ids.indexOf(id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= ids.length) return;
  [ids[at], ids[to]] = [ids[to], ids[at]];
  await act(() => api.setFundOrder(ids), 'funds',
    { focus: focusFund(id, step < 0 ? 'data-fund-up' : 'data-fund-down') });
}

async function deleteFund(id, funds) {
  const fund = funds.find((f) => f.id === id);
  if (!fund) return;
  if (!(await confirmDialog('Delete the fund "' + fund.name + '"?'))) return;
  await act(() => api.deleteFund(id), 'funds',
    { focus: () => focusFirst(document.querySelector('#fund-form input[name=name]')) });
}

export const fundsPanel = {
  load,
  render: renderFunds,
  events: {
    submit: [['#fund-form', (form) => addFund(form)]],
    click: [
      ['button[data-fund-rename]', (button, data) => renameFund(button.dataset.fundRename, data.funds)],
      ['button[data-fund-up]', (button, data) => moveFund(button.dataset.fundUp, data.funds, -1)],
      ['button[data-fund-down]', (button, data) => moveFund(button.dataset.fundDown, data.funds, 1)],
      ['button[data-fund-delete]', (button, data) => deleteFund(button.dataset.fundDelete, data.funds)],
    ],
  },
};
