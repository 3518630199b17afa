// The backup commands: thin entries that take the locks, check the PIN
// session for restores, and call into the backup module.
//
// Both exports hold the database lock throughout and need no session. Both
// restores take the database lock first, then the session lock, and refuse
// with "Unlock with admin PIN to import." unless the session is open; the
// plain restore releases the session lock right after the check, the
// encrypted one keeps it until the restore has finished.
#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "lib/bridge.h"
#include "lib/json_writer.h"

namespace bridge {

namespace {

constexpr const char* kUnlockToImport = "Unlock with admin PIN to import.";

Reply export_backup(AppState& state, const Args&) {
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto name = backup::church_name_for_export(**conn);
  if (!name) return std::unexpected(name.error());
  auto text = backup::export_backup(**conn, *name);
  if (!text) return std::unexpected(text.error());
  return json_quote(*text);
}

Reply import_backup(AppState& state, const Args& a) {
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  {
    auto session = take_session(state);
    if (!session) return std::unexpected(session.error());
    if (!session_open(**session, state.clock())) return std::unexpected(std::string(kUnlockToImport));
  }
  auto r = backup::import_backup(**conn, a[0].text, a[1].boolean);
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

Reply export_backup_encrypted(AppState& state, const Args& a) {
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto name = backup::church_name_for_export(**conn);
  if (!name) return std::unexpected(name.error());
  auto text = backup::export_encrypted_backup(**conn, *name, a[0].text);
  if (!text) return std::unexpected(text.error());
  return json_quote(*text);
}

Reply import_backup_encrypted(AppState& state, const Args& a) {
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  if (!session_open(**session, state.clock())) return std::unexpected(std::string(kUnlockToImport));
  auto r = backup::import_encrypted_backup(**conn, a[0].text, a[1].text, a[2].boolean);
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

const Command kBackupCommands[] = {
    {"export_backup", {}, export_backup},
    {"import_backup", {{"backupJson", ArgKind::Text}, {"replace", ArgKind::Bool}}, import_backup},
    {"export_backup_encrypted", {{"password", ArgKind::Text}}, export_backup_encrypted},
    {"import_backup_encrypted",
     {{"backupJson", ArgKind::Text}, {"password", ArgKind::Text}, {"replace", ArgKind::Bool}},
     import_backup_encrypted},
};

}  // namespace

std::span<const Command> backup_commands() { return kBackupCommands; }

}  // namespace bridge
