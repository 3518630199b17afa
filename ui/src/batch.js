// The Sunday batch, a card on the Giving panel: a deposit's envelopes typed
// in one sitting, checked against the counted total, posted all at once.
//
// The treasurer opens a batch with the deposit date, the counted total and
// the number of envelopes from the deposit slip, then types one row per gift:
// member (the member finder), amount, fund, method, a check number or memo,
// and the date. Choosing a member moves to the amount; Enter moves to the next row
// (made when needed), which takes the fund, method and date of the row above.
// The running count and total, the counted ones and the differences, and the
// totals per method and per fund are shown at all times. Problems are shown
// on the row: a member typed but not chosen, an amount or date the page's
// rules refuse, and the same member and amount as the row above (a question,
// not a refusal: "Keep both" answers it).
//
// "Post batch" posts every row through one native command (all or none);
// when the typed count or total differs from the counted one it asks first,
// saying by how much. A refused post (a locked session, a refused row) keeps
// the batch as it is.
//
// The open batch is saved in the ledger file as a draft shortly after every
// change, so it survives closing the window, a crash and a restart; the card
// lists the saved drafts to resume. A batch is posted under its draft's id,
// which the native side never posts twice (a double click, a second window).
// After posting, the card shows the deposit summary to print; "Done"
// discards the draft.
//
// The card keeps its own state and handlers, so the Giving panel only places it.

import * as api from './api.js';
import { refreshAfterAction } from './app.js';
import { confirmDialog, showMessage } from './dialogs.js';
import { h, cut, field, focusFirst, hiddenText, option, replaceContent, table } from './dom.js';
import { memberFinder, NOT_CHOSEN } from './finder.js';
import { dateProblem, errorText, memberLabel, moneyText, parseAmount, todayUtc } from './format.js';
import { tracked } from './idle.js';

export const METHODS = [['CASH', 'Cash'], ['CHECK', 'Check'], ['OTHER', 'Other']];
export const DUPLICATE = 'Same member and amount as the row above.';
export const SAVE_DELAY_MS = 300;

const asList = (value) => (Array.isArray(value) ? value : []);

// ---- The batch as data (pure; tested under node) ----

export function blankRow(from = {}) {
  return { member: null, typed: '', amount: '', fundId: from.fundId ?? '', method: from.method ?? 'CASH',
    date: from.date ?? '', note: '', duplicateOk: false };
}

export function rowBlank(row) {
  return row.member === null && row.typed.trim() === '' && row.amount.trim() === '' && row.note.trim() === '';
}

// The row's problem: null, or { text, ask } where `ask` marks a question
// (the duplicate) rather than a refusal. `above` is the row before it.
export function rowProblem(row, above) {
  if (rowBlank(row)) return null;
  if (row.member === null) return { text: NOT_CHOSEN, field: 'member' };
  const amount = parseAmount(row.amount);
  if (amount.error) return { text: amount.error, field: 'amount' };
  const badDate = dateProblem(row.date);
  if (badDate) return { text: badDate, field: 'date' };
  if (!row.duplicateOk && above && !rowBlank(above) && above.member?.id === row.member.id) {
    const before = parseAmount(above.amount);
    if (!before.error && before.cents === amount.cents) return { text: DUPLICATE, field: 'amount', ask: true };
  }
  return null;
}

// Count and total of the rows typed (blank rows left out; a row counts once
// its amount is valid), per method and per fund, beside the counted ones.
export function batchTotals(batch) {
  const typed = { count: 0, cents: 0 };
  const byMethod = new Map(METHODS.map(([key]) => [key, { count: 0, cents: 0 }]));
  const byFund = new Map();
  for (const row of batch.rows) {
    if (rowBlank(row)) continue;
    const amount = parseAmount(row.amount);
    const cents = amount.error ? 0 : amount.cents;
    typed.count += 1;
    typed.cents += cents;
    if (!byMethod.has(row.method)) byMethod.set(row.method, { count: 0, cents: 0 });
    const m = byMethod.get(row.method);
    m.count += 1;
    m.cents += cents;
    if (!byFund.has(row.fundId)) byFund.set(row.fundId, { count: 0, cents: 0 });
    const f = byFund.get(row.fundId);
    f.count += 1;
    f.cents += cents;
  }
  const counted = parseAmount(batch.counted);
  const countedCents = counted.error ? null : counted.cents;
  const envelopes = /^\d+$/.test(String(batch.envelopes ?? '').trim()) ? Number(batch.envelopes) : null;
  return {
    typed,
    countedCents,
    envelopes,
    countDifference: envelopes === null ? null : typed.count - envelopes,
    centsDifference: countedCents === null ? null : typed.cents - countedCents,
    byMethod,
    byFund,
  };
}

