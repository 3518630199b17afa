// The page's input rules: amounts (a plain decimal, at most two decimals,
// optional thousands separators, positive, exact) and dates (a real
// calendar date from 1900 to 2100).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AMOUNT_MESSAGES, DATE_MESSAGES, MAX_CENTS, cutText, dateProblem, parseAmount, plainAmount } from '../src/format.js';

test('amounts the page accepts, as exact cents', () => {
  const cases = [
    ['25', 2500], ['25.5', 2550], ['25.50', 2550], ['19.99', 1999], ['0.01', 1], ['.5', 50], ['5.', 500],
    ['1,000', 100000], ['1,000.50', 100050], ['12,345,678.09', 1234567809], [' 7 ', 700], ['+4', 400],
    ['0.29', 29], ['1.10', 110], ['1.15', 115], ['1.005'.slice(0, 4), 100],
    ['90071992547409.91', MAX_CENTS], ['90,071,992,547,409.91', MAX_CENTS], ['007', 700],
  ];
  for (const [entry, cents] of cases) assert.deepEqual(parseAmount(entry), { cents }, `entry ${JSON.stringify(entry)}`);
  // The correction dialog's prefill reads back as the same amount.
  for (const cents of [1, 5, 50, 1000, 1250, 1999, 987654321, MAX_CENTS]) {
    assert.deepEqual(parseAmount(plainAmount(cents)), { cents });
  }
});

test('amounts the page refuses, each with its sentence', () => {
  const positive = 'Amount must be positive.';
  const cases = [
    ['', AMOUNT_MESSAGES.empty], ['   ', AMOUNT_MESSAGES.empty], [null, AMOUNT_MESSAGES.empty],
    ['abc', AMOUNT_MESSAGES.format], ['12abc', AMOUNT_MESSAGES.format], ['1e300', AMOUNT_MESSAGES.format],
    ['1e2', AMOUNT_MESSAGES.format], ['$5', AMOUNT_MESSAGES.format], ['0x10', AMOUNT_MESSAGES.format],
    ['Infinity', AMOUNT_MESSAGES.format], ['NaN', AMOUNT_MESSAGES.format], ['1..2', AMOUNT_MESSAGES.format],
    ['1,00', AMOUNT_MESSAGES.format], ['1,0000', AMOUNT_MESSAGES.format], [',100', AMOUNT_MESSAGES.format],
    ['1000,00', AMOUNT_MESSAGES.format], ['1 000', AMOUNT_MESSAGES.format], ['.', AMOUNT_MESSAGES.format],
    ['-', AMOUNT_MESSAGES.format], ['1.2.3', AMOUNT_MESSAGES.format], ['١٢', AMOUNT_MESSAGES.format],
    ['12.345', AMOUNT_MESSAGES.decimals], ['1.005', AMOUNT_MESSAGES.decimals], ['0.001', AMOUNT_MESSAGES.decimals],
    ['0', positive], ['0.00', positive], ['-0', positive], ['-3', positive], ['-0.01', positive], ['-1,000', positive],
    ['90071992547409.92', AMOUNT_MESSAGES.tooLarge], ['99999999999999999', AMOUNT_MESSAGES.tooLarge],
    ['92233720368547758.07', AMOUNT_MESSAGES.tooLarge], ['9'.repeat(400), AMOUNT_MESSAGES.tooLarge],
  ];
  for (const [entry, error] of cases) assert.deepEqual(parseAmount(entry), { error }, `entry ${JSON.stringify(entry)}`);
  // The pledge form refuses with the pledge command's own sentence.
  const pledge = { notPositive: 'Pledge target must be positive.' };
  assert.deepEqual(parseAmount('0', pledge), { error: 'Pledge target must be positive.' });
  assert.deepEqual(parseAmount('-5', pledge), { error: 'Pledge target must be positive.' });
  // No sentence shows the bridge's argument-decoding text.
  for (const [, error] of cases) assert.doesNotMatch(error, /invalid args|amountCents|expected i64/);
});

test('dates: real calendar dates from 1900-01-01 to 2100-12-31', () => {
  for (const ok of ['1900-01-01', '2100-12-31', '2024-02-29', '2000-02-29', '2025-06-30', '2025-12-31']) {
    assert.equal(dateProblem(ok), null, ok);
  }
  const cases = [
    ['2023-02-30', 'There is no such date: 2023-02-30.'],
    ['2023-02-29', 'There is no such date: 2023-02-29.'],
    ['1900-02-29', 'There is no such date: 1900-02-29.'],
    ['2025-04-31', 'There is no such date: 2025-04-31.'],
    ['2025-13-01', 'There is no such date: 2025-13-01.'],
    ['2025-00-10', 'There is no such date: 2025-00-10.'],
    ['2025-01-00', 'There is no such date: 2025-01-00.'],
    ['0030-12-02', 'The date 0030-12-02 is outside the years 1900 to 2100. Check the year.'],
    ['1899-12-31', 'The date 1899-12-31 is outside the years 1900 to 2100. Check the year.'],
    ['2101-01-01', 'The date 2101-01-01 is outside the years 1900 to 2100. Check the year.'],
    ['', DATE_MESSAGES.empty],
    ['2025-1-5', DATE_MESSAGES.format], ['05/01/2025', DATE_MESSAGES.format], ['20250-01-01', DATE_MESSAGES.format],
  ];
  for (const [value, message] of cases) assert.equal(dateProblem(value), message, value);
  // An optional date may be empty; a field holding something that is no date is refused.
  assert.equal(dateProblem('', { optional: true }), null);
  assert.equal(dateProblem('2023-02-30', { optional: true }), 'There is no such date: 2023-02-30.');
  assert.equal(dateProblem('', { badInput: true }), DATE_MESSAGES.incomplete);
  assert.equal(dateProblem('', { optional: true, badInput: true }), DATE_MESSAGES.incomplete);
});

test('long texts for choices are cut with an ellipsis', () => {
  assert.equal(cutText('short'), 'short');
  assert.equal(cutText('x'.repeat(80)), 'x'.repeat(80));
  assert.equal(cutText('x'.repeat(5000)), 'x'.repeat(79) + '…');
  assert.equal([...cutText('é'.repeat(100))].length, 80);
  assert.equal(cutText('😀'.repeat(100)), '😀'.repeat(79) + '…'); // whole characters, not halves
});
