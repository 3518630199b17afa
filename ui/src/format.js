// Formatting and parsing helpers shared by every panel. Pure functions with
// no access to the page, so they can be tested under node.

const GENERIC_ERROR = 'Something went wrong. Try again.';

// Integer cents as money text: "$" and the amount with exactly two decimals,
// no thousands separator ($1234.56, $-1.50, $0.00).
export function moneyText(cents) {
  const n = Number(cents);
  if (!Number.isFinite(n)) return '$' + String(cents);
  const negative = n < 0;
  const abs = Math.abs(Math.trunc(n));
  const whole = Math.floor(abs / 100);
  const frac = String(abs % 100).padStart(2, '0');
  return '$' + (negative && abs !== 0 ? '-' : '') + whole + '.' + frac;
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// Cents from an amount typed in currency units: the decimal number times 100,
// rounded to the nearest integer with halves going up (19.99 -> 1999,
// 1.005 -> 100 because the product is just below 100.5). Anything that is not
// a decimal number, or too large to be an exact integer, gives null, which the
// native side refuses as a bad argument.
export function centsFromEntry(entry) {
  if (entry === null || entry === undefined) return null;
  const text = String(entry).trim();
  if (!DECIMAL.test(text)) return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  const cents = Math.round(value * 100);
  if (!Number.isSafeInteger(cents)) return null;
  return cents === 0 ? 0 : cents; // no negative zero
}

// The largest amount the page sends: cents must stay exact integers in the
// page's numbers (2^53 - 1 cents, $90071992547409.91), well below what the
// ledger's 64-bit cents could hold.
export const MAX_CENTS = Number.MAX_SAFE_INTEGER;

export const AMOUNT_MESSAGES = {
  empty: 'Enter an amount.',
  format: 'Enter the amount as a number with at most two decimals, for example 25, 12.50 or 1,250.00.',
  decimals: 'An amount has at most two decimals (whole cents), for example 12.35.',
  tooLarge: 'That amount is too large. The largest amount is $90,071,992,547,409.91.',
};

// sign, whole part (plain digits, or groups of three after a comma), and
// an optional fraction.
const AMOUNT = /^([+-])?(\d{1,3}(?:,\d{3})+|\d+)?(?:\.(\d*))?$/;

// Cents from an amount typed in currency units, by the page's input rule: a
// plain decimal with at most two decimals, optionally with thousands
// separators ("1,000.50"); blanks around it are ignored. Zero and negative
// amounts are refused with `notPositive` (the sentence of the command that
// would refuse them). Returns { cents } or { error } with a sentence for the
// treasurer. Exact: the digits are read as text, never through floating point.
export function parseAmount(entry, { notPositive = 'Amount must be positive.' } = {}) {
  const text = String(entry ?? '').trim();
  if (text === '') return { error: AMOUNT_MESSAGES.empty };
  const m = AMOUNT.exec(text);
  if (!m || (m[2] === undefined && !m[3])) return { error: AMOUNT_MESSAGES.format };
  const whole = (m[2] ?? '0').replaceAll(',', '');
  const frac = m[3] ?? '';
  if (frac.length > 2) return { error: AMOUNT_MESSAGES.decimals };
  const cents = BigInt(whole) * 100n + BigInt(frac.padEnd(2, '0'));
  const negative = m[1] === '-';
  if (cents === 0n || negative) return { error: notPositive };
  if (cents > BigInt(MAX_CENTS)) return { error: AMOUNT_MESSAGES.tooLarge };
  return { cents: Number(cents) };
}

export const DATE_MESSAGES = {
  empty: 'Enter a date.',
  incomplete: 'That date is not complete or does not exist on the calendar. Enter year, month and day.',
  format: 'Enter the date as year-month-day, for example 2025-03-02.',
};

export const FIRST_YEAR = 1900;
export const LAST_YEAR = 2100;

// Checks a date as a date field gives it (YYYY-MM-DD). Returns null when it
// is a real calendar date from 1900-01-01 to 2100-12-31, else a sentence.
// `optional`: an empty date is accepted. `badInput`: the date field holds
// something that is not a date (a date field then gives an empty value).
export function dateProblem(value, { optional = false, badInput = false } = {}) {
  const text = String(value ?? '');
  if (badInput) return DATE_MESSAGES.incomplete;
  if (text === '') return optional ? null : DATE_MESSAGES.empty;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return DATE_MESSAGES.format;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const days = [31, year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28,
    31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return 'There is no such date: ' + text + '.';
  if (year < FIRST_YEAR || year > LAST_YEAR) {
    return 'The date ' + text + ' is outside the years ' + FIRST_YEAR + ' to ' + LAST_YEAR + '. Check the year.';
  }
  return null;
}

// A text cut to `max` characters with an ellipsis (for choices, which
// cannot wrap); the whole text goes in the choice's title.
export function cutText(text, max = 80) {
  const chars = [...String(text)];
  return chars.length <= max ? chars.join('') : chars.slice(0, max - 1).join('') + '…';
}

// Cents as a plain number in currency units without trailing zeros, the way
// the correction dialog is prefilled (1250 -> "12.5", 1000 -> "10").
export function plainAmount(cents) {
  const n = Math.trunc(Number(cents));
  if (!Number.isFinite(n)) return '';
  const abs = Math.abs(n);
  const whole = Math.floor(abs / 100);
  let frac = String(abs % 100).padStart(2, '0').replace(/0+$/, '');
  return (n < 0 ? '-' : '') + whole + (frac ? '.' + frac : '');
}

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// Today's date in UTC as YYYY-MM-DD.
export function todayUtc(now = new Date()) {
  return pad(now.getUTCFullYear(), 4) + '-' + pad(now.getUTCMonth() + 1, 2) + '-' + pad(now.getUTCDate(), 2);
}

// The calendar year on the local clock (the reports year).
export function localYear(now = new Date()) {
  return now.getFullYear();
}

// First and last day of a year as YYYY-MM-DD.
export function yearRange(year) {
  const y = pad(year, 4);
  return { fromDate: y + '-01-01', toDate: y + '-12-31' };
}

// The text shown for a failure: a message string as it stands, an Error's
// message, the message field of any other object, else a generic sentence.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && 'message' in error && error.message !== undefined) {
    return String(error.message);
  }
  return GENERIC_ERROR;
}