const plural = (n, one, many) => n + ' ' + (Math.abs(n) === 1 ? one : many);

// The three tables of running totals as text, each row with a key that
// stays the same while the row does (the summary's line, the method, the
// fund's id), so the card can change only the cells whose text changed.
// `fundName(id)` names a fund.
export function totalsTables(t, fundName = (id) => id) {
  const diff = (n, money) => (n === null ? '—' : (n > 0 ? '+' : '') + (money ? moneyText(n) : String(n)));
  return {
    summary: {
      keys: ['typed', 'counted', 'difference'],
      rows: [
        ['Typed', String(t.typed.count), moneyText(t.typed.cents)],
        ['Counted', t.envelopes === null ? '—' : String(t.envelopes), t.countedCents === null ? '—' : moneyText(t.countedCents)],
        ['Difference', diff(t.countDifference, false), diff(t.centsDifference, true)],
      ],
    },
    methods: {
      keys: [...t.byMethod.keys()],
      rows: [...t.byMethod].map(([key, v]) => [METHODS.find(([k]) => k === key)?.[1] ?? key, String(v.count), moneyText(v.cents)]),
    },
    funds: {
      keys: [...t.byFund.keys()],
      rows: [...t.byFund].map(([id, v]) => [fundName(id), String(v.count), moneyText(v.cents)]),
    },
    settled: t.countDifference === 0 && t.centsDifference === 0,
  };
}

// The question asked before posting a batch that differs from the deposit
// slip, or null when count and total agree (or were not entered).
export function differenceQuestion(totals) {
  const parts = [];
  const count = totals.countDifference;
  const cents = totals.centsDifference;
  if (count !== null && count !== 0) {
    parts.push(plural(totals.typed.count, 'gift', 'gifts') + ' typed but ' + plural(totals.envelopes, 'envelope', 'envelopes')
      + ' counted (' + plural(Math.abs(count), 'gift', 'gifts') + (count > 0 ? ' more' : ' fewer') + ')');
  }
  if (cents !== null && cents !== 0) {
    parts.push(moneyText(totals.typed.cents) + ' typed but ' + moneyText(totals.countedCents) + ' counted ('
      + moneyText(Math.abs(cents)) + (cents > 0 ? ' more' : ' less') + ')');
  }
  if (parts.length === 0) return null;
  return 'The batch differs from the deposit slip: ' + parts.join('; ') + '. Post it anyway?';
}

// The gifts as post_contribution_batch takes them (blank rows left out).
export function batchGifts(batch) {
  return batch.rows.filter((row) => !rowBlank(row)).map((row) => ({
    memberId: row.member.id,
    fundId: row.fundId,
    amountCents: parseAmount(row.amount).cents,
    giftDate: row.date,
    method: row.method,
    memo: row.note.trim() === '' ? null : row.note.trim(),
    pledgeId: null,
  }));
}

// What is kept in the ledger file for a batch.
export function draftOf(batch) {
  return {
    depositDate: batch.depositDate,
    counted: batch.counted,
    envelopes: batch.envelopes,
    rows: batch.rows.map((row) => ({ ...row, member: row.member ? { ...row.member } : null })),
  };
}

export function batchFromDraft(saved) {
  const d = saved.draft ?? {};
  const rows = asList(d.rows).map((r) => ({ ...blankRow(), ...r, member: r.member ?? null,
    typed: String(r.typed ?? ''), amount: String(r.amount ?? ''), note: String(r.note ?? '') }));
  return { id: saved.id, depositDate: String(d.depositDate ?? ''), counted: String(d.counted ?? ''),
    envelopes: String(d.envelopes ?? ''), rows, posted: saved.posted === true, saved: true };
}

