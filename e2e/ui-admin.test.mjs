// The administration in the real window: the recovery code shown and printed
// at set-up, the PIN changed in Settings and a forgotten one replaced with the
// code, the lock screen of a private ledger, the idle lock with a clock the
// test moves (SF_AUTOMATION_CLOCK_FILE), locking at once when the desktop says
// the screen locks or the machine sleeps (signals on private D-Bus buses), and
// a sealed backup's password asked twice with its strength.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  PIN, answerConfirm, answerPrompt, expectMessage, headerText, lock, openPanel, setUp, sql, unlock, waitFor,
  waitIdle, withPage,
} from './ui-support.mjs';
import { answerNewPassword, withBackupPage } from './backup-support.mjs';

const CODE = /^[0-9A-Z]{5}(-[0-9A-Z]{5}){3}$/;

async function openSettings(app) {
  await app.click('#settings-btn');
  await waitFor(app, '#pin-form');
  await waitIdle(app);
}

async function fill(app, form, values) {
  for (const [name, value] of Object.entries(values)) {
    await app.clear(`${form} input[name=${name}]`);
    if (value !== '') await app.type(`${form} input[name=${name}]`, value);
  }
}

test('set-up shows the recovery code once and prints it; the PIN is changed in Settings; a forgotten one is replaced with the code', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'sf-admin-'));
  const pdf = join(dir, 'code.pdf');
  try {
    await withPage({ env: { SF_PRINT_PDF: pdf } }, async (app) => {
      await waitFor(app, '#setup-form');
      await fill(app, '#setup-form', { name: 'Grace Chapel', pin: PIN, again: PIN });
      await app.click('#setup-submit');
      await waitFor(app, '#recovery-done', { timeout: 20000 });
      const code = await app.text('#recovery-code');
      assert.match(code, CODE);
      assert.match(await app.text('#recovery-warning'), /without the PIN and without the code, nobody can change this ledger again/);
      // Printed: the sheet alone, with the code.
      await app.click('#recovery-print');
      await app.waitUntil(`return !document.getElementById('recovery-print').disabled;`, { timeout: 20000 });
      const printed = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
      assert.match(printed, new RegExp(code));
      assert.match(printed, /recovery code for Grace Chapel/);
      assert.doesNotMatch(printed, /Giving|I have kept it|Print/);
      await app.click('#recovery-done');
      await waitFor(app, '#lock-btn', { timeout: 20000 });
      // Kept only as a hash.
      const stored = sql(app, "SELECT value FROM ledger_settings WHERE key = 'local.recovery_code_hash'")[0].value;
      assert.match(stored, /^\$argon2id\$/);
      assert.ok(!stored.includes(code.slice(0, 5)));

      // The PIN changed in Settings, only with the current one and typed twice alike.
      await openSettings(app);
      await fill(app, '#pin-form', { current: '000000', pin: '135790', again: '135790' });
      await app.click('#pin-form button[type=submit]');
      await expectMessage(app, 'The current PIN is not right; nothing was changed.');
      await fill(app, '#pin-form', { current: PIN, pin: '135790', again: '135791' });
      await app.click('#pin-form button[type=submit]');
      await expectMessage(app, 'The two new PINs differ; type the same PIN twice.');
      await fill(app, '#pin-form', { current: PIN, pin: '135790', again: '135790' });
      await app.click('#pin-form button[type=submit]');
      await expectMessage(app, 'The PIN is changed. Use the new one from now on.');
      await lock(app);
      await app.click('#unlock-btn');
      await answerPrompt(app, 'Admin PIN', PIN, { masked: true });
      await expectMessage(app, 'Invalid PIN.');
      await unlock(app, '135790');

      // Forgotten: replaced with the code, which is then renewed.
      await lock(app);
      await app.click('#forgot-pin-btn');
      await waitFor(app, '#reset-pin');
      await fill(app, '#reset-pin', { code: '00000-00000-00000-00000', pin: '222222', again: '222222' });
      await app.click('#reset-pin-ok');
      await app.waitUntil(`return document.getElementById('reset-pin-error').textContent
        === 'This recovery code is not the one made for this ledger; check it and try again.';`, { timeout: 20000 });
      await fill(app, '#reset-pin', { code: code.toLowerCase().replaceAll('-', ' '), pin: '222222', again: '222222' });
      await app.click('#reset-pin-ok');
      await waitFor(app, '#recovery-done', { timeout: 20000 });
      const renewed = await app.text('#recovery-code');
      assert.match(renewed, CODE);
      assert.notEqual(renewed, code);
      await app.click('#recovery-done');
      await waitFor(app, '#lock-btn', { timeout: 20000 });
      assert.equal((await headerText(app))[1], 'Local SQLite · Unlocked');
      await lock(app);
      await unlock(app, '222222');
      assert.equal(existsSync(pdf), true);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a private ledger shows only its lock screen while locked; the idle lock follows the clock the test moves', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'sf-clock-'));
  const clock = join(dir, 'clock');
  writeFileSync(clock, '0');
  try {
    await withPage({ env: { SF_AUTOMATION_CLOCK_FILE: clock } }, async (app) => {
      await setUp(app);
      await app.invoke('create_member', { firstName: 'Ann', lastName: 'Lee' });
      await openSettings(app);
      await fill(app, '#lock-form', { minutes: '5' });
      await app.click('#lock-form input[name=private]');
      await app.click('#lock-form button[type=submit]');
      await waitFor(app, '#lock-form');
      await waitIdle(app);
      assert.deepEqual(sql(app, "SELECT key, value FROM ledger_settings WHERE key IN ('lock.idle_minutes', "
        + "'privacy.private_while_locked') ORDER BY key"),
      [{ key: 'lock.idle_minutes', value: '5' }, { key: 'privacy.private_while_locked', value: 'true' }]);

      // Locked: the lock screen alone; reads that show giving are refused.
      await app.click('#lock-btn');
      await waitFor(app, '#lock-screen');
      const shown = await app.execute(`return { tabs: document.querySelectorAll('nav.tabs, #panel, header.top').length,
        text: document.getElementById('app').textContent };`);
      assert.equal(shown.tabs, 0);
      assert.doesNotMatch(shown.text, /Ann|Lee|\$/);
      const refused = await app.invokeSettled('list_members');
      assert.deepEqual(refused, { ok: false,
        error: 'This ledger is private while locked: unlock it with your admin PIN to see it.' });

      // Unlocked from the lock screen: the ledger again.
      await app.click('#unlock-btn');
      await answerPrompt(app, 'Admin PIN', PIN, { masked: true });
      await waitFor(app, '#lock-btn', { timeout: 20000 });
      await waitFor(app, '#panel .card');

      // Five minutes and a second without activity: the window locks by itself.
      writeFileSync(clock, String(5 * 60 + 1));
      await waitFor(app, '#lock-screen', { timeout: 20000 });
      assert.equal(await app.execute(`return document.querySelectorAll('#panel').length;`), 0);
      assert.equal((await app.invokeSettled('create_member', { firstName: 'X', lastName: 'Y' })).error,
        'Unlock with your admin PIN to make changes.');
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A D-Bus daemon of our own, standing for the session or the system bus.
function startBus() {
  const run = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1', '--nopidfile'],
    { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const [address, pid] = run.stdout.trim().split('\n');
  return { address, pid: Number(pid), stop: () => { try { process.kill(Number(pid)); } catch { /* gone */ } } };
}

function emit(bus, path, member, value) {
  execFileSync('dbus-send', [`--bus=${bus.address}`, '--type=signal', path, member, `boolean:${value}`]);
}

test('the screen locking or the machine going to sleep locks the session at once', async () => {
  const session = startBus();
  const system = startBus();
  try {
    await withPage({ env: { DBUS_SESSION_BUS_ADDRESS: session.address, DBUS_SYSTEM_BUS_ADDRESS: system.address } },
      async (app) => {
        await setUp(app);
        emit(session, '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'true');
        await waitFor(app, '#unlock-btn', { timeout: 20000 });
        assert.equal((await headerText(app))[1], 'Local SQLite · Locked');
        await unlock(app);
        emit(session, '/org/gnome/ScreenSaver', 'org.gnome.ScreenSaver.ActiveChanged', 'true');
        await waitFor(app, '#unlock-btn', { timeout: 20000 });
        await unlock(app);
        emit(system, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager.PrepareForSleep', 'true');
        await waitFor(app, '#unlock-btn', { timeout: 20000 });
        assert.equal((await app.invokeSettled('create_member', { firstName: 'X', lastName: 'Y' })).error,
          'Unlock with your admin PIN to make changes.');
      });
  } finally {
    session.stop();
    system.stop();
  }
});

test('a sealed backup asks for its password twice, says how strong it is, and confirms a weak one', async () => {
  await withBackupPage(async (app) => {
    await setUp(app);
    await openPanel(app, 'backup');
    const saved = join(app.dir, 'sealed.json');
    app.choose(saved);
    await app.click('#export-backup-enc');
    await waitFor(app, '#new-password');
    await app.type('#new-password input[name=password]', 'password');
    await app.waitUntil(`return document.getElementById('new-password-note').textContent
      === 'Strength: very weak (a common password).';`, { timeout: 20000 });
    await answerNewPassword(app, 'password', 'passw0rd');
    await app.waitUntil(`return document.getElementById('new-password-error').textContent
      === 'The two passwords differ; type the same password twice.';`);
    await answerNewPassword(app, 'password');
    await answerConfirm(app, 'This password is in a list of common passwords, which is the first thing an attacker '
      + 'tries. Strength: very weak (a common password). Use it anyway?', false);
    // Asked again; a short one is confirmed too; a strong one goes through.
    await answerNewPassword(app, 'Zq8#mLp2');
    await answerConfirm(app, 'This password is shorter than 10 characters. Strength: fair. Use it anyway?', false);
    await answerNewPassword(app, 'correct horse battery staple');
    await expectMessage(app, /^Backup saved to sealed\.json \(/);
    assert.equal(JSON.parse(readFileSync(saved, 'utf8')).format, 'shepherdfolio-desktop-backup-encrypted');
  });
});
