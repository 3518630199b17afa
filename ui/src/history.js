// History, shown on the Giving tab: every gift ever recorded, newest first,
// a page at a time (the newest 100 by default), filtered by member, fund,
// date range and status. A page continues after the last gift of the one
// before it (the command's `next` key); Newer goes back through the keys
// already read. Correct and Void change one gift and redraw only its row;
// "Audit trail" opens, under the gift's row, each change made to it with who
// made it, when, and the values before and after.
//
// The History's state lives in `data.history` of the Giving panel:
//   { filter, rows, next, back: [before keys of the pages read before this one],
//     before (this page's key), funds }

import * as api from './api.js';
import { showMessage, promptDialog } from './dialogs.js';
import { chosenMember, memberFinder, NOT_CHOSEN } from './finder.js';
import { h, card, cut, field, focusFirst, hiddenText, option } from './dom.js';
import { auditTime, dateProblem, errorText, moneyText, parseAmount, plainAmount } from './format.js';
import { tracked } from './idle.js';

export const PAGE_SIZE = 100;

// A page's rows are drawn in steps: the first FIRST_ROWS with the table
// (more than a window shows), the others LATER_ROWS at a time, a step after
// each frame drawn. Laid out at once, a hundred rows with their buttons held
// the frame that opens the Giving tab for most of its time. The later steps
// count as the page's work: the page is idle only once every row is drawn.
export const FIRST_ROWS = 25;
export const LATER_ROWS = 40;
const laterRows = new WeakMap(); // table body -> its rows not drawn yet

const STATUS_CHOICES = [['', 'Any status'], ['POSTED', 'Posted'], ['VOIDED', 'Voided']];

export const HEADERS = ['Date', 'Member', 'Fund', 'Amount', 'Status', 'Method', 'Memo', 'Pledge', 'Void reason'];

// The first page of the unfiltered History.
export async function loadHistory() {
  const page = await api.listContributionsPage({ limit: PAGE_SIZE });
  return { filter: {}, rows: page.rows ?? [], next: page.next ?? null, back: [], before: null };
}

// The cells of a gift's row, then its buttons: Correct and Void on a posted
// gift while unlocked, "Audit trail" on every gift.
export function giftRow(gift, writable) {
  const buttons = h('span', { class: 'row-actions' },
    gift.status === 'POSTED' && writable
      ? [h('button', { type: 'button', 'data-correct': gift.id }, 'Correct'), ' ',
        h('button', { type: 'button', 'data-void': gift.id }, 'Void'), ' ']
      : null,
    h('button', { type: 'button', 'data-audit': gift.id, 'aria-expanded': 'false' }, 'Audit trail'));
  const cells = [
    gift.gift_date, cut(gift.member_name), cut(gift.fund_name), moneyText(gift.amount_cents), gift.status,
    cut(gift.method ?? ''), cut(gift.memo ?? ''), cut(gift.pledge_label ?? ''), cut(gift.void_reason ?? ''), buttons,
  ];
  return h('tr', { 'data-gift': gift.id },
    cells.map((cell, i) => h('td', { class: i === 3 ? 'num' : null }, cell)));
}

function historyBody(history, writable) {
  return history.rows.length === 0
    ? [h('tr', { class: 'empty' }, h('td', { colspan: String(HEADERS.length + 1), class: 'muted' }, 'No gifts match.'))]
    : history.rows.map((g) => giftRow(g, writable));
}