function newBatchId() {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return 'batch-' + [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// ---- The card ----

let batch = null; // the open batch, kept while the page lives
let funds = [];
let writable = false;
let cardRoot = null;
let cardHeading = null;
let saveTimer = null;
let saveWaiting = null; // resolves the tracked wait of a scheduled save
let saveChain = Promise.resolve();
let posting = false;

// data: funds, writable (the Giving panel's data).
export function batchCard(data) {
  funds = asList(data.funds);
  writable = data.writable === true;
  cardHeading = h('h2', null, 'Sunday batch');
  cardRoot = h('section', { class: 'card', id: 'batch-card' }, cardHeading);
  draw();
  return cardRoot;
}

// The session was locked or unlocked while the card is drawn: a batch can be
// opened only while changes are allowed (rows can be typed either way; a
// locked session refuses the post and keeps the batch).
export function batchWritable(value) {
  writable = value === true;
  const open = cardRoot?.querySelector('#batch-open-form button[type=submit]');
  if (open) open.disabled = !writable || funds.length === 0;
}

function draw() {
  if (!cardRoot) return;
  if (cardRoot.childNodes.length !== 1) replaceContent(cardRoot, cardHeading);
  if (batch === null) drawClosed();
  else if (batch.posted) drawPosted();
  else drawOpen();
}

function drawClosed() {
  const form = h('form', { id: 'batch-open-form', novalidate: true },
    field('Deposit date', h('input', { name: 'date', type: 'date', value: todayUtc() })),
    field('Counted total ($)', h('input', { name: 'counted', type: 'text', inputmode: 'decimal', autocomplete: 'off' })),
    field('Envelopes', h('input', { name: 'envelopes', type: 'text', inputmode: 'numeric', autocomplete: 'off' })),
    h('button', { type: 'submit', disabled: !writable || funds.length === 0 }, 'Open batch'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    openBatch(form);
  });
  const saved = h('div', { id: 'batch-drafts' });
  cardRoot.append(form, saved);
  const root = cardRoot;
  tracked(async () => {
    let drafts;
    try {
      drafts = asList(await api.listBatchDrafts());
    } catch (error) {
      if (root === cardRoot && saved.isConnected) replaceContent(saved, h('p', { class: 'banner warn' }, errorText(error)));
      return;
    }
    if (root !== cardRoot || !saved.isConnected || batch !== null || drafts.length === 0) return;
    replaceContent(saved, h('h3', null, 'Saved batches'), table(['Deposit', 'Gifts', 'Typed', hiddenText('Actions')],
      drafts.map((d) => {
        const b = batchFromDraft(d);
        const t = batchTotals(b);
        return [b.depositDate + (b.posted ? ' (posted)' : ''), String(t.typed.count), moneyText(t.typed.cents),
          h('span', null,
            h('button', { type: 'button', 'data-batch-resume': d.id }, b.posted ? 'Deposit summary' : 'Resume'), ' ',
            h('button', { type: 'button', 'data-batch-discard': d.id }, 'Discard'))];
      }), { numeric: [1, 2], rowAttrs: (i) => ({ 'data-draft': drafts[i].id }) }));
    saved.addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('button') : null;
      if (!button) return;
      const d = drafts.find((x) => x.id === (button.dataset.batchResume ?? button.dataset.batchDiscard));
      if (!d) return;
      if (button.dataset.batchResume !== undefined) {
        batch = batchFromDraft(d);
        rowsBody = null;
        if (!batch.posted && (batch.rows.length === 0 || !rowBlank(batch.rows[batch.rows.length - 1]))) addRow();
        draw();
        if (!batch.posted) focusRow(firstOpenRow());
      } else {
        discardSaved(d);
      }
    });
  });
}

async function openBatch(form) {
  const el = form.elements;
  const badDate = dateProblem(el.date.value, { badInput: el.date.validity?.badInput });
  if (badDate) {
    await showMessage(badDate);
    focusFirst(el.date);
    return;
  }
  if (el.counted.value.trim() !== '') {
    const counted = parseAmount(el.counted.value);
    if (counted.error) {
      await showMessage(counted.error);
      focusFirst(el.counted);
      return;
    }
  }
  if (el.envelopes.value.trim() !== '' && !/^\d+$/.test(el.envelopes.value.trim())) {
    await showMessage('Enter the number of envelopes as a whole number.');
    focusFirst(el.envelopes);
    return;
  }
  batch = { id: newBatchId(), depositDate: el.date.value, counted: el.counted.value.trim(),
    envelopes: el.envelopes.value.trim(), rows: [], posted: false, saved: false };
  batch.rows.push(blankRow({ fundId: funds[0]?.id ?? '', method: 'CASH', date: batch.depositDate }));
  draw();
  scheduleSave();
  focusRow(0);
}

function firstOpenRow() {
  const at = batch.rows.findIndex((row) => rowBlank(row));
  return at < 0 ? batch.rows.length - 1 : at;
}

// ---- The open batch ----

