// The Pledges panel: create a pledge and list every pledge's balance.

import * as api from './api.js';
import { act } from './app.js';
import { showMessage } from './dialogs.js';
import { h, card, cut, field, focusFirst, option, table } from './dom.js';
import { dateProblem, memberLabel, moneyText, parseAmount, todayUtc } from './format.js';

const asList = (value) => (Array.isArray(value) ? value : []);

// The pledge balances, the funds and the members, fetched together; any
// failing leaves the panel undrawn.
async function load() {
  const [balances, funds, members] = await Promise.all([api.pledgeBalances(), api.listFunds(), api.listMembers()]);
  return { balances: asList(balances), funds: asList(funds), members: asList(members) };
}

// data: members, balances, funds, today (optional).
export function renderPledges({ members, balances, funds, today }) {
  const form = h('form', { id: 'pledge-form', novalidate: true },
    field('Member', h('select', { name: 'member' },
      members.map((m) => option(m.id, memberLabel(m))))),
    field('Fund', h('select', { name: 'fund' },
      funds.map((f) => option(f.id, f.name)))),
    field('Label', h('input', { name: 'label', type: 'text', required: true })),
    field('Target ($)', h('input', { name: 'target', type: 'text', inputmode: 'decimal', autocomplete: 'off', required: true })),
    field('Start', h('input', { name: 'start', type: 'date', value: today ?? todayUtc() })),
    h('button', { type: 'submit' }, 'Save pledge'));

  const rows = balances.map((b) =>
    [cut(b.member_name), cut(b.label), moneyText(b.paid_cents), moneyText(b.outstanding_cents)]);

  return [
    card('New pledge', form),
    card('Balances',
      table(['Member', 'Pledge', 'Paid', 'Outstanding'], rows, { numeric: [2, 3] })),
  ];
}

// The page's own checks: a label, a target by the amount rule, and a start
// date (which may be left empty) that exists and lies in 1900-2100. A
// refused entry is explained, then its field gets the focus back.
async function savePledge(form) {
  const el = form.elements;
  const refuse = async (message, control) => {
    await showMessage(message);
    focusFirst(control);
  };
  if (el.label.value.trim() === '') return refuse('Enter a label for the pledge.', el.label);
  const target = parseAmount(el.target.value, { notPositive: 'Pledge target must be positive.' });
  if (target.error) return refuse(target.error, el.target);
  const badDate = dateProblem(el.start.value, { optional: true, badInput: el.start.validity?.badInput });
  if (badDate) return refuse(badDate, el.start);
  await act(() => api.createPledge({
    memberId: el.member.value,
    fundId: el.fund.value,
    label: el.label.value,
    targetCents: target.cents,
    startDate: el.start.value,
    endDate: null,
  }), 'pledges', { focus: () => focusFirst(document.querySelector('#pledge-form input[name=label]')) });
}

export const pledgesPanel = {
  load,
  render: renderPledges,
  events: {
    submit: [['#pledge-form', (form) => savePledge(form)]],
  },
};