// Puts the page's rows into the table body: the first ones now, the others
// LATER_ROWS at a time, each step once a frame has been drawn (or after a
// quarter of a second, since frames are not drawn while the window is
// hidden).
function fillBody(body, history, writable) {
  const rows = historyBody(history, writable);
  body.replaceChildren(...rows.slice(0, FIRST_ROWS));
  laterRows.delete(body);
  if (rows.length <= FIRST_ROWS) return;
  const rest = rows.slice(FIRST_ROWS);
  laterRows.set(body, rest);
  const frame = globalThis.requestAnimationFrame ?? ((f) => setTimeout(f, 0));
  tracked(() => new Promise((resolve) => {
    const next = () => {
      let waiting = true;
      const draw = () => {
        if (!waiting) return;
        waiting = false;
        // Drawn whole meanwhile (finishRows), or the body was filled again.
        if (laterRows.get(body) !== rest) return resolve();
        body.append(...rest.splice(0, LATER_ROWS));
        if (rest.length > 0) return next();
        laterRows.delete(body);
        resolve();
      };
      frame(() => setTimeout(draw, 0));
      setTimeout(draw, 250);
    };
    next();
  }));
}

// Draws the rows still waiting, at once: called before anything looks for
// a row or adds one, so that it always sees the whole page.
function finishRows(body) {
  const rest = body ? laterRows.get(body) : undefined;
  if (!rest) return;
  laterRows.delete(body);
  body.append(...rest);
}

function pager(history) {
  return h('div', { class: 'pager' },
    h('button', { type: 'button', 'data-newer': '', disabled: history.back.length === 0 }, 'Newer'), ' ',
    h('button', { type: 'button', 'data-older': '', disabled: history.next === null }, 'Older'));
}

// The History card: the filter form, the table and the paging buttons.
// data: history, funds, writable.
export function renderHistory({ history, funds, writable }) {
  const f = history.filter;
  const filter = h('form', { id: 'history-filter', class: 'filters', novalidate: true, 'aria-label': 'Filter the history' },
    memberFinder({ name: 'member', caption: 'Member', id: 'history-member' }),
    field('Fund', h('select', { name: 'fund' },
      option('', 'Any fund'), funds.map((x) => option(x.id, x.name, { selected: x.id === f.fundId })))),
    field('From', h('input', { name: 'from', type: 'date', value: f.fromDate ?? '' })),
    field('To', h('input', { name: 'to', type: 'date', value: f.toDate ?? '' })),
    field('Status', h('select', { name: 'status' },
      STATUS_CHOICES.map(([value, text]) => option(value, text, { selected: value === (f.status ?? '') })))),
    h('div', { class: 'filter-buttons' },
      h('button', { type: 'submit' }, 'Show'), ' ',
      h('button', { type: 'button', 'data-clear-filter': '' }, 'Clear')));
  const body = h('tbody');
  fillBody(body, history, writable);
  const table = h('table', { id: 'history-table' },
    h('thead', null, h('tr', null,
      HEADERS.map((text, i) => h('th', { scope: 'col', class: i === 3 ? 'num' : null }, text)),
      h('th', { scope: 'col' }, hiddenText('Actions')))),
    body);
  return card('History', filter, h('div', { class: 'table-scroll' }, table), pager(history));
}

// Draws the table's rows and the paging buttons again from the state.
export function redrawHistory(panel, data) {
  const body = panel.querySelector('#history-table tbody');
  if (body) fillBody(body, data.history, data.writable);
  panel.querySelector('.pager')?.replaceWith(pager(data.history));
}

function rowOf(panel, id) {
  finishRows(panel.querySelector('#history-table tbody'));
  return [...panel.querySelectorAll('#history-table tr[data-gift]')].find((tr) => tr.dataset.gift === id) ?? null;
}

// Replaces one gift's row (and closes its audit trail).
function redrawRow(panel, gift, writable) {
  const row = rowOf(panel, gift.id);
  if (!row) return null;
  closeAudit(row);
  const fresh = giftRow(gift, writable);
  row.replaceWith(fresh);
  return fresh;
}

async function showPage(panel, data, before, back) {
  const { history } = data;
  const page = await api.listContributionsPage({ ...history.filter, before, limit: PAGE_SIZE });
  history.rows = page.rows ?? [];
  history.next = page.next ?? null;
  history.before = before;
  history.back = back;
  redrawHistory(panel, data);
}