let rowsBody = null;
let totalsBox = null;
let statusLine = null;

function drawOpen() {
  const t = batchTotals(batch);
  const head = h('p', { id: 'batch-slip' },
    'Deposit ' + batch.depositDate + ' · counted ' + (t.countedCents === null ? '—' : moneyText(t.countedCents))
    + ' · ' + (t.envelopes === null ? '—' : plural(t.envelopes, 'envelope', 'envelopes')));
  rowsBody = h('tbody');
  const grid = h('table', { id: 'batch-rows', class: 'batch-rows' },
    h('thead', null, h('tr', null, ['#', 'Member', 'Amount ($)', 'Fund', 'Method', 'Check no. / memo', 'Date', 'Problem', hiddenText('Actions')]
      .map((text) => h('th', { scope: 'col' }, text)))),
    rowsBody);
  batch.rows.forEach((row, i) => rowsBody.append(rowElement(row, i)));
  totalsBox = h('div', { id: 'batch-totals', 'aria-live': 'polite' });
  statusLine = h('p', { id: 'batch-status', class: 'muted', 'data-saved': batch.saved ? 'true' : 'false' },
    batch.saved ? 'Saved.' : '');
  const actions = h('div', { class: 'batch-actions' },
    h('button', { type: 'button', id: 'batch-post', class: 'primary' }, 'Post batch'), ' ',
    h('button', { type: 'button', id: 'batch-close' }, 'Close (keep the draft)'), ' ',
    h('button', { type: 'button', id: 'batch-discard' }, 'Discard batch'));
  const room = h('div', { class: 'batch-room' }, grid);
  const box = h('div', { class: 'batch-scroll' }, room);
  cardRoot.append(head, box, totalsBox, statusLine, actions);
  keepRoom(box, room, grid);
  drawTotals();
  refreshProblems();

  grid.addEventListener('input', (event) => rowEdited(event));
  grid.addEventListener('change', (event) => rowEdited(event));
  grid.addEventListener('member-chosen', (event) => memberChosen(event, event.detail));
  grid.addEventListener('member-cleared', (event) => memberChosen(event, null));
  grid.addEventListener('keydown', (event) => rowKey(event));
  grid.addEventListener('focusin', (event) => carryOver(rowIndexOf(event)));
  grid.addEventListener('click', (event) => rowClick(event));
  actions.querySelector('#batch-post').addEventListener('click', () => postBatch());
  actions.querySelector('#batch-close').addEventListener('click', () => closeBatch());
  actions.querySelector('#batch-discard').addEventListener('click', () => discardBatch());
  if (!batch.saved) scheduleSave();
}

// WebKit paints everything inside a scrolling box again whenever the size
// it scrolls changes; on a long batch, in a window painted in software, that
// cost far more than the row itself. So the rows sit in a room as high as a
// whole number of boxes: a row added (or a problem shown that makes a row
// taller) takes some of the free space below the last row and the scrolled
// size stays the same. Only when the rows fill the room, about once every
// box of rows, does it grow by a box. While the rows fit in the box the
// room is the box itself, so nothing scrolls.
//
// The new height of the room for rows `rows` high in a room `room` high and
// a box `box` high (pixels), or null to keep it: the room grows when the
// rows fill it, and shrinks when rows removed leave more than two boxes
// free. A box not shown (0 high) keeps it.
export function roomHeight(rows, room, box) {
  const free = room - rows;
  if (box <= 0 || (free > 0 && free <= 2 * box)) return null;
  return box * (Math.floor(rows / box) + 1);
}

let roomWatch = null;

function keepRoom(box, room, grid) {
  roomWatch?.disconnect();
  roomWatch = null;
  if (typeof globalThis.ResizeObserver !== 'function') return;
  // Called after layout, before painting: the room's new height is painted
  // in the same frame as the rows that asked for it.
  roomWatch = new globalThis.ResizeObserver(() => {
    if (!room.isConnected) return;
    const height = roomHeight(grid.offsetHeight, room.offsetHeight, box.clientHeight);
    if (height !== null) room.style.minHeight = height + 'px';
  });
  roomWatch.observe(grid);
}

let finderCount = 0;

