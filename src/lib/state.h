// AppState: the one piece of state every command receives. It owns the single
// SQLite connection behind the database lock and the PIN session behind the
// session lock. Whenever both are held, the database lock is taken first.
//
// A lock whose holder leaves by an exception is broken for the rest of the
// process: later takers get "Database lock error." or "Session lock error.".
#pragma once

#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "lib/clock.h"

struct SessionState {
  std::string actor;                     // recorded in audit entries
  std::optional<Instant> unlocked_until; // end of the session
  bool unlocked = false;
};

template <class T>
struct Guarded {
  std::mutex mutex;
  bool broken = false;  // written and read only under `mutex`
  T value;
};

// A held lock. Released while an exception unwinds, it breaks the lock.
template <class T>
struct Held {
  Guarded<T>* guarded;
  std::unique_lock<std::mutex> lock;
  int exceptions_at_take;

  Held(Guarded<T>& g, std::unique_lock<std::mutex> l)
      : guarded(&g), lock(std::move(l)), exceptions_at_take(std::uncaught_exceptions()) {}
  Held(Held&&) = default;
  ~Held() {
    if (lock.owns_lock() && std::uncaught_exceptions() > exceptions_at_take)
      guarded->broken = true;
  }
  T& operator*() { return guarded->value; }
  T* operator->() { return &guarded->value; }
};

template <class T>
std::expected<Held<T>, std::string> take(Guarded<T>& g, const char* broken_message) {
  std::unique_lock<std::mutex> l(g.mutex);
  if (g.broken) return std::unexpected(std::string(broken_message));
  return Held<T>(g, std::move(l));
}

// The sum of the posted gifts as a change on this connection last left it,
// with the connection's change count and data_version then
// (lib/ledger_totals.h).
struct PostedTotalMemo {
  int64_t data_version = -1;
  int64_t changes = -1;
  int64_t cents = 0;
  bool valid = false;
};

struct AppState {
  std::filesystem::path db_path;
  Guarded<db::Db> db;
  PostedTotalMemo posted_total;  // read and written only under the database lock
  Guarded<SessionState> session;
  // The clock the session rules read; tests replace it.
  std::function<Instant()> clock = system_now;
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
