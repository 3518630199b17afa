// The backup commands: thin entries that call into the backup module.
//
// Both exports read only: no session, the database locked throughout. Both
// restores replace the ledger: the bridge takes the database lock, then checks
// under the session lock that the session is open ("Unlock with admin PIN to
// import.") and releases the session lock before the restore runs.
//
// The text commands carry the document in their arguments and result (for
// `shepherdfolio rpc`). The file commands name a file instead (`file`: a path
// here; the window's shell puts the path of the file the user chose in place
// of the page's token) and run on a worker, reporting to AppState::work,
// which work_progress reads and cancel_work stops; those two take no lock, so
// they answer while the work holds the database.
#include <filesystem>

#include "app/backup_kind.h"
#include "app/bridge.h"
#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_file.h"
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

constexpr const char* kSealedGivenAsPlain =
    "This file is a sealed backup: choose the sealed restore and give its password.";
constexpr const char* kPlainGivenAsSealed =
    "This file is a plain backup, not a sealed one: choose the plain restore.";

// A restore's failure, or what the document really is when that explains
// it: a sealed backup restored as a plain one, or the other way round. Read
// again on this failing path only.
std::string restore_failure(std::string_view text, bool sealed_restore, const std::string& message) {
  app::BackupKind kind = app::backup_kind(text);
  if (!sealed_restore && kind == app::BackupKind::Sealed) return kSealedGivenAsPlain;
  if (sealed_restore && kind == app::BackupKind::Plain) return kPlainGivenAsSealed;
  return message;
}

Reply import_backup(Context& c, const RestoreArgs& a) {
  auto r = backup::import_backup(*c.db(), a.backup_json, a.replace);
  if (!r) return std::unexpected(restore_failure(a.backup_json, false, r.error()));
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
  auto r = backup::import_encrypted_backup(*c.db(), a.backup_json, a.password, a.replace);
  if (!r) return std::unexpected(restore_failure(a.backup_json, true, r.error()));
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

Reply restore_backup_from_file(Context& c, const RestoreFileArgs& a) {
  begin_work(c.state);
  std::string safety;
  std::filesystem::path ledger = c.state.db_path;
  backup::BeforeWrite before = [&]() -> std::expected<void, std::string> {
    auto made = backup::make_safety_copy(
        *c.db(), ledger, a.replace ? backup::kOpRestoreReplace : backup::kOpRestoreMerge, c.state.clock());
    if (!made) return std::unexpected(made.error());
    safety = made->filename().string();
    return {};
  };
  auto rows = backup::restore_backup_file(*c.db(), a.file, a.password, a.replace, before, &c.state.work);
  end_work(c.state);
  if (!rows) return std::unexpected(rows.error());
  JsonWriter w;
  w.begin_object();
  w.field("replace", a.replace);
  w.key("rows");
  w.begin_object();
  for (int t = 0; t < backup::kTableCount; ++t) w.field(backup::kTableKeys[t], rows->rows[t]);
  w.end_object();
  w.field("safety_copy", safety);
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
  auto r =
      backup::put_back_safety_copy(*c.db(), c.state.db_path, static_cast<size_t>(a.number), c.state.clock());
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
