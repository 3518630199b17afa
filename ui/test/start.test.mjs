// The page's first drawing: the opened tab's data is asked for together with
// the bootstrap state, not after its reply, and is used once; on a ledger not
// set up yet the set-up screen is drawn and the early answer is dropped.
// The bridge here holds every reply until the test releases it.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeDom } from './fake-dom.mjs';

let app;
const sent = [];
const held = new Map(); // command -> [resolve, reject] of its newest call

before(async () => {
  installFakeDom();
  const panel = document.createElement('div');
  const container = document.createElement('div');
  globalThis.document.getElementById = (id) => ({ panel, app: container })[id] ?? null;
  globalThis.document.documentElement = { dataset: {} };
  globalThis.Element = class {};
  globalThis.window = {
    webkit: { messageHandlers: { invoke: { postMessage: ({ cmd }) => {
      sent.push(cmd);
      return new Promise((resolve, reject) => held.set(cmd, [resolve, reject]));
    } } } },
  };
  app = await import('../src/app.js');
  const api = await import('../src/api.js');
  app.registerPanel('tab', {
    load: async () => ({ rows: await api.invoke('list_rows') }),
    render: (data) => [document.createTextNode(`rows: ${data.rows.join(',')}; writable: ${data.writable}`)],
  });
  app.registerScreen('main', (into, tab, loading) => app.openTab(tab, loading));
  app.registerScreen('setup', (into) => into.replaceChildren(document.createTextNode('set-up')));
});

// Lets the page's promise callbacks run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('first drawing: the tab\'s data asked for before the bootstrap state answers, and asked for once', async () => {
  sent.length = 0;
  const drawn = app.refresh('tab', { early: true });
  await settle();
  assert.deepEqual(sent, ['get_bootstrap_state', 'list_rows']);
  held.get('list_rows')[0](['a', 'b']);
  await settle();
  held.get('get_bootstrap_state')[0]({ church_configured: true, session_unlocked: true });
  await drawn;
  assert.deepEqual(sent, ['get_bootstrap_state', 'list_rows']);
  assert.equal(document.getElementById('panel').textContent, 'rows: a,b; writable: true');
});

test('a later refresh asks for the tab\'s data only once the bootstrap state has answered', async () => {
  sent.length = 0;
  const drawn = app.refresh('tab');
  await settle();
  assert.deepEqual(sent, ['get_bootstrap_state']);
  held.get('get_bootstrap_state')[0]({ church_configured: true, session_unlocked: false });
  await settle();
  assert.deepEqual(sent, ['get_bootstrap_state', 'list_rows']);
  held.get('list_rows')[0](['c']);
  await drawn;
  assert.equal(document.getElementById('panel').textContent, 'rows: c; writable: false');
});

test('a ledger not set up: the set-up screen, and the early data\'s failure neither shown nor left unhandled', async () => {
  sent.length = 0;
  let unhandled = null;
  const onUnhandled = (reason) => { unhandled = reason; };
  process.on('unhandledRejection', onUnhandled);
  try {
    const drawn = app.refresh('tab', { early: true });
    await settle();
    held.get('list_rows')[1](new Error('no church yet'));
    held.get('get_bootstrap_state')[0]({ church_configured: false, session_unlocked: false });
    await drawn;
    await settle();
    assert.equal(document.getElementById('app').textContent, 'set-up');
    assert.equal(unhandled, null);
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
});

test('the page keeps one "idle" mark, made when it last became idle', async () => {
  const { tracked } = await import('../src/idle.js');
  const waitIdle = async () => {
    while (document.documentElement.dataset.idle !== 'true') await new Promise((resolve) => setTimeout(resolve, 1));
  };
  await waitIdle();
  for (let round = 0; round < 2; round++) {
    let finished = 0;
    await tracked(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
      finished = performance.now();
    });
    assert.equal(document.documentElement.dataset.idle, 'false');
    await waitIdle();
    const marks = performance.getEntriesByName('idle');
    assert.equal(marks.length, 1);
    assert.ok(marks[0].startTime >= finished, 'the mark is made after the work ended');
  }
});
