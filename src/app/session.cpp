/*
 * Carries out the commands on the church profile, the admin PIN, the recovery code and the lock.
 * Profile, settings and hashes are kept in the ledger, while the unlocked session lives in
 * AppState and is gone when the program ends. Setting up, unlocking and resetting the PIN open the
 * session; require_write asks whether it is still open, and note_activity and lock_if_expired
 * follow its idle time. A function that holds both the database and the session takes the database
 * first; new code must keep that order or two threads could wait for each other.
 */
#include "app/session.h"

#include <future>

#include "lib/auth.h"
#include "lib/clock.h"
#include "lib/json_writer.h"
#include "lib/text.h"
#include "db/schema.h"
#include "db/settings.h"

namespace commands {

// The keys are what clients of the commands read, so renaming one breaks them. church_name is
// written as null while there is no profile.
std::string to_json(const BootstrapState& b) {
  JsonWriter w;
  w.begin_object();
  w.field("church_configured", b.church_configured);
  w.field("church_name", b.church_name);
  w.field("session_unlocked", b.session_unlocked);
  w.field("db_path", b.db_path);
  w.field("private_while_locked", b.private_while_locked);
  w.end_object();
  return w.out;
}

// Tells whether a recovery code was made, but carries neither the code nor its hash.
std::string to_json(const SecurityView& v) {
  JsonWriter w;
  w.begin_object();
  w.field("church_name", v.church_name);
  w.field("idle_lock_minutes", v.idle_lock_minutes);
  w.field("private_while_locked", v.private_while_locked);
  w.field("recovery_code_made", v.recovery_code_made);
  w.end_object();
  return w.out;
}

namespace {

// The PIN hasher a command uses: the given one (tests), else Argon2id.
std::expected<std::string, std::string> hashed(const PinHasher& hasher, std::string_view pin) {
  return hasher ? hasher(pin) : auth::hash_pin(pin);
}

// The stored PIN hash, or the message a command gives without a profile.
std::expected<std::string, std::string> stored_pin_hash(db::Db& d) {
  auto q = db::prepare(d, "SELECT admin_pin_hash FROM church_profile WHERE id = 1");
  if (!q) return std::unexpected(q.error().message);
  auto row = q->step();
  if (!row) return std::unexpected(row.error().message);
  // The statement worked but found no row: the church has not been set up.
  if (!*row) return std::unexpected(std::string("Configure church profile first."));
  return q->text(0);
}

// Serves for PINs and recovery codes alike. A stored hash that cannot be checked counts as no
// match, so the caller gives the same answer as for a wrong PIN.
bool pin_matches(std::string_view pin, const std::string& phc) {
  auto ok = auth::verify_pin(pin, phc);
  return ok && *ok;
}

// An UPDATE that matches no row succeeds too, so callers first make sure through stored_pin_hash
// that the profile exists.
std::expected<void, std::string> store_pin_hash(db::Db& d, const std::string& phc) {
  auto st = db::prepare(d, "UPDATE church_profile SET admin_pin_hash = ?1 WHERE id = 1");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, std::string_view(phc));
  if (auto r = st->run(); !r) return std::unexpected(r.error().message);
  return {};
}

// A new code, stored as its hash; the code itself is returned to be shown once.
std::expected<std::string, std::string> store_new_code(db::Db& d) {
  std::string code = auth::make_recovery_code();
  // Hashed in its normalized form, the form in which reset_pin_with_recovery_code checks what was
  // typed. The hash goes under a single key, so a new code takes the place of the one before.
  auto hash = auth::hash_secret(auth::normalize_recovery_code(code));
  if (!hash) return std::unexpected(hash.error());
  if (auto r = db::set_setting(d, kRecoveryHashKey, *hash); !r) return std::unexpected(r.error().message);
  return code;
}

// Falls back to the default for text that is missing, empty, too long, not all digits or above the
// limit. "90" gives 90 and "0" gives 0; "-5" fails on the minus sign, and "9999" passes the first
// test but is over the limit.
int64_t idle_minutes_of(const std::optional<std::string>& text) {
  // The limit of four characters also keeps stoll from overflowing, which would throw.
  if (!text || text->empty() || text->size() > 4 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    return kDefaultIdleMinutes;
  int64_t n = std::stoll(*text);
  return n > kMaxIdleMinutes ? kDefaultIdleMinutes : n;
}

}  // namespace

// Makes the profile, the default funds and an open session. The name is checked and the PIN hashed
// before the database is taken, so the slow hashing does not keep other commands from the ledger.
std::expected<void, std::string> setup_church(AppState& state, std::string_view name,
                                              std::string_view admin_pin, const PinHasher& hasher) {
  std::string church = trim_unicode(name);
  if (church.empty()) return std::unexpected(std::string("Enter a church name."));

  std::expected<std::string, std::string> hashed;
  try {
    std::string pin(admin_pin);
    // get waits for the hash and throws again whatever was thrown in the thread, so a thread that
    // cannot start and a hasher that throws both end in the message below. A hasher that returns
    // an error keeps its own message.
    hashed = std::async(std::launch::async, [&hasher, pin] {
               return hasher ? hasher(pin) : auth::hash_pin(pin);
             }).get();
  } catch (...) {
    return std::unexpected(std::string("Could not secure your PIN. Try again."));
  }
  if (!hashed) return std::unexpected(hashed.error());

  {
    // Held for this block alone: the connection is given back before the session is taken.
    auto conn = take_db(state);
    if (!conn) return std::unexpected(conn.error());
    db::Db& d = **conn;
    // The profile is always row 1. The row is looked for and inserted under one hold of the
    // connection, so two setups at once cannot both find it missing.
    auto q = db::prepare(d, "SELECT 1 FROM church_profile WHERE id = 1");
    if (!q) return std::unexpected(q.error());
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (*row)
      return std::unexpected(
          std::string("Church profile already configured. Quit and reopen the app, or use Unlock if you see "
                      "the main screen."));
    auto ins = db::prepare(
        d, "INSERT INTO church_profile (id, name, admin_pin_hash, created_at) VALUES (1, ?1, ?2, ?3)");
    if (!ins) return std::unexpected(ins.error());
    ins->bind(1, std::string_view(church));
    ins->bind(2, std::string_view(*hashed));
    const std::string created_at = now_iso();
    ins->bind(3, created_at);
    if (auto r = ins->run(); !r) return std::unexpected(r.error());
    if (auto r = db::ensure_default_funds(d); !r) return std::unexpected(r.error());
  }

  // Whoever has just chosen the PIN need not type it again.
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  Instant now = state.clock();
  (*session)->unlocked = true;
  (*session)->unlocked_until = now + kSessionLength;
  (*session)->last_activity = now;
  (*session)->expiry_told = false;
  return {};
}

// Gathers what a client needs at its start. It works without a profile and while locked, and does
// not count as activity.
std::expected<BootstrapState, std::string> get_bootstrap_state(Held<db::Db>& conn, AppState& state) {
  BootstrapState b;
  auto q = db::prepare(*conn, "SELECT name FROM church_profile WHERE id = 1");
  if (!q) return std::unexpected(q.error());
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  // Without a row church_name stays empty, and church_configured below becomes false.
  if (*row) b.church_name = q->text(0);
  // Another program may have changed them: read again before they are told.
  if (auto s = load_security_settings(conn, state); !s) return std::unexpected(s.error());
  b.private_while_locked = state.security.private_while_locked.load();
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  // Works out whether the session is open at this moment, because the unlocked flag stays set
  // after the time has run out.
  b.session_unlocked = session_open(**session, state.clock(), idle_limit(state));
  b.church_configured = b.church_name.has_value();
  // A file name on Linux may hold arbitrary bytes, while the JSON reply must be valid UTF-8.
  b.db_path = to_valid_utf8(state.db_path.string());
  return b;
}

// Checks the PIN against the stored hash and opens the session. A failed attempt returns before
// the session is taken, so it neither opens nor closes one that is there.
std::expected<void, std::string> unlock_session(Held<db::Db>& conn, AppState& state,
                                                std::string_view admin_pin) {
  std::string stored;
  {
    auto q = db::prepare(*conn, "SELECT admin_pin_hash FROM church_profile WHERE id = 1");
    if (!q) return std::unexpected(std::string("Configure church profile first."));
    auto row = q->step();
    if (!row || !*row) return std::unexpected(std::string("Configure church profile first."));
    stored = q->text(0);
  }
  // The hash was copied out and the statement ended before this slow check.
  auto ok = auth::verify_pin(admin_pin, stored);
  if (!ok || !*ok) return std::unexpected(std::string("Invalid PIN."));
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  // One reading of the clock serves both times. note_activity later moves last_activity but leaves
  // unlocked_until alone, so work does not push back the end set here.
  Instant now = state.clock();
  (*session)->unlocked = true;
  (*session)->unlocked_until = now + kSessionLength;
  (*session)->actor = "admin";
  (*session)->last_activity = now;
  (*session)->expiry_told = false;
  return {};
}

// Puts the whole session back to its initial state, so no time, actor or told expiry carries over
// to the next unlock. Locking twice is harmless.
std::expected<void, std::string> lock_session(AppState& state) {
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  **session = SessionState{};
  return {};
}

// The gate for commands that change the ledger: gives the actor of the open session, or the
// message to show. Asking does not count as activity, so it does not put off the idle lock.
std::expected<std::string, std::string> require_write(AppState& state) {
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  if (!session_open(**session, state.clock(), idle_limit(state)))
    return std::unexpected(std::string("Unlock with your admin PIN to make changes."));
  return (*session)->actor;
}

void note_activity(AppState& state) {
  auto session = take_session(state);
  // With no result to report a failure through, activity that cannot be noted is dropped.
  if (!session) return;
  SessionState& s = **session;
  Instant now = state.clock();
  // A session whose time ran out keeps its stale activity, so it stays locked.
  if (session_open(s, now, idle_limit(state))) s.last_activity = now;
}

// Gives true once for a session that ran out, so that the caller can announce it a single time.
// The first call after the end sets expiry_told and gives true, and the next gives false. A new
// unlock clears the mark. A session closed by lock_session is not reported, as its unlocked flag
// is already off.
bool lock_if_expired(AppState& state) {
  auto session = take_session(state);
  if (!session) return false;
  SessionState& s = **session;
  if (!s.unlocked || s.expiry_told || session_open(s, state.clock(), idle_limit(state))) return false;
  s.expiry_told = true;
  return true;
}

// Copies the two settings from the ledger into AppState. Both are read before either is stored, so
// a failed read leaves the old pair in force.
std::expected<void, std::string> load_security_settings(Held<db::Db>& conn, AppState& state) {
  auto idle = db::get_setting(*conn, kIdleMinutesKey);
  if (!idle) return std::unexpected(idle.error().message);
  auto priv = db::get_setting(*conn, kPrivateKey);
  if (!priv) return std::unexpected(priv.error().message);
  state.security.idle_lock_minutes.store(static_cast<int>(idle_minutes_of(*idle)));
  // Privacy is on for the exact text "true"; a missing setting or other text means off.
  state.security.private_while_locked.store(*priv == std::optional<std::string>("true"));
  return {};
}

std::expected<SecurityView, std::string> get_security_view(Held<db::Db>& conn, AppState& state) {
  // Loaded afresh, so the view shows what the ledger says even after another program changed it.
  if (auto r = load_security_settings(conn, state); !r) return std::unexpected(r.error());
  SecurityView v;
  auto q = db::prepare(*conn, "SELECT name FROM church_profile WHERE id = 1");
  if (!q) return std::unexpected(q.error().message);
  auto row = q->step();
  if (!row) return std::unexpected(row.error().message);
  if (*row) v.church_name = q->text(0);
  v.idle_lock_minutes = state.security.idle_lock_minutes.load();
  v.private_while_locked = state.security.private_while_locked.load();
  auto code = db::get_setting(*conn, kRecoveryHashKey);
  if (!code) return std::unexpected(code.error().message);
  // The hash is read just to learn whether there is one.
  v.recovery_code_made = code->has_value();
  return v;
}

// Both ends of the range are allowed, and 0 turns the idle lock off.
std::expected<void, std::string> check_idle_minutes(int64_t minutes) {
  if (minutes < 0 || minutes > kMaxIdleMinutes)
    return std::unexpected(std::string("Lock after must be from 0 (never) to 1440 minutes."));
  return {};
}

// Stores both settings or neither, and changes the values in memory last.
std::expected<void, std::string> set_security_settings(Held<db::Db>& conn, AppState& state,
                                                       int64_t idle_lock_minutes, bool private_while_locked) {
  // Checked before writing, since idle_minutes_of would silently read an out-of-range number back
  // as the default.
  if (auto ok = check_idle_minutes(idle_lock_minutes); !ok) return ok;
  db::Transaction tx(*conn);
  if (auto r = tx.begin(); !r) return std::unexpected(r.error().message);
  if (auto r = db::set_setting(*conn, kIdleMinutesKey, std::to_string(idle_lock_minutes)); !r)
    return std::unexpected(r.error().message);
  if (auto r = db::set_setting(*conn, kPrivateKey, private_while_locked ? "true" : "false"); !r)
    return std::unexpected(r.error().message);
  if (auto r = tx.commit(); !r) return std::unexpected(r.error().message);
  // After the commit, so a failed write cannot leave the running program with settings the ledger
  // does not have.
  state.security.idle_lock_minutes.store(static_cast<int>(idle_lock_minutes));
  state.security.private_while_locked.store(private_while_locked);
  return {};
}

// Trims the name as setup_church does, so a name of spaces alone is refused here too.
std::expected<void, std::string> rename_church(Held<db::Db>& conn, std::string_view name) {
  std::string church = trim_unicode(name);
  if (church.empty()) return std::unexpected(std::string("Enter a church name."));
  auto st = db::prepare(*conn, "UPDATE church_profile SET name = ?1 WHERE id = 1");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, std::string_view(church));
  if (auto r = st->run(); !r) return std::unexpected(r.error().message);
  // Without a profile the UPDATE succeeds but touches no row; the count of changed rows tells the
  // two apart.
  if (db::changes(*conn) == 0) return std::unexpected(std::string("Configure church profile first."));
  return {};
}