function rowElement(row, i) {
  finderCount += 1;
  const finder = memberFinder({ name: 'member', caption: 'Member', chosen: row.member, id: `batch-member-${finderCount}` });
  // A name typed but not chosen, restored from a draft, shows again.
  if (row.member === null && row.typed) finder.querySelector('input[data-finder=member]').value = row.typed;
  const fundChoices = funds.map((f) => option(f.id, f.name, { selected: f.id === row.fundId }));
  const known = funds.some((f) => f.id === row.fundId);
  return h('tr', { 'data-row': String(i) },
    h('td', { class: 'num' }, String(i + 1)),
    h('td', null, finder),
    h('td', null, h('input', { name: 'amount', type: 'text', inputmode: 'decimal', autocomplete: 'off',
      'aria-label': 'Amount ($)', value: row.amount, class: 'batch-amount' })),
    h('td', null, h('select', { name: 'fund', 'aria-label': 'Fund' },
      known ? null : h('option', { value: row.fundId, selected: true }, row.fundId), fundChoices)),
    h('td', null, h('select', { name: 'method', 'aria-label': 'Method' },
      METHODS.map(([value, text]) => option(value, text, { selected: value === row.method })))),
    h('td', null, h('input', { name: 'note', type: 'text', autocomplete: 'off', 'aria-label': 'Check no. or memo',
      value: row.note })),
    h('td', null, h('input', { name: 'date', type: 'date', 'aria-label': 'Date', value: row.date })),
    h('td', { class: 'batch-problem' }),
    h('td', null, h('button', { type: 'button', 'data-batch-remove': '', 'aria-label': `Remove row ${i + 1}` }, 'Remove')));
}

function rowIndexOf(event) {
  const tr = event.target instanceof Element ? event.target.closest('tr[data-row]') : null;
  return tr ? Number(tr.dataset.row) : -1;
}

function trOf(i) {
  return rowsBody?.querySelector(`tr[data-row="${i}"]`) ?? null;
}

function readRow(i) {
  const tr = trOf(i);
  const row = batch.rows[i];
  if (!tr || !row) return;
  const get = (name) => tr.querySelector(`[name=${name}]`);
  row.typed = tr.querySelector('input[data-finder=member]').value;
  row.amount = get('amount').value;
  row.fundId = get('fund').value;
  row.method = get('method').value;
  row.date = get('date').value;
  row.note = get('note').value;
}

// A row was edited: its problem and the one of the row below (which may have
// been its duplicate), the totals, and a save shortly after.
function changed(i) {
  readRow(i);
  if (i === batch.rows.length - 1 && !rowBlank(batch.rows[i])) addRow();
  refreshProblems(i, i + 2);
  drawTotals();
  scheduleSave();
}

function rowEdited(event) {
  const i = rowIndexOf(event);
  if (i < 0) return;
  if (event.target.matches?.('input[data-finder]')) {
    batch.rows[i].typed = event.target.value;
  }
  if (event.target.name === 'amount') batch.rows[i].duplicateOk = false;
  changed(i);
}

function memberChosen(event, match) {
  const i = rowIndexOf(event);
  if (i < 0) return;
  const row = batch.rows[i];
  row.member = match ? { id: match.id, first_name: match.first_name, last_name: match.last_name,
    household_id: match.household_id ?? null, household_name: match.household_name ?? null,
    email: match.email ?? null, phone: match.phone ?? null, active: match.active !== false } : null;
  row.duplicateOk = false;
  changed(i);
  if (match) focusFirst(trOf(i)?.querySelector('input[name=amount]'));
}

// Enter (not taken by an open list of the finder) moves to the next row.
function rowKey(event) {
  if (event.key !== 'Enter' || event.isComposing) return;
  const i = rowIndexOf(event);
  if (i < 0 || event.target.tagName === 'BUTTON') return;
  event.preventDefault();
  readRow(i);
  if (i === batch.rows.length - 1) {
    if (rowBlank(batch.rows[i])) return;
    addRow();
  }
  refreshProblems(i, i + 2);
  drawTotals();
  scheduleSave();
  focusRow(i + 1);
}

// A blank row takes the fund, method and date of the row above when the
// treasurer first reaches it.
const carried = new WeakSet();

function carryOver(i) {
  const row0 = batch.rows[i];
  if (i <= 0 || !row0 || carried.has(row0)) return;
  carried.add(row0);
  if (!rowBlank(row0)) return;
  readRow(i - 1);
  const above = batch.rows[i - 1];
  const row = batch.rows[i];
  if (row.fundId === above.fundId && row.method === above.method && row.date === above.date) return;
  Object.assign(row, { fundId: above.fundId, method: above.method, date: above.date });
  const tr = trOf(i);
  if (!tr) return;
  tr.querySelector('[name=fund]').value = above.fundId;
  tr.querySelector('[name=method]').value = above.method;
  tr.querySelector('[name=date]').value = above.date;
}