// The filter form's entries as a filter, or a refusal of a date.
function readFilter(form) {
  const el = form.elements;
  for (const input of [el.from, el.to]) {
    const problem = dateProblem(input.value, { optional: true, badInput: input.validity?.badInput });
    if (problem) return { error: problem, control: input };
  }
  const member = chosenMember(form);
  if (member.id === '' && member.typed.trim() !== '') {
    return { error: NOT_CHOSEN, control: form.querySelector('[data-finder=member]') };
  }
  const orNull = (v) => (v === '' ? null : v);
  return {
    filter: {
      memberId: orNull(member.id), fundId: orNull(el.fund.value), fromDate: orNull(el.from.value),
      toDate: orNull(el.to.value), status: orNull(el.status.value),
    },
  };
}

export async function applyFilter(form, data) {
  const panel = form.closest('#panel');
  const read = readFilter(form);
  if (read.error) {
    await showMessage(read.error);
    focusFirst(read.control);
    return;
  }
  data.history.filter = read.filter;
  try {
    await showPage(panel, data, null, []);
  } catch (error) {
    await showMessage(errorText(error));
  }
}

export async function clearFilter(button, data) {
  const form = button.closest('form');
  const fresh = renderHistory({ ...data, history: { ...data.history, filter: {} } }).querySelector('#history-filter');
  form.replaceWith(fresh);
  data.history.filter = {};
  try {
    await showPage(fresh.closest('#panel'), data, null, []);
  } catch (error) {
    await showMessage(errorText(error));
  }
  focusFirst(fresh.querySelector('[data-finder=member]'));
}

export async function olderPage(button, data) {
  const { history } = data;
  if (history.next === null) return;
  const panel = button.closest('#panel');
  await showPage(panel, data, history.next, [...history.back, history.before]);
  focusFirst(panel.querySelector('button[data-older]:not([disabled])'), panel.querySelector('button[data-newer]'));
}

export async function newerPage(button, data) {
  const { history } = data;
  if (history.back.length === 0) return;
  const panel = button.closest('#panel');
  const back = history.back.slice(0, -1);
  await showPage(panel, data, history.back[history.back.length - 1], back);
  focusFirst(panel.querySelector('button[data-newer]:not([disabled])'), panel.querySelector('button[data-older]'));
}

// Whether a gift belongs in the History's current filter.
function matches(filter, gift) {
  if (filter.memberId && gift.member_id !== filter.memberId) return false;
  if (filter.fundId && gift.fund_id !== filter.fundId) return false;
  if (filter.status && gift.status !== filter.status) return false;
  if (filter.fromDate && gift.gift_date < filter.fromDate) return false;
  if (filter.toDate && gift.gift_date > filter.toDate) return false;
  return true;
}

// A gift just recorded: shown in its place when the History shows the
// newest page and the gift passes its filter (it is the latest recorded,
// so it comes first among the gifts of its date).
export function addGift(panel, data, gift) {
  const { history } = data;
  if (history.before !== null || !matches(history.filter, gift)) return;
  let at = history.rows.findIndex((g) => g.gift_date <= gift.gift_date);
  if (at < 0) {
    if (history.next !== null) return; // older than this page: it is on a later one
    at = history.rows.length;
  }
  history.rows.splice(at, 0, gift);
  // Only the new row is drawn, before the row that now follows it.
  const body = panel.querySelector('#history-table tbody');
  if (!body) return;
  finishRows(body);
  if (history.rows.length === 1) {
    body.replaceChildren(giftRow(gift, data.writable));
    return;
  }
  const next = body.querySelectorAll('tr[data-gift]')[at] ?? null;
  body.insertBefore(giftRow(gift, data.writable), next);
}

