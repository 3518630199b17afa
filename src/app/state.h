// AppState: the one piece of state every command can reach. It owns the single
// SQLite connection behind the database lock and the PIN session behind the
// session lock. Whenever both are held, the database lock is taken first.
//
// A lock whose holder leaves by an exception is broken for the rest of the
// process: later takers get "Database lock error." or "Session lock error.".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/search.h"
#include "db/sqlite.h"
#include "lib/clock.h"
#include "lib/guarded.h"
#include "lib/progress.h"

namespace auto_backup {
struct Runner;
std::shared_ptr<Runner> new_runner();
}  // namespace auto_backup

struct SessionState {
  std::string actor;                      // recorded in audit entries
  std::optional<Instant> unlocked_until;  // end of the session
  bool unlocked = false;
};

struct AppState {
  std::filesystem::path db_path;
  Guarded<db::Db> db;
  Guarded<SessionState> session;
  // The clock the session rules read; tests replace it.
  std::function<Instant()> clock = system_now;
  // The long work running now (export, restore, import): its progress and
  // its Cancel, read and set without any lock.
  Progress work;
  // The members as the finder searches them, read again after a change.
  commands::MemberSearchCache member_search;
  // Automatic backups off this disk (app/auto_backups.h). Last, so that it
  // goes first: its thread is stopped while the ledger is still open.
  std::shared_ptr<auto_backup::Runner> auto_backups = auto_backup::new_runner();
};

inline std::expected<Held<db::Db>, std::string> take_db(AppState& s) {
  return take(s.db, "Database lock error.");
}

inline std::expected<Held<SessionState>, std::string> take_session(AppState& s) {
  return take(s.session, "Session lock error.");
}

// Whether the session counts as open at `now`: unlocked and not past its end
// (the end itself still counts as open).
bool session_open(const SessionState& s, Instant now);