function rowClick(event) {
  const button = event.target instanceof Element ? event.target.closest('button') : null;
  if (!button) return;
  const i = rowIndexOf(event);
  if (i < 0) return;
  if (button.hasAttribute('data-batch-remove')) removeRow(i);
  else if (button.hasAttribute('data-batch-keep')) {
    batch.rows[i].duplicateOk = true;
    refreshProblems(i, i + 1);
    scheduleSave();
    focusFirst(trOf(i)?.querySelector('input[name=amount]'));
  }
}

function addRow() {
  const last = batch.rows[batch.rows.length - 1];
  const row = blankRow(last ?? { fundId: funds[0]?.id ?? '', date: batch.depositDate });
  batch.rows.push(row);
  if (rowsBody) rowsBody.append(rowElement(row, batch.rows.length - 1));
}

function removeRow(i) {
  batch.rows.splice(i, 1);
  if (batch.rows.length === 0) batch.rows.push(blankRow({ fundId: funds[0]?.id ?? '', date: batch.depositDate }));
  // Renumber: the rows after it move up.
  rowsBody.replaceChildren(...batch.rows.map((row, k) => {
    const old = trOf(k >= i ? k + 1 : k);
    if (old) {
      old.dataset.row = String(k);
      old.firstChild.textContent = String(k + 1);
      old.querySelector('button[data-batch-remove]').setAttribute('aria-label', `Remove row ${k + 1}`);
      return old;
    }
    return rowElement(row, k);
  }));
  refreshProblems();
  drawTotals();
  scheduleSave();
  focusRow(Math.min(i, batch.rows.length - 1));
}

function focusRow(i) {
  const tr = trOf(i);
  focusFirst(tr?.querySelector('input[data-finder=member]'));
}

// Shows the problems of rows from..to-1 (all by default); a row's problem
// depends on the row itself and the one above it.
function refreshProblems(from = 0, to = batch.rows.length) {
  for (let i = Math.max(0, from); i < Math.min(to, batch.rows.length); i += 1) {
    const row = batch.rows[i];
    const tr = trOf(i);
    if (!tr) continue;
    const problem = rowProblem(row, batch.rows[i - 1]);
    const cell = tr.querySelector('.batch-problem');
    const text = problem ? problem.text : '';
    if (cell.dataset.text === text) continue;
    cell.dataset.text = text;
    tr.classList.toggle('has-problem', problem !== null && !problem.ask);
    tr.classList.toggle('has-question', problem !== null && problem.ask === true);
    replaceContent(cell, problem ? h('span', { class: 'row-problem', role: problem.ask ? null : 'alert' }, text) : null,
      problem?.ask ? [' ', h('button', { type: 'button', 'data-batch-keep': '' }, 'Keep both')] : null);
  }
}

function fundName(id) {
  return funds.find((f) => f.id === id)?.name ?? id;
}

// The totals are drawn once and then kept up to date cell by cell: a row
// added or an amount typed changes a few texts in place, which repaints far
// less than tables made again.
function drawTotals() {
  if (!totalsBox) return;
  const tables = totalsTables(batchTotals(batch), fundName);
  totalsBox.dataset.settled = tables.settled ? 'true' : 'false';
  if (totalsBox.childElementCount !== 3) {
    replaceContent(totalsBox,
      h('div', { class: 'batch-totals', 'data-part': 'summary' }),
      h('div', { class: 'batch-totals', 'data-part': 'methods' }),
      h('div', { class: 'batch-totals', 'data-part': 'funds' }));
  }
  const [summary, methods, byFund] = totalsBox.children;
  syncTable(summary, [hiddenText('Count'), 'Gifts', 'Total'], tables.summary,
    { rowAttrs: (i) => ({ 'data-total': tables.summary.keys[i] }) });
  syncTable(methods, ['Method', 'Gifts', 'Total'], tables.methods);
  syncTable(byFund, ['Fund', 'Gifts', 'Total'], tables.funds, { label: cut });
}

