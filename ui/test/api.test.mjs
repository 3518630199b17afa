import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as api from '../src/api.js';

let calls = [];
let reply = () => Promise.resolve(null);

beforeEach(() => {
  calls = [];
  reply = () => Promise.resolve(null);
  globalThis.window = {
    webkit: { messageHandlers: { invoke: { postMessage: (message) => { calls.push(message); return reply(message); } } } },
  };
});

const sent = () => JSON.parse(JSON.stringify(calls));

test('each function sends its command with exactly its keys', async () => {
  const member = {
    id: 'm1', firstName: 'Ada', lastName: 'Lovelace', householdId: 'h1', email: 'a@x', phone: '555', active: false,
  };
  const cases = [
    [() => api.getBootstrapState(), 'get_bootstrap_state', {}],
    [() => api.setupChurch('Grace', '123456'), 'setup_church', { name: 'Grace', adminPin: '123456' }],
    [() => api.unlockSession('123456'), 'unlock_session', { adminPin: '123456' }],
    [() => api.lockSession(), 'lock_session', {}],
    [() => api.listHouseholds(), 'list_households', {}],
    [() => api.createHousehold('Smiths'), 'create_household', { name: 'Smiths' }],
    [() => api.listMembers(), 'list_members', {}],
    [() => api.createMember('Ada', 'Lovelace'), 'create_member',
      { firstName: 'Ada', lastName: 'Lovelace', householdId: null, email: null, phone: null }],
    [() => api.createMember('Ada', 'Lovelace', 'h1'), 'create_member',
      { firstName: 'Ada', lastName: 'Lovelace', householdId: 'h1', email: null, phone: null }],
    [() => api.updateMember(member), 'update_member',
      { id: 'm1', firstName: 'Ada', lastName: 'Lovelace', householdId: 'h1', email: 'a@x', phone: '555', active: false }],
    [() => api.updateMember({ ...member, householdId: null, email: null, phone: null, active: true }), 'update_member',
      { id: 'm1', firstName: 'Ada', lastName: 'Lovelace', householdId: null, email: null, phone: null, active: true }],
    [() => api.listFunds(), 'list_funds', {}],
    [() => api.listContributions(100), 'list_contributions', { limit: 100 }],
    [() => api.recordContribution({ memberId: 'm1', fundId: 'fund_tithe', amountCents: 2550, giftDate: '2025-06-30', method: '' }),
      'record_contribution',
      { memberId: 'm1', fundId: 'fund_tithe', amountCents: 2550, giftDate: '2025-06-30', method: '', memo: null, pledgeId: null }],
    [() => api.recordContribution({ memberId: 'm1', fundId: 'f', amountCents: 1, giftDate: 'd', method: 'CASH', memo: null, pledgeId: 'p1' }),
      'record_contribution',
      { memberId: 'm1', fundId: 'f', amountCents: 1, giftDate: 'd', method: 'CASH', memo: null, pledgeId: 'p1' }],
    [() => api.correctContribution({ id: 'c1', amountCents: 1250, giftDate: '2025-01-02', fundId: 'f', memo: 'note' }),
      'correct_contribution', { id: 'c1', amountCents: 1250, giftDate: '2025-01-02', fundId: 'f', memo: 'note' }],
    [() => api.correctContribution({ id: 'c1', amountCents: null, giftDate: 'd', fundId: 'f' }),
      'correct_contribution', { id: 'c1', amountCents: null, giftDate: 'd', fundId: 'f', memo: null }],
    [() => api.voidContribution('c1', '  typo  '), 'void_contribution', { id: 'c1', reason: '  typo  ' }],
    [() => api.createPledge({ memberId: 'm1', fundId: 'f', label: ' Roof ', targetCents: 15000, startDate: '' }),
      'create_pledge', { memberId: 'm1', fundId: 'f', label: ' Roof ', targetCents: 15000, startDate: '', endDate: null }],
    [() => api.pledgeBalances(), 'pledge_balances', {}],
    [() => api.financialSummary('2025-01-01', '2025-12-31'), 'financial_summary', { fromDate: '2025-01-01', toDate: '2025-12-31' }],
    [() => api.memberStatement('m1', 2025), 'member_statement', { memberId: 'm1', year: 2025 }],
    [() => api.listContributionAudit(30), 'list_contribution_audit', { limit: 30 }],
    [() => api.exportBackup(), 'export_backup', {}],
    [() => api.importBackup('{}', false), 'import_backup', { backupJson: '{}', replace: false }],
    [() => api.exportBackupEncrypted('secret12'), 'export_backup_encrypted', { password: 'secret12' }],
    [() => api.importBackupEncrypted('{}', 'secret12', true), 'import_backup_encrypted',
      { backupJson: '{}', password: 'secret12', replace: true }],
    [() => api.previewOnlineImport('{"id":"o"}'), 'preview_online_import', { backupJson: '{"id":"o"}' }],
    [() => api.importOnlineBackup('{"id":"o"}', false), 'import_online_backup', { backupJson: '{"id":"o"}', replace: false }],
    [() => api.exportBackupFile('t1', undefined), 'export_backup_file', { file: 't1', password: null }],
    [() => api.exportBackupFile('t1', 'secret12'), 'export_backup_file', { file: 't1', password: 'secret12' }],
    [() => api.restoreBackupFile('t2', null, true), 'restore_backup_file', { file: 't2', password: null, replace: true }],
    [() => api.previewOnlineImportFile('t3'), 'preview_online_import_file', { file: 't3' }],
    [() => api.importOnlineFile('t3', true), 'import_online_file', { file: 't3', replace: true }],
    [() => api.workProgress(), 'work_progress', {}],
    [() => api.cancelWork(), 'cancel_work', {}],
    [() => api.listSafetyCopies(), 'list_safety_copies', {}],
    [() => api.putBackSafetyCopy(2), 'put_back_safety_copy', { number: 2 }],
  ];
  for (const [call, cmd, args] of cases) {
    calls = [];
    await call();
    assert.deepEqual(sent(), [{ cmd, args }], cmd);
    // Key order as listed (the native side does not care, people reading logs do).
    assert.deepEqual(Object.keys(calls[0].args), Object.keys(args), cmd);
  }
});

test('results and rejections pass through unchanged', async () => {
  reply = () => Promise.resolve({ church_configured: false, church_name: null });
  assert.deepEqual(await api.getBootstrapState(), { church_configured: false, church_name: null });
  reply = () => Promise.reject(new Error('Invalid PIN.'));
  await assert.rejects(api.unlockSession('000000'), { message: 'Invalid PIN.' });
});

test('without the bridge every call rejects with an Error', async () => {
  for (const win of [undefined, {}, { webkit: {} }, { webkit: { messageHandlers: {} } }]) {
    globalThis.window = win;
    await assert.rejects(api.getBootstrapState(), (error) => error instanceof Error && /bridge is unavailable/.test(error.message));
  }
});

test('a postMessage that throws becomes a rejection', async () => {
  globalThis.window.webkit.messageHandlers.invoke.postMessage = () => { throw new Error('cannot serialize'); };
  await assert.rejects(api.listFunds(), { message: 'cannot serialize' });
});
