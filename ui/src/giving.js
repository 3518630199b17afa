// The Giving panel: record an offering, and review, correct and void the
// newest contributions. The form is shown complete (fund choices included)
// or, while locked, with "Save offering" disabled.

import * as api from './api.js';
import { act } from './app.js';
import { batchCard } from './batch.js';
import { promptDialog, showMessage } from './dialogs.js';
import { h, card, cut, field, focusFirst, hiddenText, option, table } from './dom.js';
import { dateProblem, memberLabel, moneyText, parseAmount, plainAmount, todayUtc } from './format.js';

const asList = (value) => (Array.isArray(value) ? value : []);

// The pledge balances and the funds, fetched together. Without balances the
// panel is not drawn; without funds it is drawn with no fund choices (and
// "Save offering" disabled) and the failure is shown.
async function load() {
  const [balances, funds] = await Promise.allSettled([api.pledgeBalances(), api.listFunds()]);
  if (balances.status === 'rejected') throw balances.reason;
  const data = {
    openPledges: asList(balances.value).filter((b) => b.outstanding_cents > 0),
    funds: funds.status === 'fulfilled' ? asList(funds.value) : [],
  };
  if (funds.status === 'rejected') data.failure = funds.reason;
  return data;
}

// data: members, contributions, writable, openPledges, funds, today (optional).
export function renderGiving(data) {
  const { members, contributions, writable, openPledges, funds } = data;
  const entry = card('Record offering');
  if (members.length === 0) {
    entry.append(h('p', { class: 'muted' }, 'Add members on the People tab before recording gifts.'));
  } else {
    entry.append(h('form', { id: 'give-form', novalidate: true },
      field('Member', h('select', { name: 'member', required: true },
        members.map((m, i) => option(m.id, memberLabel(m), { selected: i === 0 })))),
      field('Fund', h('select', { name: 'fund', id: 'fund-select' },
        funds.map((f, i) => option(f.id, f.name, { selected: i === 0 })))),
      field('Apply to pledge (optional)', h('select', { name: 'pledge' },
        h('option', { value: '' }, '— none —'),
        openPledges.map((p) => option(p.pledge_id,
          p.member_name + ': ' + p.label + ' (' + moneyText(p.outstanding_cents) + ' left)')))),
      field('Amount ($)', h('input', { name: 'amount', type: 'text', inputmode: 'decimal', autocomplete: 'off', required: true })),
      field('Date', h('input', { name: 'date', type: 'date', required: true, value: data.today ?? todayUtc() })),
      field('Method', h('input', { name: 'method', type: 'text', value: 'CASH' })),
      h('button', { type: 'submit', disabled: !writable || funds.length === 0 }, 'Save offering')));
  }

  const rows = contributions.map((c) => {
    const actions = c.status === 'POSTED' && writable
      ? h('span', null,
        h('button', { type: 'button', 'data-correct': c.id }, 'Correct'), ' ',
        h('button', { type: 'button', 'data-void': c.id }, 'Void'))
      : '';
    return [c.gift_date, cut(c.member_name), cut(c.fund_name), moneyText(c.amount_cents), c.status, actions];
  });

  return [
    writable ? null : h('p', { class: 'banner warn' },
      'Locked — unlock with your admin PIN before recording gifts or making changes.'),
    entry,
    card('History',
      table(['Date', 'Member', 'Fund', 'Amount', 'Status', hiddenText('Actions')], rows, {
        numeric: [3],
        rowAttrs: (i) => ({ 'data-gift': contributions[i].id }),
      })),
    batchCard(data),
  ];
}

// The page's own checks of an entry, before any command: a refused entry
// is explained in a message, then the field gets the focus back.
async function refuse(message, control) {
  await showMessage(message);
  focusFirst(control);
}

// After a correction or a void: the gift's row, on its first button if it
// still has one.
function focusGift(id) {
  return () => {
    const row = [...document.querySelectorAll('#panel tr[data-gift]')].find((tr) => tr.dataset.gift === id);
    focusFirst(row?.querySelector('button'), row);
  };
}

async function saveOffering(form) {
  const el = form.elements;
  if (el.fund.options.length === 0) return; // the funds could not be fetched: nothing to save with
  const amount = parseAmount(el.amount.value);
  if (amount.error) return refuse(amount.error, el.amount);
  const badDate = dateProblem(el.date.value, { badInput: el.date.validity?.badInput });
  if (badDate) return refuse(badDate, el.date);
  const pledgeId = el.pledge.value;
  await act(() => api.recordContribution({
    memberId: el.member.value,
    fundId: el.fund.value,
    amountCents: amount.cents,
    giftDate: el.date.value,
    method: el.method.value,
    memo: null,
    pledgeId: pledgeId === '' ? null : pledgeId,
  }), 'giving', { focus: () => focusFirst(document.querySelector('#give-form input[name=amount]')) });
}

async function correctGift(id, contributions) {
  const gift = contributions.find((c) => c.id === id);
  if (!gift) return;
  const entry = await promptDialog('New amount ($)', { value: plainAmount(gift.amount_cents) });
  if (entry === null) return;
  const amount = parseAmount(entry);
  if (amount.error) {
    await showMessage(amount.error);
    return;
  }
  await act(() => api.correctContribution({
    id: gift.id,
    amountCents: amount.cents,
    giftDate: gift.gift_date,
    fundId: gift.fund_id,
    memo: gift.memo ?? null,
  }), 'giving', { focus: focusGift(gift.id) });
}

async function voidGift(id) {
  const reason = await promptDialog('Reason for void? (at least 3 characters)');
  if (reason === null) return;
  if ([...reason.trim()].length < 3) return; // too short: no call, no message
  await act(() => api.voidContribution(id, reason), 'giving', { focus: focusGift(id) });
}

export const givingPanel = {
  load,
  render: renderGiving,
  events: {
    submit: [['#give-form', (form) => saveOffering(form)]],
    click: [
      ['button[data-correct]', (button, data) => correctGift(button.dataset.correct, data.contributions)],
      ['button[data-void]', (button) => voidGift(button.dataset.void)],
    ],
  },
};
