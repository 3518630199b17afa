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

// The confirmation asked before an online import.
export function onlineImportQuestion(preview) {
  return 'Import ' + preview.people + ' people and ' + preview.contributions + ' gifts from ' + preview.church_name + '?';
}

// The keys of an online-import preview in the order the command sends them.
// An object handed over by the web view need not keep the native key order,
// so the preview is put back in this order before it is shown; keys not
// listed here follow in the order they came.
const PREVIEW_KEYS = [
  'church_name', 'source_org_id', 'source_hash', 'duplicate', 'households', 'people', 'funds',
  'contributions', 'pledges', 'unsupported_fields', 'expected_contribution_total_cents',
];

export function previewText(preview) {
  const ordered = {};
  for (const key of PREVIEW_KEYS) if (Object.hasOwn(preview, key)) ordered[key] = preview[key];
  for (const key of Object.keys(preview)) if (!Object.hasOwn(ordered, key)) ordered[key] = preview[key];
  return JSON.stringify(ordered, null, 2);
}
