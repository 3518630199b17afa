// The page's command layer against the native command table of this build:
// every command the page calls exists, and the page sends exactly the keys
// that command decodes (see ui/test/command-contract.mjs). ctest names the
// program that prints the table in SF_COMMAND_TABLE_BIN. No window is needed.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contractProblems, nativeTable, pageCalls } from '../ui/test/command-contract.mjs';

test('the page agrees with the native command table', async (t) => {
  const bin = process.env.SF_COMMAND_TABLE_BIN;
  if (!bin) {
    t.skip('SF_COMMAND_TABLE_BIN is not set: no native command table to compare with (ctest sets it)');
    return;
  }
  const table = nativeTable(bin);
  assert.equal(table.commands.length > 0, true, 'the native table lists commands');
  assert.deepEqual(contractProblems(await pageCalls(), table), []);
});
