// The command layer: one function per native command the page uses, each
// sending exactly its argument keys. Calls go through the desktop shell's
// invoke handler and return a promise of the command's JSON result; a failed
// command rejects with an Error whose message is the command's message.
// A call counts as pending work of the page (idle.js) until its reply.

import { tracked } from './idle.js';

export const BRIDGE_UNAVAILABLE = 'The desktop bridge is unavailable (window.webkit.messageHandlers.invoke is missing).';

export function invoke(cmd, args = {}) {
  return tracked(() => {
    const handler = globalThis.window?.webkit?.messageHandlers?.invoke;
    if (!handler || typeof handler.postMessage !== 'function') {
      throw new Error(BRIDGE_UNAVAILABLE);
    }
    return handler.postMessage({ cmd, args });
  });
}

const orNull = (value) => (value === undefined || value === '' ? null : value);

export const getBootstrapState = () => invoke('get_bootstrap_state');

export const setupChurch = (name, adminPin) => invoke('setup_church', { name, adminPin });

export const unlockSession = (adminPin) => invoke('unlock_session', { adminPin });

export const lockSession = () => invoke('lock_session');

export const listHouseholds = () => invoke('list_households');

export const createHousehold = (name) => invoke('create_household', { name });

export const renameHousehold = (id, name) => invoke('rename_household', { id, name });

export const listMembers = () => invoke('list_members');

// One page of the People table: members matching `query` (every member when
// empty), sorted by 'name' or 'giving'; `after` is the `next` of the page before.
export const listMembersPage = ({ query, sort, after, limit } = {}) =>
  invoke('list_members_page', { query: orNull(query), sort: sort ?? null, after: after ?? null, limit: limit ?? null });

export const createMember = (firstName, lastName, householdId) =>
  invoke('create_member', { firstName, lastName, householdId: orNull(householdId), email: null, phone: null });

export const updateMember = (member) =>
  invoke('update_member', {
    id: member.id,
    firstName: member.firstName,
    lastName: member.lastName,
    householdId: member.householdId ?? null,
    email: member.email ?? null,
    phone: member.phone ?? null,
    active: member.active,
  });

export const listFunds = () => invoke('list_funds');

export const listContributions = (limit) => invoke('list_contributions', { limit });

// Members whose name, e-mail or phone holds `query` (case and accents ignored).
export const searchMembers = (query, limit) => invoke('search_members', { query, limit: limit ?? null });

// One page of gifts, newest first; `filter.before` is the `next` of the previous page.
export const listContributionsPage = (filter = {}) =>
  invoke('list_contributions_page', {
    memberId: filter.memberId ?? null,
    fundId: filter.fundId ?? null,
    fromDate: filter.fromDate ?? null,
    toDate: filter.toDate ?? null,
    status: filter.status ?? null,
    before: filter.before ?? null,
    limit: filter.limit ?? null,
  });

export const listGiftAudit = (contributionId) => invoke('list_gift_audit', { contributionId });

export const listMemberPledges = (memberId) => invoke('list_member_pledges', { memberId });

export const recordContribution = (gift) =>
  invoke('record_contribution', {
    memberId: gift.memberId,
    fundId: gift.fundId,
    amountCents: gift.amountCents,
    giftDate: gift.giftDate,
    method: gift.method,
    memo: gift.memo ?? null,
    pledgeId: orNull(gift.pledgeId),
  });

export const correctContribution = (correction) =>
  invoke('correct_contribution', {
    id: correction.id,
    amountCents: correction.amountCents,
    giftDate: correction.giftDate,
    fundId: correction.fundId,
    memo: correction.memo ?? null,
  });

export const voidContribution = (id, reason) => invoke('void_contribution', { id, reason });

export const createPledge = (pledge) =>
  invoke('create_pledge', {
    memberId: pledge.memberId,
    fundId: pledge.fundId,
    label: pledge.label,
    targetCents: pledge.targetCents,
    startDate: pledge.startDate,
    endDate: pledge.endDate ?? null,
  });

