// The Giving panel: record an offering, then the History of every gift
// (history.js). The member is chosen with the member finder; once chosen, the
// pledges of that member and of their household are offered first. Every
// other open pledge stays reachable under "All open pledges", with its
// owner's name (one spouse may pay the other's pledge): the newest ones are
// offered at the opening, and "Find an open pledge" looks any of them up by
// the owner's name or the pledge's label (list_pledges_page), a few at a time.
// A saved offering keeps fund, date and method for the next one, puts the
// cursor back on the member finder, says what was saved, and updates only
// what it touched: the History's rows and the balance of the pledge it paid.
// Nothing is fetched again wholesale.

import * as api from './api.js';
import { batchCard, batchWritable } from './batch.js';
import { showMessage } from './dialogs.js';
import { chosenMember, memberFinder, NOT_CHOSEN, setChosen } from './finder.js';
import { h, card, field, focusFirst, option, replaceContent } from './dom.js';
import { cutText, dateProblem, errorText, moneyText, parseAmount, todayUtc } from './format.js';
import {
  addGift, applyFilter, clearFilter, correctGift, loadHistory, newerPage, olderPage, redrawHistory, renderHistory,
  toggleAudit, voidGift,
} from './history.js';

const asList = (value) => (Array.isArray(value) ? value : []);

const NO_MEMBERS = 'Add members on the People tab before recording gifts.';
const LOCKED = 'Locked — unlock with your admin PIN before recording gifts or making changes.';

// How many open pledges "All open pledges" offers at once.
export const PLEDGES_OFFERED = 20;

// Open pledges (something left to pay, not ended before today) whose owner
// or label holds `query`.
async function openPledgesMatching(query) {
  const page = await api.listPledgesPage({ query, openOn: todayUtc(), unpaidOnly: true, limit: PLEDGES_OFFERED });
  return { rows: asList(page?.rows), more: (page?.next ?? null) !== null };
}

// The newest open pledges, the funds, the History's first page and whether
// there is any member (the first member in name order, read from its
// index), fetched together. Without pledges, History or members the panel
// is not drawn; without funds it is drawn with no fund choices (and "Save
// offering" disabled) and the failure is shown.
async function load() {
  const [pledges, funds, history, anyMember] = await Promise.allSettled([
    openPledgesMatching(''), api.listFunds(), loadHistory(), api.listMembersPage({ limit: 1 })]);
  for (const r of [pledges, history, anyMember]) if (r.status === 'rejected') throw r.reason;
  const data = {
    openPledges: pledges.value.rows,
    morePledges: pledges.value.more,
    memberPledges: [],
    funds: funds.status === 'fulfilled' ? asList(funds.value) : [],
    history: history.value,
    hasMembers: asList(anyMember.value?.rows).length > 0,
  };
  if (funds.status === 'rejected') data.failure = funds.reason;
  return data;
}

// What "All open pledges" holds: said when the list does not hold every match.
function foundText({ openPledges, morePledges, pledgeQuery = '' }) {
  if (pledgeQuery !== '' && openPledges.length === 0) return 'No open pledge matches.';
  if (!morePledges) return '';
  return 'All open pledges: the first ' + openPledges.length + ' shown; type an owner\'s name or a label to find others.';
}

const pledgeText = (p) => p.member_name + ': ' + p.label + ' (' + moneyText(p.outstanding_cents) + ' left)';

// The pledge choices: none, then the chosen member's and household's open
// pledges, then every open pledge.
export function pledgeOptions({ openPledges, memberPledges }, selected = '') {
  // (The own group carries the class "own", which redrawPledges tells apart.)
  const own = memberPledges.filter((p) => p.outstanding_cents > 0);
  const open = openPledges.filter((p) => p.outstanding_cents > 0);
  const opt = (p) => option(p.pledge_id, pledgeText(p), { selected: p.pledge_id === selected });
  return [
    h('option', { value: '' }, '— none —'),
    own.length ? h('optgroup', { label: 'This member and household', class: 'own' }, own.map(opt)) : null,
    own.length ? h('optgroup', { label: 'All open pledges' }, open.map(opt)) : open.map(opt),
  ];
}

function banner() {
  return h('p', { class: 'banner warn', id: 'locked-banner' }, LOCKED);
}

