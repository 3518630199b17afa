// The backup commands: thin entries that call into the backup module.
//
// Both exports read only: no session, the database locked throughout. Both
// restores replace the ledger: the bridge takes the database lock, then checks
// under the session lock that the session is open ("Unlock with admin PIN to
// import.") and releases the session lock before the restore runs. Every
// restore, and putting a safety copy back, copies the ledger first through a
// backup::SafetyCopyGuard (kept only when the ledger changed).
//
// The text commands carry the document in their arguments and result (for
// `shepherdfolio rpc`). The file commands name a file instead (`file`: a path
// here; the window's shell puts the path of the file the user chose in place
// of the page's token) and run on a worker, reporting to AppState::work,
// which work_progress reads and cancel_work stops; those two take no lock, so
// they answer while the work holds the database.
#include <filesystem>

#include "app/bridge.h"
#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_file.h"
#include "backup/backup_verify.h"
#include "backup/carried_tables.h"
#include "backup/safety_copies.h"
#include "lib/json_writer.h"

namespace bridge {

namespace {

struct NoArgs {};
struct RestoreArgs {
  std::string backup_json;
  bool replace = false;
};
struct SealArgs {
  std::string password;
};
struct SealedRestoreArgs {
  std::string backup_json;
  std::string password;
  bool replace = false;
};

Reply export_backup(Context& c, const NoArgs&) {
  auto name = backup::church_name_for_export(*c.db());
  if (!name) return std::unexpected(name.error());
  auto text = backup::export_backup(*c.db(), *name);
  if (!text) return std::unexpected(text.error());
  return json_quote(*text);
}

std::string_view restore_operation(bool replace) {
  return replace ? backup::kOpRestoreReplace : backup::kOpRestoreMerge;
}

Reply import_backup(Context& c, const RestoreArgs& a) {
  backup::SafetyCopyGuard guard(*c.db(), c.state.db_path, c.state.clock);
  auto r = backup::import_backup(*c.db(), a.backup_json, a.replace,
                                 guard.before_write(restore_operation(a.replace)));
  if (!r) return std::unexpected(r.error());
  guard.settle();
  return std::string("null");
}

Reply export_backup_encrypted(Context& c, const SealArgs& a) {
  auto name = backup::church_name_for_export(*c.db());
  if (!name) return std::unexpected(name.error());
  auto text = backup::export_encrypted_backup(*c.db(), *name, a.password);
  if (!text) return std::unexpected(text.error());
  return json_quote(*text);
}

Reply import_backup_encrypted(Context& c, const SealedRestoreArgs& a) {
  backup::SafetyCopyGuard guard(*c.db(), c.state.db_path, c.state.clock);
  auto r = backup::import_encrypted_backup(*c.db(), a.backup_json, a.password, a.replace,
                                           guard.before_write(restore_operation(a.replace)));
  if (!r) return std::unexpected(r.error());
  guard.settle();
  return std::string("null");
}

struct ExportFileArgs {
  std::string file;
  std::optional<std::string> password;
};
struct RestoreFileArgs {
  std::string file;
  std::optional<std::string> password;
  bool replace = false;
};
struct PutBackArgs {
  int64_t number = 0;
};

// Starts the progress of a piece of long work (not cancelled yet).
void begin_work(AppState& s) {
  s.work.cancel.store(false);
  s.work.start(Phase::Reading, Unit::Bytes, 0);
}

void end_work(AppState& s) { s.work.start(Phase::Idle, Unit::Rows, 0); }

Reply export_backup_to_file(Context& c, const ExportFileArgs& a) {
  begin_work(c.state);
  std::filesystem::path path(a.file);
  auto n = backup::export_backup_file(*c.db(), path, a.password, &c.state.work);
  end_work(c.state);
  if (!n) return std::unexpected(n.error());
  JsonWriter w;
  w.begin_object();
  w.field("file_name", path.filename().string());
  w.field("bytes", *n);
  w.end_object();
  return w.out;
}

// What an operation changed: [{"table", "added", "changed", "removed", "unchanged"}...].
void write_changes(JsonWriter& w, const backup::LedgerChanges& changes) {
  w.begin_array();
  for (const backup::TableChanges& t : changes.tables) {
    w.begin_object();
    w.field("table", t.table);
    w.field("added", t.added);
    w.field("changed", t.changed);
    w.field("removed", t.removed);
    w.field("unchanged", t.unchanged);
    w.end_object();
  }
  w.end_array();
}

// {"replace", "rows": {TABLE: rows of the document...}, "safety_copy": the
// copy's file name ("" when none was kept: nothing changed), "changes":
// [...], "changes_known"}
Reply restore_backup_from_file(Context& c, const RestoreFileArgs& a) {
  begin_work(c.state);
  backup::SafetyCopyGuard guard(*c.db(), c.state.db_path, c.state.clock, &c.state.work);
  auto rows = backup::restore_backup_file(*c.db(), a.file, a.password, a.replace,
                                          guard.before_write(restore_operation(a.replace)), &c.state.work);
  if (!rows) {
    end_work(c.state);
    return std::unexpected(rows.error());
  }
  backup::LedgerChanges changes = guard.settle();
  end_work(c.state);
  JsonWriter w;
  w.begin_object();
  w.field("replace", a.replace);
  w.key("rows");
  w.begin_object();
  for (int t = 0; t < backup::kTableCount; ++t) w.field(backup::kTableKeys[t], rows->rows[t]);
  std::span<const backup::CarriedTable> reg = backup::carried_tables();
  for (size_t e = 0; e < reg.size() && e < rows->carried.size(); ++e) w.field(reg[e].key, rows->carried[e]);
  w.end_object();
  w.field("safety_copy", guard.kept());
  w.key("changes");
  write_changes(w, changes);
  w.field("changes_known", changes.known);
  w.end_object();
  return w.out;
}

struct CheckFileArgs {
  std::string file;
  std::optional<std::string> password;
};

// Checks a backup file without touching the ledger, and says what the ledger
// holds beside it: {"file_name", "kind", "needs_password"} for a sealed file
// given without its password, else also {"backup": summary, "ledger":
// summary} (backup_verify.h's JSON). A file that cannot be read as a backup
// fails with the reason.
Reply check_backup_file(Context& c, const CheckFileArgs& a) {
  std::filesystem::path path(a.file);
  JsonWriter w;
  w.begin_object();
  w.field("file_name", path.filename().string());
  if (!a.password && backup::sniff_backup_kind(path) == backup::BackupKind::Sealed) {
    w.field("kind", "sealed");
    w.field("needs_password", true);
    w.end_object();
    return w.out;
  }
  begin_work(c.state);
  auto text = backup::read_file(path, &c.state.work);
  if (!text) {
    end_work(c.state);
    return std::unexpected(text.error());
  }
  auto summary = backup::verify_backup(*text, a.password, &c.state.work);
  std::string().swap(*text);
  end_work(c.state);
  if (!summary) return std::unexpected(summary.error());
  auto ledger = backup::summarize_ledger(*c.db());
  if (!ledger) return std::unexpected(ledger.error());
  w.field("kind", backup::kind_name(summary->kind));
  w.field("needs_password", false);
  w.key("backup");
  w.raw(backup::to_json(*summary));
  w.key("ledger");
  w.raw(backup::to_json(*ledger));
  w.end_object();
  return w.out;
}

Reply work_progress(Context& c, const NoArgs&) {
  const Progress& p = c.state.work;
  JsonWriter w;
  w.begin_object();
  w.field("phase", phase_name(p.phase.load()));
  w.field("unit", unit_name(p.unit.load()));
  w.field("done", p.done.load());
  w.field("total", p.total.load());
  w.field("cancelled", p.cancelled());
  w.end_object();
  return w.out;
}

Reply cancel_work(Context& c, const NoArgs&) {
  c.state.work.cancel.store(true);
  return std::string("null");
}

Reply list_safety_copies(Context& c, const NoArgs&) {
  auto list = backup::list_safety_copies(c.state.db_path);
  if (!list) return std::unexpected(list.error());
  JsonWriter w;
  w.begin_array();
  int64_t n = 0;
  for (const backup::SafetyCopy& copy : *list) {
    w.begin_object();
    w.field("number", ++n);
    w.field("date", copy.date);
    w.field("bytes", copy.size);
    w.field("operation", copy.operation);
    w.field("file_name", copy.path.filename().string());
    w.end_object();
  }
  w.end_array();
  return w.out;
}

Reply put_back_safety_copy(Context& c, const PutBackArgs& a) {
  if (a.number < 1) return std::unexpected("No safety copy number " + std::to_string(a.number) + ".");
  begin_work(c.state);
  auto r = backup::put_back_safety_copy(*c.db(), c.state.db_path, static_cast<size_t>(a.number),
                                        c.state.clock, &c.state.work);
  end_work(c.state);
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

const Command kBackupCommands[] = {
    command<NoArgs>("export_backup", Access::Read, {}, export_backup),
    command<RestoreArgs>("import_backup", Access::ReplaceLedger,
                         {{"backupJson", &RestoreArgs::backup_json}, {"replace", &RestoreArgs::replace}},
                         import_backup),
    command<SealArgs>("export_backup_encrypted", Access::Read, {{"password", &SealArgs::password}},
                      export_backup_encrypted),
    command<SealedRestoreArgs>("import_backup_encrypted", Access::ReplaceLedger,
                               {{"backupJson", &SealedRestoreArgs::backup_json},
                                {"password", &SealedRestoreArgs::password},
                                {"replace", &SealedRestoreArgs::replace}},
                               import_backup_encrypted),
    command<ExportFileArgs>("export_backup_file", Access::Read,
                            {{"file", &ExportFileArgs::file}, {"password", &ExportFileArgs::password}},
                            export_backup_to_file, nullptr, true),
    command<RestoreFileArgs>("restore_backup_file", Access::ReplaceLedger,
                             {{"file", &RestoreFileArgs::file},
                              {"password", &RestoreFileArgs::password},
                              {"replace", &RestoreFileArgs::replace}},
                             restore_backup_from_file, nullptr, true),
    command<CheckFileArgs>("check_backup_file", Access::Read,
                           {{"file", &CheckFileArgs::file}, {"password", &CheckFileArgs::password}},
                           check_backup_file, nullptr, true),
    // No lock at all: these answer while a file command holds the database.
    poll(keeps_members(command<NoArgs>("work_progress", Access::Session, {}, work_progress))),
    poll(keeps_members(command<NoArgs>("cancel_work", Access::Session, {}, cancel_work))),
    command<NoArgs>("list_safety_copies", Access::Read, {}, list_safety_copies),
    command<PutBackArgs>("put_back_safety_copy", Access::ReplaceLedger, {{"number", &PutBackArgs::number}},
                         put_back_safety_copy, nullptr, true),
};

}  // namespace

std::span<const Command> backup_commands() { return kBackupCommands; }

}  // namespace bridge
