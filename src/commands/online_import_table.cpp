#include "commands/session.h"
#include "lib/bridge.h"
#include "online_import/online_import.h"

namespace bridge {

namespace {

// Reads only: no session needed; the database lock is held throughout.
Reply preview_online_import(AppState& s, const Args& a) {
  auto conn = take_db(s);
  if (!conn) return std::unexpected(conn.error());
  auto r = online_import::preview_online_import(**conn, a[0].text);
  if (!r) return std::unexpected(r.error());
  return online_import::to_json(*r);
}

// The write check first, then the database lock for the whole import.
Reply import_online_backup(AppState& s, const Args& a) {
  auto actor = commands::require_write(s);
  if (!actor) return std::unexpected(actor.error());
  auto conn = take_db(s);
  if (!conn) return std::unexpected(conn.error());
  auto r = online_import::import_online_backup(**conn, a[0].text, a[1].boolean, s.clock);
  if (!r) return std::unexpected(r.error());
  return online_import::to_json(*r);
}

const Command kOnlineImportCommands[] = {
    {"preview_online_import", {{"backupJson", ArgKind::Text}}, preview_online_import},
    {"import_online_backup", {{"backupJson", ArgKind::Text}, {"replace", ArgKind::Bool}},
     import_online_backup},
};

}  // namespace

std::span<const Command> online_import_commands() { return kOnlineImportCommands; }

}  // namespace bridge