// Correct: a new amount by the page's amount rule; date, fund and memo stay.
// `changed(gift, oldAmount)` is told of the change (pledge balances).
export async function correctGift(button, data, changed) {
  const panel = button.closest('#panel');
  const gift = data.history.rows.find((g) => g.id === button.dataset.correct);
  if (!gift) return;
  const entry = await promptDialog('New amount ($)', { value: plainAmount(gift.amount_cents) });
  if (entry === null) return;
  const amount = parseAmount(entry);
  if (amount.error) {
    await showMessage(amount.error);
    return;
  }
  try {
    await api.correctContribution({
      id: gift.id, amountCents: amount.cents, giftDate: gift.gift_date, fundId: gift.fund_id, memo: gift.memo ?? null,
    });
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  const oldAmount = gift.amount_cents;
  gift.amount_cents = amount.cents;
  changed?.(gift, oldAmount);
  const row = redrawRow(panel, gift, data.writable);
  focusFirst(row?.querySelector('button[data-correct]'), row);
}

// Void: a reason of at least 3 characters once trimmed (shorter: no call,
// no message).
export async function voidGift(button, data, changed) {
  const panel = button.closest('#panel');
  const gift = data.history.rows.find((g) => g.id === button.dataset.void);
  if (!gift) return;
  const reason = await promptDialog('Reason for void? (at least 3 characters)');
  if (reason === null) return;
  if ([...reason.trim()].length < 3) return;
  try {
    await api.voidContribution(gift.id, reason);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  gift.status = 'VOIDED';
  gift.void_reason = reason.trim();
  changed?.(gift, gift.amount_cents);
  const row = redrawRow(panel, gift, data.writable);
  focusFirst(row);
}

function closeAudit(row) {
  const next = row.nextElementSibling;
  if (next && next.classList.contains('audit-row')) next.remove();
  row.querySelector('button[data-audit]')?.setAttribute('aria-expanded', 'false');
}

// One audit entry's change, from the values the gift had before it (null
// for its creation) to those it stored: "Amount $12.50 → $30.00" and the
// like; a void gives its reason.
export function auditChange(entry, before, fundName = (id) => id) {
  const d = entry.detail ?? {};
  if (entry.action === 'VOID') return 'Reason: ' + (d.reason ?? '');
  const parts = [];
  const show = (caption, key, text) => {
    if (d[key] === undefined) return;
    const was = before?.[key];
    if (before && was === d[key]) return;
    parts.push(caption + ' ' + (before && was !== undefined ? text(was) + ' → ' : '') + text(d[key]));
  };
  show('Amount', 'amount_cents', moneyText);
  show('Date', 'gift_date', String);
  show('Fund', 'fund_id', fundName);
  return parts.length ? parts.join('; ') : 'No change';
}

export function renderAudit(entries, funds) {
  const names = new Map(funds.map((f) => [f.id, f.name]));
  const fundName = (id) => names.get(id) ?? id;
  let state = null;
  const rows = entries.map((e) => {
    const change = auditChange(e, state, fundName);
    if (e.action !== 'VOID') state = { ...(state ?? {}), ...(e.detail ?? {}) };
    return h('tr', null, h('td', null, auditTime(e.created_at)), h('td', null, e.action),
      h('td', null, cut(e.actor === '' ? '—' : e.actor)), h('td', null, change));
  });
  return h('table', { class: 'audit' },
    h('caption', null, 'Audit trail'),
    h('thead', null, h('tr', null, ['When', 'Action', 'By', 'Change'].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', null, rows));
}

// Opens (or closes) the gift's audit trail under its row.
export async function toggleAudit(button, data) {
  const row = button.closest('tr');
  if (button.getAttribute('aria-expanded') === 'true') {
    closeAudit(row);
    return;
  }
  let entries;
  try {
    entries = await api.listGiftAudit(button.dataset.audit);
  } catch (error) {
    await showMessage(errorText(error));
    return;
  }
  if (!row.isConnected) return;
  closeAudit(row);
  row.after(h('tr', { class: 'audit-row', 'data-audit-of': button.dataset.audit },
    h('td', { colspan: String(HEADERS.length + 1) }, renderAudit(Array.isArray(entries) ? entries : [], data.funds))));
  button.setAttribute('aria-expanded', 'true');
}