// Makes `holder`'s table show `rows` (their cells as text, numbers right):
// when it already has the same rows by key, only the texts that changed are
// set; otherwise the table is made again. `label` draws a row's first cell.
function syncTable(holder, headers, { keys, rows }, { rowAttrs, label } = {}) {
  const body = holder.querySelector('tbody');
  const trs = body ? [...body.children] : [];
  if (body && trs.length === rows.length && trs.every((tr, r) => tr.dataset.key === keys[r])) {
    rows.forEach((cells, r) => cells.forEach((text, c) => {
      if (c === 0) return; // a row's label stays with its key
      const td = trs[r].children[c];
      if (td.textContent !== text) td.textContent = text;
    }));
    return;
  }
  replaceContent(holder, table(headers, rows.map(([first, ...rest]) => [label ? label(first) : first, ...rest]), {
    numeric: [1, 2], rowAttrs: (r) => ({ ...(rowAttrs ? rowAttrs(r) : {}), 'data-key': keys[r] }),
  }));
}

// ---- Saving the draft ----

// The same text is not set again: every save would otherwise repaint the line.
function setStatus(text, saved) {
  if (!statusLine) return;
  if (statusLine.textContent !== text) statusLine.textContent = text;
  statusLine.dataset.saved = saved ? 'true' : 'false';
}

// The status line is marked unsaved at once (its text changes only when the
// save is done), so nobody reads "saved" while a change is still on its way.
function scheduleSave() {
  if (!batch || batch.posted) return;
  batch.saved = false;
  if (statusLine) statusLine.dataset.saved = 'false';
  clearTimeout(saveTimer);
  if (!saveWaiting) {
    let resolve;
    const waiting = new Promise((r) => { resolve = r; });
    saveWaiting = resolve;
    tracked(() => waiting);
  }
  saveTimer = setTimeout(() => saveNow(), SAVE_DELAY_MS);
}

// Saves the open batch now (after any save under way); resolves true when
// the ledger file holds it as it stands.
function saveNow() {
  clearTimeout(saveTimer);
  const release = saveWaiting;
  saveWaiting = null;
  const target = batch;
  saveChain = saveChain.then(async () => {
    if (!target || target.posted) return false;
    const draft = draftOf(target);
    try {
      await api.saveBatchDraft(target.id, draft);
    } catch (error) {
      if (target === batch) setStatus('Not saved: ' + errorText(error), false);
      return false;
    }
    if (target === batch && JSON.stringify(draftOf(batch)) === JSON.stringify(draft)) {
      batch.saved = true;
      setStatus('Saved.', true);
    }
    return true;
  }).finally(() => release?.());
  return saveChain;
}

// ---- Posting ----

async function postBatch() {
  if (!batch || batch.posted || posting) return;
  posting = true;
  const button = cardRoot.querySelector('#batch-post');
  try {
    batch.rows.forEach((_, i) => readRow(i));
    refreshProblems();
    drawTotals();
    for (let i = 0; i < batch.rows.length; i += 1) {
      const problem = rowProblem(batch.rows[i], batch.rows[i - 1]);
      if (!problem) continue;
      const tr = trOf(i);
      const at = problem.field === 'member' ? tr?.querySelector('input[data-finder=member]')
        : tr?.querySelector(`[name=${problem.field}]`);
      if (problem.ask) {
        const both = await confirmDialog('Row ' + (i + 1) + ' has the same member and amount as the row above. '
          + 'Post both gifts?');
        if (!both) {
          focusFirst(at);
          return;
        }
        batch.rows[i].duplicateOk = true;
        refreshProblems();
        continue;
      }
      await showMessage('Row ' + (i + 1) + ': ' + problem.text);
      focusFirst(at);
      return;
    }
    const gifts = batchGifts(batch);
    if (gifts.length === 0) {
      await showMessage('The batch has no gifts.');
      focusRow(0);
      return;
    }
    const question = differenceQuestion(batchTotals(batch));
    if (question && !(await confirmDialog(question))) return;
    if (button) button.disabled = true;
    await saveNow();
    const posted = batch;
    try {
      posted.result = await api.postContributionBatch(posted.id, gifts);
    } catch (error) {
      const text = errorText(error);
      if (text === 'This batch has already been posted.') posted.posted = true;
      await showMessage(text);
      if (posted.posted) draw();
      return;
    }
    posted.posted = true;
    posted.postedGifts = gifts;
    await refreshAfterAction('giving', { focus: () => focusFirst(document.getElementById('batch-print')) });
  } finally {
    posting = false;
    if (button?.isConnected && batch && !batch.posted) button.disabled = false;
  }
}

async function closeBatch() {
  if (!batch) return;
  batch.rows.forEach((_, i) => readRow(i));
  const saved = batch.saved || (await saveNow());
  if (!saved && !(await confirmDialog('This batch could not be saved. Close it and lose the rows typed?'))) return;
  batch = null;
  draw();
  focusFirst(cardRoot.querySelector('#batch-open-form input[name=date]'));
}