// An audit timestamp cut to the second: YYYY-MM-DDTHH:MM:SS.
export function auditTime(createdAt) {
  return String(createdAt ?? '').slice(0, 19);
}

// The first eight characters of an id followed by an ellipsis.
export function shortId(id) {
  return String(id ?? '').slice(0, 8) + '…';
}

// Member as shown in choices and lists: "Last, First".
export function memberLabel(member) {
  return member.last_name + ', ' + member.first_name;
}

export function plainBackupFileName(now = new Date()) {
  return 'shepherdfolio-desktop-backup-' + todayUtc(now) + '.json';
}

export function encryptedBackupFileName(now = new Date()) {
  return 'shepherdfolio-encrypted-backup-' + todayUtc(now) + '.json';
}

// "1 gift", "3 gifts".
export function counted(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

// The parts of the online edition the desktop ledger has no place for, in words.
const UNSUPPORTED_WORDS = {
  accounts: 'accounts', expenses: 'expenses', deposits: 'deposits', budgets: 'budgets', events: 'events',
  services: 'services', teams: 'teams', songs: 'songs', websiteCards: 'website cards', websitePages: 'website pages',
  formResponses: 'form responses', stripeCustomerId: 'the card payment account',
  stripeSubscriptionId: 'the card payment subscription',
};

function unsupportedText(fields) {
  return fields.map((f) => UNSUPPORTED_WORDS[f] ?? f).join(', ');
}

// The gifts an online import will write.
function giftsWritten(preview) {
  return Math.max(0, (preview.contributions ?? 0) - (preview.skipped_contributions ?? 0));
}

// The confirmation asked before an online import: what is written, what is
// skipped (and how many of those for a date that is no calendar day) and
// what is not brought over.
export function onlineImportQuestion(preview) {
  const parts = ['Import ' + counted(preview.people, 'person', 'people') + ' and '
    + counted(giftsWritten(preview), 'gift', 'gifts') + ' from ' + preview.church_name + '?'];
  const skipped = preview.skipped_contributions ?? 0;
  if (skipped > 0) {
    const dates = preview.skipped_for_date ?? 0;
    parts.push(counted(skipped, 'gift', 'gifts') + ' of the export ' + (skipped === 1 ? 'is' : 'are') + ' skipped'
      + (dates > 0 ? ', ' + dates + ' of them for a date that is not a day of the calendar' : '')
      + '; each is listed on the Backup tab.');
  }
  const fields = preview.unsupported_fields ?? [];
  if (fields.length > 0) parts.push('Not brought over: ' + unsupportedText(fields) + '.');
  return parts.join(' ');
}

// What an online import's preview says, as sentences: `summary` (what the
// export holds, whether it came before, what is not brought over) and
// `notes` (each row skipped or changed, and why, as the native side says it).
export function previewSentences(preview) {
  const summary = ['The export of ' + preview.church_name + ' holds '
    + counted(preview.households, 'household', 'households') + ', ' + counted(preview.people, 'person', 'people') + ', '
    + counted(preview.funds, 'fund', 'funds') + ', ' + counted(preview.contributions, 'gift', 'gifts') + ' totalling '
    + moneyText(preview.expected_contribution_total_cents) + ' and ' + counted(preview.pledges, 'pledge', 'pledges') + '.'];
  if (preview.duplicate === true) {
    summary.push('It was imported before: importing it again replaces the ledger\'s households, members, pledges, '
      + 'gifts and audit entries with its own.');
  }
  const fields = preview.unsupported_fields ?? [];
  if (fields.length > 0) {
    summary.push('Not brought over, as the desktop ledger has no place for them: ' + unsupportedText(fields) + '.');
  }
  const notes = Array.isArray(preview.notes) ? preview.notes : [];
  if (notes.length === 0) summary.push('Every gift, person and pledge is imported as the export has it.');
  else summary.push('These rows are skipped or changed:');
  return { summary, notes };
}
