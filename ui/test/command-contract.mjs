// The contract between the page's command layer (src/api.js) and the native
// command table: every command the page calls exists there, and the page
// sends exactly the keys that command decodes.
//
// What the page calls is found by running every function of api.js once
// over a recording bridge, with arguments that answer any field asked of
// them, so each call shows the command and the keys it sends.
//
// Optional keys count as well: the page always sends every key a command
// decodes (null when it has no value), so a key that the table lists and the
// page leaves out is a fault even when the command would read it as null.
//
// The native table is the JSON that the program named by
// SF_COMMAND_TABLE_BIN prints:
//   {"commands":[{"name":"...","access":"read|write|replace",
//                 "args":[{"key":"...","kind":"text|int64|int32|bool","optional":bool}]}]}

import { execFileSync } from 'node:child_process';
import * as api from '../src/api.js';

// A value whose every field is a text, so that a function reading fields of
// its record argument (updateMember, recordContribution, ...) sends them all.
const anything = new Proxy({}, { get: (_, key) => (key === Symbol.toPrimitive ? () => 'x' : 'x') });

// [{ fn, cmd, keys }] for every function of api.js but the raw `invoke`,
// in the order of the module's exports. A function that makes no call, or
// more than one, or throws, is reported as { fn, error }.
export async function pageCalls() {
  const saved = globalThis.window;
  const sent = [];
  globalThis.window = {
    webkit: { messageHandlers: { invoke: { postMessage: (message) => { sent.push(message); return Promise.resolve(null); } } } },
  };
  const found = [];
  try {
    for (const [fn, value] of Object.entries(api)) {
      if (typeof value !== 'function' || fn === 'invoke') continue;
      sent.length = 0;
      try {
        await value(...Array(8).fill(anything));
      } catch (error) {
        found.push({ fn, error: `throws ${error.message}` });
        continue;
      }
      if (sent.length !== 1) {
        found.push({ fn, error: `makes ${sent.length} calls` });
        continue;
      }
      found.push({ fn, cmd: sent[0].cmd, keys: Object.keys(sent[0].args ?? {}) });
    }
  } finally {
    globalThis.window = saved;
  }
  return found;
}

// The problems (texts) of the page's calls measured against the table; an
// empty list means the two agree.
export function contractProblems(calls, table) {
  if (!table || !Array.isArray(table.commands)) return ['the command table has no "commands" list'];
  const byName = new Map(table.commands.map((c) => [c.name, c]));
  const problems = [];
  for (const call of calls) {
    if (call.error) {
      problems.push(`${call.fn}: ${call.error}`);
      continue;
    }
    const command = byName.get(call.cmd);
    if (!command) {
      problems.push(`${call.fn}: calls ${call.cmd}, which the native table does not have`);
      continue;
    }
    const decoded = new Map(command.args.map((a) => [a.key, a]));
    for (const key of call.keys) {
      if (!decoded.has(key)) problems.push(`${call.fn}: sends ${key}, which ${call.cmd} does not decode`);
    }
    for (const arg of command.args) {
      if (call.keys.includes(arg.key)) continue;
      problems.push(arg.optional
        ? `${call.fn}: leaves out ${arg.key}, which ${call.cmd} decodes as optional (the page sends it, null for none)`
        : `${call.fn}: leaves out ${arg.key}, which ${call.cmd} requires`);
    }
  }
  return problems;
}

// The table printed by the program at `bin`.
export function nativeTable(bin) {
  return JSON.parse(execFileSync(bin, [], { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024 }));
}