// data: writable, openPledges, memberPledges, funds, history, hasMembers, today (optional).
export function renderGiving(data) {
  const { writable, funds } = data;
  const entry = card('Record offering');
  if (!data.hasMembers) {
    entry.append(h('p', { class: 'muted' }, NO_MEMBERS));
  } else {
    entry.append(h('form', { id: 'give-form', novalidate: true },
      memberFinder({ name: 'member', caption: 'Member', id: 'give-member' }),
      field('Fund', h('select', { name: 'fund', id: 'fund-select' },
        funds.map((f, i) => option(f.id, f.name, { selected: i === 0 })))),
      field('Apply to pledge (optional)', h('select', { name: 'pledge' }, pledgeOptions(data))),
      field('Find an open pledge', h('input', { name: 'pledgeQuery', type: 'search', autocomplete: 'off',
        placeholder: 'Owner\'s name or pledge label', 'aria-describedby': 'pledge-found' })),
      h('p', { id: 'pledge-found', class: 'muted finder-status', 'aria-live': 'polite' }, foundText(data)),
      field('Amount ($)', h('input', { name: 'amount', type: 'text', inputmode: 'decimal', autocomplete: 'off', required: true })),
      field('Date', h('input', { name: 'date', type: 'date', required: true, value: data.today ?? todayUtc() })),
      field('Method', h('input', { name: 'method', type: 'text', value: 'CASH' })),
      h('button', { type: 'submit', disabled: !writable || funds.length === 0 }, 'Save offering'),
      h('p', { id: 'give-confirm', class: 'confirm', role: 'status' })));
  }
  return [writable ? null : banner(), entry, renderHistory(data), batchCard(data)];
}

// After a lock or an unlock: the banner, "Save offering" and the History's
// row buttons follow; entries typed and the page of History read stay.
function setWritable(panel, data) {
  const old = panel.querySelector('#locked-banner');
  if (data.writable) old?.remove();
  else if (!old) panel.prepend(banner());
  const save = panel.querySelector('#give-form button[type=submit]');
  if (save) save.disabled = !data.writable || data.funds.length === 0;
  batchWritable(data.writable);
  redrawHistory(panel, data);
}

// Draws the pledge choices again (a member chosen or cleared, a search
// answered). A pledge chosen before stays chosen, and stays offered even
// when the new lists leave it out.
function redrawPledges(form, data) {
  const select = form.elements.pledge;
  const selected = select.value;
  const kept = selected !== '' ? [...select.options].find((o) => o.value === selected) : null;
  const listed = (list) => list.some((p) => p.pledge_id === selected && p.outstanding_cents > 0);
  const extra = kept && !listed(data.openPledges) && !listed(data.memberPledges) ? kept : null;
  replaceContent(select, pledgeOptions(data, selected));
  if (extra) {
    const group = select.querySelector('optgroup:not(.own)') ?? select;
    group.insertBefore(extra, group === select ? select.options[1] ?? null : group.firstChild);
  }
  select.value = selected;
  if (select.value !== selected) select.value = '';
  const found = form.querySelector('#pledge-found');
  if (found) found.textContent = foundText(data);
}

// "Find an open pledge": the open pledges whose owner or label holds the
// text typed; only the answer to the latest text is drawn.
let pledgeSearch = 0;
async function findPledges(input, data) {
  const form = input.closest('form');
  const query = input.value.trim();
  const mine = ++pledgeSearch;
  let found;
  try {
    found = await openPledgesMatching(query);
  } catch (error) {
    if (mine === pledgeSearch) await showMessage(errorText(error));
    return;
  }
  if (mine !== pledgeSearch || !form.isConnected) return;
  data.openPledges = found.rows;
  data.morePledges = found.more;
  data.pledgeQuery = query;
  redrawPledges(form, data);
}

// A pledge's choices after its balance changed: their texts, or gone once
// nothing is left to pay.
function redrawPledge(form, pledge) {
  for (const o of [...form.elements.pledge.options]) {
    if (o.value !== pledge.pledge_id) continue;
    if (pledge.outstanding_cents <= 0) {
      o.remove();
      continue;
    }
    const whole = pledgeText(pledge);
    const shown = cutText(whole);
    o.textContent = shown;
    if (shown === whole) o.removeAttribute('title');
    else o.title = whole;
  }
}