export const createFund = (name) => invoke('create_fund', { name });

export const renameFund = (id, name) => invoke('rename_fund', { id, name });

// The fund ids in their new order, sent as the JSON text of an array.
export const setFundOrder = (ids) => invoke('set_fund_order', { ids });

export const deleteFund = (id) => invoke('delete_fund', { id });

export const updatePledge = (pledge) =>
  invoke('update_pledge', {
    id: pledge.id,
    fundId: pledge.fundId,
    label: pledge.label,
    targetCents: pledge.targetCents,
    startDate: pledge.startDate,
    endDate: pledge.endDate ?? null,
  });

export const deletePledge = (id) => invoke('delete_pledge', { id });

export const previewMemberMerge = (keepId, duplicateId) => invoke('preview_member_merge', { keepId, duplicateId });

export const mergeMembers = (keepId, duplicateId) => invoke('merge_members', { keepId, duplicateId });

// A deposit's gifts (objects with the keys of recordContribution), an array;
// all are recorded or none.
export const postContributionBatch = (batchId, gifts) => invoke('post_contribution_batch', { batchId, gifts });

// A batch in progress kept in the ledger file: `draft` is sent as the JSON
// text of an object; the list gives each draft back as an object.
export const saveBatchDraft = (id, draft) => invoke('save_batch_draft', { id, draft: JSON.stringify(draft) });

export const listBatchDrafts = () => invoke('list_batch_drafts');

export const discardBatchDraft = (id) => invoke('discard_batch_draft', { id });

export const pledgeBalances = () => invoke('pledge_balances');

// One page of pledges, newest start first: those whose owner or label holds
// `query`, of one fund, open on the day `openOn` (no end date or ending after
// it), with something left to pay (`unpaidOnly`); `after` is the `next` of the
// page before.
export const listPledgesPage = ({ query, fundId, openOn, unpaidOnly, after, limit } = {}) =>
  invoke('list_pledges_page', {
    query: orNull(query),
    fundId: orNull(fundId),
    openOn: orNull(openOn),
    unpaidOnly: Boolean(unpaidOnly),
    after: after ?? null,
    limit: limit ?? null,
  });

// Pledge balances of one fund (null: every fund); openOnly keeps those with something outstanding.
export const pledgeReport = (fundId, openOnly) =>
  invoke('pledge_report', { fundId: orNull(fundId), openOnly: Boolean(openOnly) });

// One export as CSV ({ file_name, rows, csv }): 'gifts', 'summary' and
// 'donor-totals' over fromDate..toDate; 'pledges' and 'members' take no dates (null).
export const reportCsv = (report, fromDate, toDate) =>
  invoke('report_csv', { report, fromDate: orNull(fromDate), toDate: orNull(toDate) });

export const financialSummary = (fromDate, toDate) => invoke('financial_summary', { fromDate, toDate });

export const memberStatement = (memberId, year) => invoke('member_statement', { memberId, year });

export const memberStatementRange = (memberId, fromDate, toDate) =>
  invoke('member_statement_range', { memberId, fromDate, toDate });

export const householdStatement = (householdId, fromDate, toDate) =>
  invoke('household_statement', { householdId, fromDate, toDate });

export const donorTotals = (year) => invoke('donor_totals', { year });

export const yearEndStatements = (year, byHousehold) =>
  invoke('year_end_statements', { year, byHousehold: Boolean(byHousehold) });

export const getStatementSettings = () => invoke('get_statement_settings');

export const setStatementSettings = (settings) =>
  invoke('set_statement_settings', {
    address: settings.address,
    acknowledgment: settings.acknowledgment,
    closing: settings.closing,
  });

// The year-end statements of `year` saved as a PDF to `file` (a token from
// files.js chooseFile), written natively on a worker that reports to
// workProgress: { file_name, statements, pages, bytes }.
export const saveYearEndPdf = (file, year, byHousehold) =>
  invoke('save_year_end_pdf', { file, year, byHousehold: Boolean(byHousehold) });

