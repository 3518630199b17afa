// The Giving panel: record an offering, and review, correct and void the
// newest contributions.

import * as api from './api.js';
import { act, oneAtATime, state, writable } from './app.js';
import { promptDialog } from './dialogs.js';
import { h, card, field, replaceContent, table } from './dom.js';
import { centsFromEntry, memberLabel, moneyText, plainAmount, todayUtc } from './format.js';

export async function drawGiving(panel, ctx) {
  const balances = await api.pledgeBalances();
  if (!ctx.current()) return;
  const openPledges = (Array.isArray(balances) ? balances : []).filter((b) => b.outstanding_cents > 0);
  const canWrite = writable();

  let form = null;
  let fundSelect = null;
  let ready = false; // the form submits only once the drawing is complete
  const entry = card('Record offering');
  if (state.members.length === 0) {
    entry.append(h('p', { class: 'muted' }, 'Add members on the People tab before recording gifts.'));
  } else {
    fundSelect = h('select', { name: 'fund', id: 'fund-select' });
    form = h('form', { id: 'give-form' },
      field('Member', h('select', { name: 'member', required: true },
        state.members.map((m, i) => h('option', { value: m.id, selected: i === 0 }, memberLabel(m))))),
      field('Fund', fundSelect),
      field('Apply to pledge (optional)', h('select', { name: 'pledge' },
        h('option', { value: '' }, '— none —'),
        openPledges.map((p) => h('option', { value: p.pledge_id },
          p.member_name + ': ' + p.label + ' (' + moneyText(p.outstanding_cents) + ' left)')))),
      field('Amount ($)', h('input', { name: 'amount', type: 'number', step: '0.01', min: '0.01', required: true })),
      field('Date', h('input', { name: 'date', type: 'date', required: true, value: todayUtc() })),
      field('Method', h('input', { name: 'method', type: 'text', value: 'CASH' })),
      h('button', { type: 'submit', disabled: !canWrite }, 'Save offering'));
    form.addEventListener('submit', oneAtATime(async () => {
      if (!ready) return;
      await saveOffering(form);
    }));
    entry.append(form);
  }

  const rowButtons = [];
  const rows = state.contributions.map((c) => {
    let actions = '';
    if (c.status === 'POSTED' && canWrite) {
      const correct = h('button', { type: 'button', 'data-correct': c.id }, 'Correct');
      const voidButton = h('button', { type: 'button', 'data-void': c.id }, 'Void');
      rowButtons.push([correct, () => correctGift(c.id)], [voidButton, () => voidGift(c.id)]);
      actions = h('span', null, correct, ' ', voidButton);
    }
    return [c.gift_date, c.member_name, c.fund_name, moneyText(c.amount_cents), c.status, actions];
  });

  replaceContent(panel,
    canWrite ? null : h('p', { class: 'banner warn' },
      'Locked — unlock with your admin PIN before recording gifts or making changes.'),
    entry,
    card('History',
      table(['Date', 'Member', 'Fund', 'Amount', 'Status', ''], rows)));

  const funds = await api.listFunds();
  if (!ctx.current()) return;
  if (fundSelect) {
    fundSelect.replaceChildren(...(Array.isArray(funds) ? funds : []).map((f, i) =>
      h('option', { value: f.id, selected: i === 0 }, f.name)));
  }

  for (const [button, run] of rowButtons) button.addEventListener('click', oneAtATime(run));
  ready = true;
}

async function saveOffering(form) {
  const el = form.elements;
  const pledgeId = el.pledge.value;
  await act(() => api.recordContribution({
    memberId: el.member.value,
    fundId: el.fund.value,
    amountCents: centsFromEntry(el.amount.value),
    giftDate: el.date.value,
    method: el.method.value,
    memo: null,
    pledgeId: pledgeId === '' ? null : pledgeId,
  }), 'giving');
}

async function correctGift(id) {
  const gift = state.contributions.find((c) => c.id === id);
  if (!gift) return;
  const entry = await promptDialog('New amount ($)', { value: plainAmount(gift.amount_cents) });
  if (entry === null) return;
  await act(() => api.correctContribution({
    id: gift.id,
    amountCents: centsFromEntry(entry),
    giftDate: gift.gift_date,
    fundId: gift.fund_id,
    memo: gift.memo ?? null,
  }), 'giving');
}

async function voidGift(id) {
  const reason = await promptDialog('Reason for void? (at least 3 characters)');
  if (reason === null) return;
  if ([...reason.trim()].length < 3) return; // too short: no call, no message
  await act(() => api.voidContribution(id, reason), 'giving');
}
