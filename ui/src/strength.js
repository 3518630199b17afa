// How strong a backup password is: zxcvbn-ts (a maintained estimator made
// for the job) with its common package's dictionaries: common passwords,
// names, words of many languages, keyboard patterns. Loaded only when a
// password is asked for, as its own script, so that the page starts without it.
//
// strength(password) -> { score 0..4, common: the password is one of the
// common-password list (itself or in l33t spelling), words: "very weak" ..
// "very strong" }.

import { ZxcvbnFactory } from '@zxcvbn-ts/core';
import { adjacencyGraphs, dictionary } from '@zxcvbn-ts/language-common';

const estimator = new ZxcvbnFactory({ dictionary, graphs: adjacencyGraphs });

const WORDS = ['very weak', 'weak', 'fair', 'strong', 'very strong'];

export function strength(password) {
  const result = estimator.check(password);
  const common = result.sequence.length === 1
    && result.sequence[0].pattern === 'dictionary'
    && String(result.sequence[0].dictionaryName).startsWith('passwords');
  return { score: result.score, common, words: WORDS[result.score] };
}
