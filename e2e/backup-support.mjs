// Steps shared by the Backup panel's window tests: the file dialog's answers
// under automation, the restore question, and long work watched to its end.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep } from './harness.mjs';
import { dialog, dialogGone, withPage } from './ui-support.mjs';

export const RESTORE_QUESTION = 'Merge adds the backup\'s records and updates those with the same id; the ledger\'s other records stay. '
  + 'Replace deletes the ledger\'s households, members, pledges, gifts, audit entries and the other records the backup '
  + 'holds, and puts the backup\'s in their place. A safety copy of the ledger is made first.';
export const REPEATED_IMPORT_QUESTION = 'This backup was imported before. Importing it again deletes all of the ledger\'s households, members, pledges, gifts '
  + 'and audit entries, including those entered here by hand, and replaces them with the backup\'s. '
  + 'A safety copy of the ledger is made first. Delete and replace?';

// withPage with the file dialog's answers: app.choose(path) sets the file the
// next dialog chooses (null: the dialog is cancelled).
export async function withBackupPage(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'sf-choose-'));
  const answer = join(dir, 'answer');
  try {
    return await withPage({ env: { SF_AUTOMATION_CHOSEN_FILE: answer } }, (app) => {
      app.choose = (path) => writeFileSync(answer, path ?? '');
      app.choose(null);
      return fn(app);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The restore question as it shows, once the file has been read and checked:
// its buttons (the disabled ones marked), the focused element, and the
// summary table's rows.
export async function restoreQuestion(app, { timeout = 60000 } = {}) {
  const d = await dialog(app, { timeout });
  assert.equal(d.kind, 'choice', `expected the restore question, got ${JSON.stringify(d)}`);
  assert.equal(d.text, RESTORE_QUESTION);
  return app.execute(`return {
    buttons: [...document.querySelectorAll('#dialog .dialog-buttons button')]
      .map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')),
    focused: document.activeElement ? document.activeElement.id : null,
    verdict: document.querySelector('#restore-summary .dialog-summary > p')?.textContent ?? null,
    otherChurch: document.getElementById('restore-other-church')?.textContent ?? null,
    nameNote: document.getElementById('restore-name-note')?.firstChild?.textContent ?? null,
    rows: [...document.querySelectorAll('#restore-summary tbody tr')]
      .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)) };`);
}

// Answers the restore question (after the file's check): 'cancel', 'merge',
// or 'replace' (typing the ledger's church name, `churchName`, first). With
// `record`, the work that follows is recorded (recordWork) and returned.
export async function answerRestore(app, choice, { churchName = 'Grace Chapel', record = false, timeout } = {}) {
  const q = await restoreQuestion(app, { timeout });
  assert.deepEqual(q.buttons, ['Cancel', 'Replace (disabled)', 'Merge']);
  assert.equal(q.focused, 'dialog-merge', 'Merge is the answer Enter gives');
  const progress = record ? await recordWork(app) : null;
  if (choice === 'replace') {
    await app.type('#restore-name', churchName);
    assert.equal(await app.execute(`return document.getElementById('dialog-replace').disabled;`), false,
      'the church name typed enables Replace');
  }
  await app.execute(`document.getElementById('dialog').setAttribute('data-answered', '1');`);
  await app.click(`#dialog-${choice}`);
  await dialogGone(app);
  return progress;
}

// Long work seen from the page: recordWork(app) starts recording, before the
// click that starts the work, what the progress box shows (its texts, digits
// as #) and the page's calls to the program; `done()` then waits until the
// box has come and gone and returns the texts it showed. Both are recorded
// in the page itself, so neither a short phase nor the box's end can fall
// between two looks from the test.
//
// A box that stays while the program reports no work for a minute, or while
// the page's question for the progress goes unanswered for two, will never
// go: done() then fails at once, telling which calls are still waiting for
// their reply and how the last ones ended, instead of waiting out its time.
export async function recordWork(app) {
  await app.execute(`const seen = { texts: [], shown: false, gone: false };
    window.__sfProgress = seen;
    const note = () => {
      const box = document.getElementById('work');
      if (box) {
        seen.shown = true;
        const t = document.getElementById('work-text')?.textContent.replace(/[\\d.,]+/g, '#');
        if (t !== undefined && !seen.texts.includes(t)) seen.texts.push(t);
      } else if (seen.shown) {
        seen.gone = true;
        observer.disconnect();
      }
    };
    const observer = new MutationObserver(note);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });

    if (window.__sfCallsInFlight) {
      window.__sfCallsInFlight.idleSince = null;
      window.__sfCallsInFlight.progressReply = Date.now();
    } else {
      const calls = { open: {}, next: 1, settled: [], idleSince: null, progressOpen: 0, progressSent: 0, progressReply: Date.now() };
      window.__sfCallsInFlight = calls;
      const proto = Object.getPrototypeOf(window.webkit.messageHandlers.invoke);
      const post = proto.postMessage;
      proto.postMessage = function (message) {
        const id = calls.next++;
        const cmd = message?.cmd;
        const progress = cmd === 'work_progress';
        if (!progress) calls.open[id] = cmd;
        else {
          calls.progressOpen += 1;
          calls.progressSent = Date.now();
        }
        const settle = (outcome, value) => {
          if (progress) {
            calls.progressOpen -= 1;
            calls.progressReply = Date.now();
            if (outcome === 'ok' && value?.phase === 'idle') calls.idleSince ??= Date.now();
            else calls.idleSince = null;
            return;
          }
          delete calls.open[id];
          calls.settled.push(cmd + ': ' + outcome + ' ' + String(outcome === 'ok' ? JSON.stringify(value) : value).slice(0, 120));
          if (calls.settled.length > 8) calls.settled.shift();
        };
        const reply = post.call(this, message);
        reply.then((v) => settle('ok', v), (e) => settle('error', e?.message));
        return reply;
      };
    }`);
  return {
    async done({ timeout = 1_200_000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const s = await app.execute(`const calls = window.__sfCallsInFlight;
          return { gone: window.__sfProgress.gone, text: document.getElementById('work-text')?.textContent ?? null,
                   title: document.getElementById('work-title')?.textContent ?? null,
                   boxes: document.querySelectorAll('[id=work]').length, idle: document.documentElement.dataset.idle,
                   open: Object.values(calls.open), settled: calls.settled, progressOpen: calls.progressOpen,
                   lastProgressCall: Date.now() - calls.progressSent, lastProgressReply: Date.now() - calls.progressReply,
                   idleFor: calls.idleSince === null ? 0 : Date.now() - calls.idleSince };`);
        if (s.gone) return app.execute('return window.__sfProgress.texts;');
        const state = `the progress box "${s.title}" (${s.boxes} shown) shows "${s.text}"; calls waiting for their reply: `
          + `${JSON.stringify(s.open)} and ${s.progressOpen} of work_progress, the last sent ${s.lastProgressCall} ms ago; `
          + `page idle: ${s.idle}; the last replies: ${JSON.stringify(s.settled)}`;
        if (s.idleFor > 60000) throw new Error(`The program has reported no work for ${Math.round(s.idleFor / 1000)} s, yet ${state}`);
        if (s.progressOpen > 0 && s.lastProgressReply > 120000) {
          throw new Error(`The program has not answered work_progress for ${Math.round(s.lastProgressReply / 1000)} s: ${state}`);
        }
        if (Date.now() > end) throw new Error(`The work did not end within ${timeout} ms: ${state}`);
        await sleep(250);
      }
    },
  };
}

// The new password of a sealed export, typed in its two entries and sent
// (`again` defaults to the same). Leaves the dialog to the caller's next step:
// it closes, or shows its message in #new-password-error.
export async function answerNewPassword(app, password, again = password) {
  await app.waitUntil(`return !!document.querySelector('#new-password input[name=password]');`);
  await app.clear('#new-password input[name=password]');
  await app.type('#new-password input[name=password]', password);
  await app.clear('#new-password input[name=again]');
  await app.type('#new-password input[name=again]', again);
  await app.click('#new-password-ok');
}
