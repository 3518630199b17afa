// The Pledges panel: create a pledge and list every pledge's balance.

import * as api from './api.js';
import { act } from './app.js';
import { h, card, field, table } from './dom.js';
import { centsFromEntry, memberLabel, moneyText, todayUtc } from './format.js';

const asList = (value) => (Array.isArray(value) ? value : []);

// The pledge balances and the funds, fetched together; either failing
// leaves the panel undrawn.
async function load() {
  const [balances, funds] = await Promise.all([api.pledgeBalances(), api.listFunds()]);
  return { balances: asList(balances), funds: asList(funds) };
}

// data: members, balances, funds, today (optional).
export function renderPledges({ members, balances, funds, today }) {
  const form = h('form', { id: 'pledge-form' },
    field('Member', h('select', { name: 'member' },
      members.map((m) => h('option', { value: m.id }, memberLabel(m))))),
    field('Fund', h('select', { name: 'fund' },
      funds.map((f) => h('option', { value: f.id }, f.name)))),
    field('Label', h('input', { name: 'label', type: 'text', required: true })),
    field('Target ($)', h('input', { name: 'target', type: 'number', step: '0.01', required: true })),
    field('Start', h('input', { name: 'start', type: 'date', value: today ?? todayUtc() })),
    h('button', { type: 'submit' }, 'Save pledge'));

  const rows = balances.map((b) =>
    [b.member_name, b.label, moneyText(b.paid_cents), moneyText(b.outstanding_cents)]);

  return [
    card('New pledge', form),
    card('Balances',
      table(['Member', 'Pledge', 'Paid', 'Outstanding'], rows)),
  ];
}

async function savePledge(form) {
  const el = form.elements;
  await act(() => api.createPledge({
    memberId: el.member.value,
    fundId: el.fund.value,
    label: el.label.value,
    targetCents: centsFromEntry(el.target.value),
    startDate: el.start.value,
    endDate: null,
  }), 'pledges');
}

export const pledgesPanel = {
  load,
  render: renderPledges,
  events: {
    submit: [['#pledge-form', (form) => savePledge(form)]],
  },
};
