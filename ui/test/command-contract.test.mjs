import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { contractProblems, nativeTable, pageCalls } from './command-contract.mjs';

// A copy of the native table as it stands, to test the comparison itself.
const recorded = JSON.parse(readFileSync(new URL('./command-table.json', import.meta.url), 'utf8'));

test('every function of the command layer makes one call', async () => {
  const calls = await pageCalls();
  assert.deepEqual(calls.filter((c) => c.error), []);
  assert.equal(calls.length, 76);
  assert.equal(new Set(calls.map((c) => c.cmd)).size, 76, 'no two functions call the same command');
  const record = calls.find((c) => c.fn === 'recordContribution');
  assert.deepEqual(record, { fn: 'recordContribution', cmd: 'record_contribution',
    keys: ['memberId', 'fundId', 'amountCents', 'giftDate', 'method', 'memo', 'pledgeId'] });
});

test('the page agrees with the recorded command table', async () => {
  assert.deepEqual(contractProblems(await pageCalls(), recorded), []);
});

test('the comparison finds unknown commands, missing keys and keys not decoded', async () => {
  const calls = await pageCalls();
  const cases = [
    ['an unknown command', { fn: 'listFunds', cmd: 'list_fund', keys: [] },
      ['listFunds: calls list_fund, which the native table does not have']],
    ['a missing required key', { fn: 'voidContribution', cmd: 'void_contribution', keys: ['id'] },
      ['voidContribution: leaves out reason, which void_contribution requires']],
    ['a missing optional key', { fn: 'createPledge', cmd: 'create_pledge',
      keys: ['memberId', 'fundId', 'label', 'targetCents', 'startDate'] },
    ['createPledge: leaves out endDate, which create_pledge decodes as optional (the page sends it, null for none)']],
    ['a key not decoded', { fn: 'unlockSession', cmd: 'unlock_session', keys: ['adminPin', 'pin'] },
      ['unlockSession: sends pin, which unlock_session does not decode']],
    ['a key in the wrong case', { fn: 'memberStatement', cmd: 'member_statement', keys: ['memberid', 'year'] },
      ['memberStatement: sends memberid, which member_statement does not decode',
        'memberStatement: leaves out memberId, which member_statement requires']],
    ['a function that could not be run', { fn: 'broken', error: 'throws boom' }, ['broken: throws boom']],
  ];
  for (const [what, wrong, expected] of cases) {
    const swapped = calls.filter((c) => c.fn !== wrong.fn).concat([wrong]);
    assert.deepEqual(contractProblems(swapped, recorded), expected, what);
  }
  // A command the table lost is found from the page's side.
  const fewer = { commands: recorded.commands.filter((c) => c.name !== 'lock_session') };
  assert.deepEqual(contractProblems(calls, fewer), ['lockSession: calls lock_session, which the native table does not have']);
  assert.deepEqual(contractProblems(calls, {}), ['the command table has no "commands" list']);
});

test('the page agrees with the native command table', async (t) => {
  const bin = process.env.SF_COMMAND_TABLE_BIN;
  if (!bin) {
    t.skip('SF_COMMAND_TABLE_BIN is not set: no native command table to compare with (ctest sets it)');
    return;
  }
  assert.deepEqual(contractProblems(await pageCalls(), nativeTable(bin)), []);
});
