// The year-end giving statements as the treasurer prints them (one donor, or
// one household, per printed page), saved as a PDF file, and the form of the
// statement settings (church address, acknowledgment sentence, closing line).
//
// A printed statement lists POSTED gifts only: the native year-end run
// leaves voided gifts out, so a donor's tax statement never shows an amount
// that was not given.
//
// The PDF of a whole year is written natively (the same content, one
// statement per page), streamed to the file the user chose in the save
// dialog, on the native worker with its progress and a Cancel over the page;
// the page never holds the statements or the file for it.

import * as api from './api.js';
import { withProgress } from './backup.js';
import { showMessage } from './dialogs.js';
import { h, table } from './dom.js';
import { chooseFile } from './files.js';
import { moneyText } from './format.js';

// Statements are drawn in slices of this many, so the page can show
// progress on a run of thousands.
export const SLICE = 250;

export const SETTINGS_NOT_IN_BACKUPS =
  'These settings are kept in this ledger file. They are not part of backups: after a restore on another '
  + 'computer, enter them again.';

// The name shown for a donor or a household whose name is blank.
export function shownName(name) {
  const text = String(name ?? '').trim();
  return text === '' ? '(no name)' : text;
}

// One statement of a year-end run (`run` is the year_end_statements result),
// number `index` (0-based) of `count`.
export function renderStatement(run, statement, index, count) {
  const household = statement.kind === 'household';
  const settings = run.settings ?? {};
  const givers = (statement.members ?? []).map((m) => shownName(m.member_name));
  const lineRows = (statement.lines ?? []).map((l) => (household
    ? [l.gift_date, shownName(l.member_name), l.fund_name, moneyText(l.amount_cents)]
    : [l.gift_date, l.fund_name, moneyText(l.amount_cents)]));
  return h('article', { class: 'statement', 'data-statement': statement.id },
    h('header', { class: 'statement-church' },
      h('h3', null, run.church_name),
      settings.address ? h('p', { class: 'statement-address' }, settings.address) : null),
    h('h4', null, 'Contribution statement ' + run.year),
    h('p', { class: 'statement-donor' }, (household ? 'Household: ' : 'Donor: ') + shownName(statement.name)),
    household && givers.length > 0 ? h('p', null, 'Givers: ' + givers.join(', ')) : null,
    h('p', null, 'Period: ' + run.from_date + ' to ' + run.to_date),
    table(household ? ['Date', 'Giver', 'Fund', 'Amount'] : ['Date', 'Fund', 'Amount'], lineRows,
      { numeric: [household ? 3 : 2] }),
    h('h5', null, 'Totals per fund'),
    table(['Fund', 'Total'], (statement.fund_totals ?? []).map((f) => [f.fund_name, moneyText(f.total_cents)]),
      { numeric: [1] }),
    h('p', { class: 'statement-total' }, 'Total for ' + run.year + ': ', h('strong', null, moneyText(statement.total_cents))),
    settings.acknowledgment ? h('p', { class: 'statement-ack' }, settings.acknowledgment) : null,
    settings.closing ? h('p', { class: 'statement-closing' }, settings.closing) : null,
    h('p', { class: 'statement-page' }, 'Statement ' + (index + 1) + ' of ' + count));
}

// Draws every statement of `run` into `container`, a slice at a time,
// calling progress(done, total) after each slice. `stillWanted()` returning
// false stops the drawing (a newer run or a closed panel).
export async function drawStatements(container, run, { progress = () => {}, stillWanted = () => true } = {}) {
  const all = run.statements ?? [];
  container.replaceChildren();
  progress(0, all.length);
  for (let start = 0; start < all.length; start += SLICE) {
    if (!stillWanted()) return false;
    const part = document.createDocumentFragment();
    for (let i = start; i < Math.min(all.length, start + SLICE); i += 1) {
      part.appendChild(renderStatement(run, all[i], i, all.length));
    }
    container.appendChild(part);
    progress(Math.min(all.length, start + SLICE), all.length);
    // Let the page draw the progress before the next slice.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return stillWanted();
}

// The settings form; `writable` enables its button.
export function renderSettingsForm(settings, writable) {
  return h('form', { id: 'statement-settings', class: 'stacked' },
    h('p', { class: 'muted' }, SETTINGS_NOT_IN_BACKUPS),
    h('label', null, 'Church address',
      h('textarea', { name: 'address', rows: 3 }, settings.address ?? '')),
    h('label', null, 'Acknowledgment sentence',
      h('textarea', { name: 'acknowledgment', rows: 2 }, settings.acknowledgment ?? '')),
    h('label', null, 'Closing line (who signs)',
      h('input', { type: 'text', name: 'closing', value: settings.closing ?? '' })),
    h('button', { type: 'submit', disabled: !writable }, 'Save settings'));
}

// ---- the year-end statements saved as PDF -------------------------------

export const PDF_DIALOG_TITLE = 'Save year-end statements as PDF';

export const pdfFileName = (year) => 'contribution-statements-' + year + '.pdf';

const count = (n) => Number(n).toLocaleString('en-US');

// The native work's progress in words: "Writing statements: 1,234 of 12,000".
export function pdfProgressText(p) {
  if (p.phase === 'writing' && p.total > 0) return 'Writing statements: ' + count(p.done) + ' of ' + count(p.total);
  return 'Reading the gifts…';
}

// "Saved 3 statements (4 pages) to statements.pdf."
export function pdfSavedText(result) {
  const plural = (n, one, many) => count(n) + ' ' + (Number(n) === 1 ? one : many);
  return 'Saved ' + plural(result.statements, 'statement', 'statements') + ' ('
    + plural(result.pages, 'page', 'pages') + ') to ' + result.file_name + '.';
}

// Asks for the file in the save dialog, then writes the year-end statements
// of `year` (by household or not) to it. Resolves with the native result, or
// null when the dialog was cancelled or the writing failed (shown).
export async function saveStatementsPdf(year, byHousehold) {
  const chosen = await chooseFile('save', { suggestedName: pdfFileName(year), title: PDF_DIALOG_TITLE });
  if (!chosen) return null;
  const result = await withProgress('Saving ' + chosen.name + '…',
    () => api.saveYearEndPdf(chosen.token, year, byHousehold), pdfProgressText);
  if (result) await showMessage(pdfSavedText(result));
  return result;
}