// Holds the connection from reading the old hash to storing the new one, so no other command on it
// can change the PIN in between. The session is left as it is.
std::expected<void, std::string> change_pin(AppState& state, std::string_view current_pin,
                                            std::string_view new_pin, const PinHasher& hasher) {
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto stored = stored_pin_hash(**conn);
  if (!stored) return std::unexpected(stored.error());
  if (!pin_matches(current_pin, *stored))
    return std::unexpected(std::string("The current PIN is not right; nothing was changed."));
  // The new PIN is hashed after the current one has been accepted, and an error from the hasher
  // returns before anything is stored.
  auto phc = hashed(hasher, new_pin);
  if (!phc) return std::unexpected(phc.error());
  return store_pin_hash(**conn, *phc);
}

// Asks for the PIN itself and does not look at the session, so an unlocked window alone is not
// enough to get a code.
std::expected<std::string, std::string> new_recovery_code(AppState& state, std::string_view admin_pin) {
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto stored = stored_pin_hash(**conn);
  if (!stored) return std::unexpected(stored.error());
  if (!pin_matches(admin_pin, *stored))
    return std::unexpected(std::string("The PIN is not right; no code was made."));
  return store_new_code(**conn);
}

// Lets the recovery code stand in for a forgotten PIN. It sets the new PIN, replaces the used code
// and opens the session; the result is the next code.
std::expected<std::string, std::string> reset_pin_with_recovery_code(AppState& state, std::string_view code,
                                                                     std::string_view new_pin,
                                                                     const PinHasher& hasher) {
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  db::Db& d = **conn;
  // Just the presence of the profile matters here; the old hash is not compared.
  if (auto stored = stored_pin_hash(d); !stored) return std::unexpected(stored.error());
  auto code_hash = db::get_setting(d, kRecoveryHashKey);
  if (!code_hash) return std::unexpected(code_hash.error().message);
  if (!*code_hash)
    return std::unexpected(
        std::string("No recovery code was made for this ledger, so a forgotten PIN cannot be reset; a backup "
                    "restored into "
                    "a new ledger is the way back."));
  // The typed code is normalized as store_new_code did before hashing; without that, a difference
  // in how it is written would make the right code fail.
  if (!pin_matches(auth::normalize_recovery_code(code), **code_hash))
    return std::unexpected(
        std::string("This recovery code is not the one made for this ledger; check it and try again."));
  // Hashed before the transaction begins, which keeps the transaction short.
  auto phc = hashed(hasher, new_pin);
  if (!phc) return std::unexpected(phc.error());
  // The new PIN and the new code belong together. If just one were stored, the used code would
  // stay valid after the reset, or it would be replaced while the PIN was still the forgotten one.
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return std::unexpected(r.error().message);
  if (auto r = store_pin_hash(d, *phc); !r) return std::unexpected(r.error());
  auto renewed = store_new_code(d);
  if (!renewed) return std::unexpected(renewed.error());
  if (auto r = tx.commit(); !r) return std::unexpected(r.error().message);
  // Opened after the commit, so a reset that failed leaves the session as it was.
  auto session = take_session(state);
  if (!session) return std::unexpected(session.error());
  Instant now = state.clock();
  (*session)->unlocked = true;
  (*session)->unlocked_until = now + kSessionLength;
  (*session)->actor = "admin";
  (*session)->last_activity = now;
  (*session)->expiry_told = false;
  // The ledger holds just the hash of this code, so the caller has to show it now.
  return *renewed;
}

}  // namespace commands
