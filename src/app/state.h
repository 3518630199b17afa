// AppState: the one piece of state every command can reach. It owns the single
// SQLite connection behind the database lock and the PIN session behind the
// session lock. Whenever both are held, the database lock is taken first.
//
// A lock whose holder leaves by an exception is broken for the rest of the
// process: later takers get "Database lock error." or "Session lock error.".
#pragma once

#include <atomic>
#include <chrono>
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
  // The last sign of someone at the window or the script: any command but
  // the polls of long work, and the page's report of input. An open session
  // locks after the idle minutes without one (AppState::idle_lock_minutes).
  std::optional<Instant> last_activity;
  // The window has been told that this session's time ran out (lock_if_expired).
  bool expiry_told = false;
};

// The ledger's settings the session rules read, kept in memory so that the
// write check needs no database (db/settings.h holds them; read at start and
// whenever the bootstrap state is fetched, written by set_security_settings).
struct SecuritySettings {
  std::atomic<int> idle_lock_minutes{15};         // "lock.idle_minutes"; 0: never
  std::atomic<bool> private_while_locked{false};  // "privacy.private_while_locked"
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
  SecuritySettings security;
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

// Whether the session counts as open at `now`: unlocked, not past its end
// (the end itself still counts as open), and, when `idle` is not zero, with
// some activity within the last `idle` (exactly `idle` ago still counts).
bool session_open(const SessionState& s, Instant now, std::chrono::minutes idle = std::chrono::minutes(0));

// The idle minutes of `state` as a duration.
std::chrono::minutes idle_limit(const AppState& state);
