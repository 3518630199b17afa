// The Pledges panel: create a pledge and list every pledge's balance.

import * as api from './api.js';
import { act, oneAtATime, state } from './app.js';
import { h, card, field, replaceContent, table } from './dom.js';
import { centsFromEntry, memberLabel, moneyText, todayUtc } from './format.js';

export async function drawPledges(panel, ctx) {
  const balances = await api.pledgeBalances();
  if (!ctx.current()) return;
  const funds = await api.listFunds();
  if (!ctx.current()) return;

  const form = h('form', { id: 'pledge-form' },
    field('Member', h('select', { name: 'member' },
      state.members.map((m) => h('option', { value: m.id }, memberLabel(m))))),
    field('Fund', h('select', { name: 'fund' },
      (Array.isArray(funds) ? funds : []).map((f) => h('option', { value: f.id }, f.name)))),
    field('Label', h('input', { name: 'label', type: 'text', required: true })),
    field('Target ($)', h('input', { name: 'target', type: 'number', step: '0.01', required: true })),
    field('Start', h('input', { name: 'start', type: 'date', value: todayUtc() })),
    h('button', { type: 'submit' }, 'Save pledge'));

  const rows = (Array.isArray(balances) ? balances : []).map((b) =>
    [b.member_name, b.label, moneyText(b.paid_cents), moneyText(b.outstanding_cents)]);

  replaceContent(panel,
    card('New pledge', form),
    card('Balances',
      table(['Member', 'Pledge', 'Paid', 'Outstanding'], rows)));

  form.addEventListener('submit', oneAtATime(() => savePledge(form)));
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