async function discardBatch() {
  if (!batch) return;
  if (!(await confirmDialog('Discard this batch and every row typed in it?'))) return;
  await discardDraft(batch.id);
}

async function discardSaved(d) {
  if (!d.posted && !(await confirmDialog('Discard the saved batch of ' + String(d.draft?.depositDate ?? '')
    + ' and every row typed in it?'))) return;
  await discardDraft(d.id);
}

async function discardDraft(id) {
  clearTimeout(saveTimer);
  saveWaiting?.();
  saveWaiting = null;
  await saveChain;
  try {
    await api.discardBatchDraft(id);
  } catch (error) {
    if (errorText(error) !== 'Batch draft not found.') {
      await showMessage(errorText(error));
      return;
    }
  }
  if (batch?.id === id) batch = null;
  draw();
  focusFirst(cardRoot?.querySelector('#batch-open-form input[name=date]'));
}

// ---- The posted batch and its deposit summary ----

// The deposit summary's content, from the batch as posted.
export function depositSummary(posted, fundList, churchName = '') {
  const gifts = posted.rows.filter((row) => !rowBlank(row));
  const t = batchTotals(posted);
  const name = (id) => fundList.find((f) => f.id === id)?.name ?? id;
  return h('section', { id: 'deposit-summary', class: 'deposit-summary' },
    h('h3', null, 'Deposit summary' + (churchName ? ' — ' + churchName : '')),
    h('p', null, 'Deposit date: ' + posted.depositDate),
    table([hiddenText('Count'), 'Gifts', 'Total'], [
      ['Posted', String(t.typed.count), moneyText(t.typed.cents)],
      ['Counted', t.envelopes === null ? '—' : String(t.envelopes), t.countedCents === null ? '—' : moneyText(t.countedCents)],
    ], { numeric: [1, 2] }),
    h('h4', null, 'By method'),
    table(['Method', 'Gifts', 'Total'],
      [...t.byMethod].map(([key, v]) => [METHODS.find(([k]) => k === key)?.[1] ?? key, String(v.count), moneyText(v.cents)]),
      { numeric: [1, 2] }),
    h('h4', null, 'By fund'),
    table(['Fund', 'Gifts', 'Total'], [...t.byFund].map(([id, v]) => [name(id), String(v.count), moneyText(v.cents)]),
      { numeric: [1, 2] }),
    h('h4', null, 'Envelopes'),
    table(['#', 'Member', 'Fund', 'Method', 'Check no. / memo', 'Amount'], gifts.map((row, i) => [
      String(i + 1), row.member ? memberLabel(row.member) : row.typed, name(row.fundId),
      METHODS.find(([k]) => k === row.method)?.[1] ?? row.method, row.note, moneyText(parseAmount(row.amount).cents ?? 0),
    ]), { numeric: [0, 5] }),
    h('div', { class: 'signatures' },
      h('p', null, 'Counted by: ______________________________  Date: ____________'),
      h('p', null, 'Counted by: ______________________________  Date: ____________'),
      h('p', null, 'Treasurer: ______________________________  Date: ____________')));
}

function drawPosted() {
  const t = batchTotals(batch);
  const church = globalThis.document?.querySelector('header.top h1')?.textContent ?? '';
  cardRoot.append(
    h('p', { id: 'batch-posted', role: 'status' }, 'Batch of ' + batch.depositDate + ' posted: '
      + plural(t.typed.count, 'gift', 'gifts') + ', ' + moneyText(t.typed.cents) + '.'),
    depositSummary(batch, funds, church),
    h('div', { class: 'batch-actions' },
      h('button', { type: 'button', id: 'batch-print', class: 'primary' }, 'Print deposit summary'), ' ',
      h('button', { type: 'button', id: 'batch-done' }, 'Done')));
  cardRoot.querySelector('#batch-print').addEventListener('click', () => printSummary());
  cardRoot.querySelector('#batch-done').addEventListener('click', () => discardDraft(batch.id));
}

// Prints the deposit summary alone: the page is marked for the print
// styles, which show nothing else, until the print is over.
function printSummary() {
  const body = document.body;
  body.classList.add('print-deposit');
  const done = () => body.classList.remove('print-deposit');
  globalThis.addEventListener('afterprint', done, { once: true });
  globalThis.print();
}
