// The backup commands: thin entries that call into the backup module.
//
// Both exports read only: no session, the database locked throughout. Both
// restores replace the ledger: the bridge takes the database lock, then checks
// under the session lock that the session is open ("Unlock with admin PIN to
// import.") and releases the session lock before the restore runs.
#include "app/bridge.h"
#include "backup/backup.h"
#include "backup/backup_encrypted.h"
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

Reply import_backup(Context& c, const RestoreArgs& a) {
  auto r = backup::import_backup(*c.db(), a.backup_json, a.replace);
  if (!r) return std::unexpected(r.error());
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
};

}  // namespace

std::span<const Command> backup_commands() { return kBackupCommands; }

}  // namespace bridge