// A member chosen: their own and their household's open pledges first.
async function memberChosen(form, data, event) {
  const id = event.detail?.id;
  if (!id) return;
  let pledges;
  try {
    pledges = asList(await api.listMemberPledges(id));
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  if (chosenMember(form).id !== id) return; // another member was chosen meanwhile
  data.memberPledges = pledges;
  redrawPledges(form, data);
}

function memberCleared(form, data) {
  data.memberPledges = [];
  redrawPledges(form, data);
}

// A pledge's balance after a gift to it changed by `paid` cents (negative
// for a correction down or a void).
function pledgePaid(data, pledgeId, paid) {
  if (!pledgeId) return;
  for (const list of [data.openPledges, data.memberPledges]) {
    for (const p of list) {
      if (p.pledge_id !== pledgeId) continue;
      p.paid_cents = (p.paid_cents ?? 0) + paid;
      p.outstanding_cents -= paid;
    }
  }
  const form = document.getElementById('give-form');
  const pledge = [...data.openPledges, ...data.memberPledges].find((p) => p.pledge_id === pledgeId);
  if (form && pledge) redrawPledge(form, pledge);
}

// A gift of the History changed (corrected from `oldAmount`, or voided).
function giftChanged(data) {
  return (gift, oldAmount) => {
    const paid = gift.status === 'VOIDED' ? -oldAmount : gift.amount_cents - oldAmount;
    pledgePaid(data, gift.pledge_id, paid);
  };
}

// The page's own checks of an entry, before any command: a refused entry
// is explained in a message, then the field gets the focus back.
async function refuse(message, control) {
  await showMessage(message);
  focusFirst(control);
}

async function saveOffering(form, data) {
  const el = form.elements;
  if (el.fund.options.length === 0) return; // the funds could not be fetched: nothing to save with
  const finderInput = form.querySelector('[data-finder=member]');
  const member = chosenMember(form);
  if (member.id === '') return refuse(NOT_CHOSEN, finderInput);
  const amount = parseAmount(el.amount.value);
  if (amount.error) return refuse(amount.error, el.amount);
  const badDate = dateProblem(el.date.value, { badInput: el.date.validity?.badInput });
  if (badDate) return refuse(badDate, el.date);
  const pledgeId = el.pledge.value === '' ? null : el.pledge.value;
  const gift = {
    memberId: member.id,
    fundId: el.fund.value,
    amountCents: amount.cents,
    giftDate: el.date.value,
    method: el.method.value,
    memo: null,
    pledgeId,
  };
  let id;
  try {
    id = await api.recordContribution(gift);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  const finder = form.querySelector('[data-finder=member]')?.closest('.finder');
  const memberName = memberNameOf(form, member);
  const pledge = [...data.openPledges, ...data.memberPledges].find((p) => p.pledge_id === pledgeId);
  addGift(form.closest('#panel'), data, {
    id, member_id: member.id, member_name: memberName, fund_id: gift.fundId,
    fund_name: el.fund.selectedOptions[0]?.textContent ?? '', pledge_id: pledgeId, amount_cents: gift.amountCents,
    gift_date: gift.giftDate, method: gift.method, memo: null, status: 'POSTED',
    pledge_label: pledge?.label ?? null, void_reason: null,
  });
  pledgePaid(data, pledgeId, gift.amountCents);
  // Ready for the next offering: fund, date and method stay.
  el.amount.value = '';
  data.memberPledges = [];
  if (finder) setChosen(finder, null);
  redrawPledges(form, data);
  el.pledge.value = '';
  form.querySelector('#give-confirm').textContent = 'Saved ' + moneyText(gift.amountCents) + ' from ' + memberName + '.';
  focusFirst(form.querySelector('[data-finder=member]'));
}

// The chosen member's name as the History shows it (first name, then last).
const chosenNames = new WeakMap();
function memberNameOf(form, member) {
  const m = chosenNames.get(form);
  return m && m.id === member.id ? m.first_name + ' ' + m.last_name : member.typed;
}

export const givingPanel = {
  load,
  render: renderGiving,
  setWritable,
  events: {
    submit: [
      ['#give-form', (form, data) => saveOffering(form, data)],
      ['#history-filter', (form, data) => applyFilter(form, data)],
    ],
    // On the finder's own element, so that a pending search of pledges never
    // holds up a save (one run at a time is counted per control).
    'member-chosen': [['#give-form .finder', (finder, data, event) => {
      const form = finder.closest('form');
      chosenNames.set(form, event.detail);
      return memberChosen(form, data, event);
    }]],
    'member-cleared': [['#give-form .finder', (finder, data) => memberCleared(finder.closest('form'), data)]],
    // Each keystroke searches; the handler does not wait for the answer, so
    // the next keystroke is never held up (the latest answer is drawn).
    input: [['#give-form input[name=pledgeQuery]', (input, data) => { findPledges(input, data); }]],
    // Enter in the pledge search does not save the offering.
    keydown: [['#give-form input[name=pledgeQuery]', (input, data, event) => {
      if (event.key === 'Enter') event.preventDefault();
    }]],
    click: [
      ['button[data-correct]', (button, data) => correctGift(button, data, giftChanged(data))],
      ['button[data-void]', (button, data) => voidGift(button, data, giftChanged(data))],
      ['button[data-audit]', (button, data) => toggleAudit(button, data)],
      ['button[data-older]', (button, data) => olderPage(button, data)],
      ['button[data-newer]', (button, data) => newerPage(button, data)],
      ['button[data-clear-filter]', (button, data) => clearFilter(button, data)],
    ],
  },
};