export const listContributionAudit = (limit) => invoke('list_contribution_audit', { limit });

export const exportBackup = () => invoke('export_backup');

export const importBackup = (backupJson, replace) => invoke('import_backup', { backupJson, replace });

export const exportBackupEncrypted = (password) => invoke('export_backup_encrypted', { password });

export const importBackupEncrypted = (backupJson, password, replace) =>
  invoke('import_backup_encrypted', { backupJson, password, replace });

export const previewOnlineImport = (backupJson) => invoke('preview_online_import', { backupJson });

export const importOnlineBackup = (backupJson, replace) => invoke('import_online_backup', { backupJson, replace });

// The file commands: `file` is a token from files.js chooseFile.
export const exportBackupFile = (file, password) =>
  invoke('export_backup_file', { file, password: password ?? null });

export const restoreBackupFile = (file, password, replace) =>
  invoke('restore_backup_file', { file, password: password ?? null, replace });

// Reads and checks a backup file without touching the ledger: { file_name,
// kind, needs_password } for a sealed file given no password, else also
// { backup, ledger }, each { church_name, exported_at, carried, rows,
// posted_gifts, posted_total_cents, newest_gift, whole, problems,
// problem_count }.
export const checkBackupFile = (file, password) =>
  invoke('check_backup_file', { file, password: password ?? null });

export const previewOnlineImportFile = (file) => invoke('preview_online_import_file', { file });

export const importOnlineFile = (file, replace) => invoke('import_online_file', { file, replace });

// The long work running now: { phase, unit, done, total, cancelled }.
export const workProgress = () => invoke('work_progress');

export const cancelWork = () => invoke('cancel_work');

export const listSafetyCopies = () => invoke('list_safety_copies');

export const putBackSafetyCopy = (number) => invoke('put_back_safety_copy', { number });

// ---- administration

// Someone is at the window (typing, clicking): holds the idle lock off.
export const noteActivity = () => invoke('note_activity');

// { church_name, idle_lock_minutes, private_while_locked, recovery_code_made }
export const getSettings = () => invoke('get_settings');

export const setSecuritySettings = (idleLockMinutes, privateWhileLocked) =>
  invoke('set_security_settings', { idleLockMinutes, privateWhileLocked: Boolean(privateWhileLocked) });

export const renameChurch = (name) => invoke('rename_church', { name });

export const changePin = (currentPin, newPin) => invoke('change_pin', { currentPin, newPin });

// Resolves with { recovery_code }, shown once.
export const newRecoveryCode = (adminPin) => invoke('new_recovery_code', { adminPin });

// Resolves with { recovery_code }: the renewed code, shown once; the session is open.
export const resetPinWithRecoveryCode = (recoveryCode, newPin) =>
  invoke('reset_pin_with_recovery_code', { recoveryCode, newPin });
// Automatic backups off this disk (app/auto_backups.h). The status:
// { configured, folder, folder_found, keep, warn_days, last_at, last_file,
//   changed, warn, failure, failed_at, password, keyring_problem, running,
//   stage, phase, done, total, working, closing, attempts, closing_attempts,
//   outcome, message }.
export const autoBackupStatus = () => invoke('auto_backup_status');

// `folder` is a token from files.js chooseFile('folder'); `remember` keeps
// the password in the keyring. Resolves { note } (null, or why the keyring
// could not keep it).
export const setUpAutoBackup = (folder, password, remember) =>
  invoke('set_up_auto_backup', { folder, password, remember: Boolean(remember) });

export const enterAutoBackupPassword = (password, remember) =>
  invoke('enter_auto_backup_password', { password, remember: Boolean(remember) });

export const setAutoBackupOptions = (keep, warnDays) => invoke('set_auto_backup_options', { keep, warnDays });

export const turnOffAutoBackup = () => invoke('turn_off_auto_backup');

export const runAutoBackupNow = () => invoke('run_auto_backup_now');

export const cancelAutoBackup = () => invoke('cancel_auto_backup');
