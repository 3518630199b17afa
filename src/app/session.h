// The door to the ledger: church set-up, the bootstrap state the page reads
// at start-up, and the administrator PIN session with its write check.
//
// The session is process-wide, never stored, and starts locked. It counts as
// open while `unlocked` is set and the clock has not passed `unlocked_until`
// (the end itself still counts). Every opening lasts eight hours.
//
// The session also locks after a period without activity (the ledger's
// setting "lock.idle_minutes", 15 by default, 0 never): every command but the
// polls of long work counts as activity, and so does the page's report of
// input (note_activity). Once that period has passed the session is locked
// for good: later activity does not open it again. The desktop shell locks it
// too when the screen locks or the machine goes to sleep (shell/session_watch).
//
// The administration beside it: changing the PIN (the current one proves who
// asks), the church's name, and a recovery code that can reset a forgotten
// PIN. The code is shown once and kept only as an Argon2id hash, under the
// setting "local.recovery_code_hash" (machine keys stay out of backups, as
// the PIN's own hash does); a reset with it makes a new one. The settings
// "lock.idle_minutes" and "privacy.private_while_locked" (reads that show
// giving are refused while locked, lists and reports alike) are cached in
// AppState::security.
//
// These commands sit with the application state because they read and change
// it. Locks, always database first and session second: get_bootstrap_state and
// unlock_session run with the database locked by their caller (the bridge) and
// take the session lock while holding it; setup_church and lock_session take
// their own; require_write takes only the session lock and releases it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"

namespace commands {

constexpr std::chrono::seconds kSessionLength{28800};

struct BootstrapState {
  bool church_configured = false;
  std::optional<std::string> church_name;
  bool session_unlocked = false;
  std::string db_path;
  // After the four keys above: whether the window shows only the unlock
  // screen while locked.
  bool private_while_locked = false;
};

// What the Settings view shows.
struct SecurityView {
  std::string church_name;
  int64_t idle_lock_minutes = 15;
  bool private_while_locked = false;
  bool recovery_code_made = false;
};

std::string to_json(const SecurityView& v);

constexpr const char* kIdleMinutesKey = "lock.idle_minutes";
constexpr const char* kPrivateKey = "privacy.private_while_locked";
constexpr const char* kRecoveryHashKey = "local.recovery_code_hash";
constexpr int64_t kDefaultIdleMinutes = 15;
constexpr int64_t kMaxIdleMinutes = 1440;

std::string to_json(const BootstrapState& b);

using PinHasher = std::function<std::expected<std::string, std::string>(std::string_view)>;

// Runs on a worker thread: the hashing runs on a further thread, holding no lock.
std::expected<void, std::string> setup_church(AppState& state, std::string_view name,
                                              std::string_view admin_pin, const PinHasher& hasher = nullptr);
std::expected<BootstrapState, std::string> get_bootstrap_state(Held<db::Db>& conn, AppState& state);
std::expected<void, std::string> unlock_session(Held<db::Db>& conn, AppState& state,
                                                std::string_view admin_pin);
std::expected<void, std::string> lock_session(AppState& state);

// The write check every ledger-changing command runs first: the actor, or
// "Unlock with your admin PIN to make changes.". Takes only the session lock.
std::expected<std::string, std::string> require_write(AppState& state);

// Someone is at work: an open session's idle clock starts again. A session
// whose time has run out keeps its stale activity, so it stays locked (its
// stored values are otherwise left as they are, as at the end of the eight
// hours). Session lock only.
void note_activity(AppState& state);

// Whether a session's time (idle, or the eight hours) has run out since it
// was opened and the window has not been told yet: true once, so that the
// window shows the lock at once.
bool lock_if_expired(AppState& state);

// Reads the settings the session rules use into AppState::security. A value
// that does not read as one (another program's, a restored backup's) counts
// as the default.
std::expected<void, std::string> load_security_settings(Held<db::Db>& conn, AppState& state);

// The Settings view's values.
std::expected<SecurityView, std::string> get_security_view(Held<db::Db>& conn, AppState& state);

// The rules: "Lock after must be from 0 (never) to 1440 minutes.".
std::expected<void, std::string> check_idle_minutes(int64_t minutes);
std::expected<void, std::string> set_security_settings(Held<db::Db>& conn, AppState& state,
                                                       int64_t idle_lock_minutes, bool private_while_locked);

// "Enter a church name." when nothing remains once trimmed.
std::expected<void, std::string> rename_church(Held<db::Db>& conn, std::string_view name);

// The current PIN proves who asks ("The current PIN is not right; nothing was
// changed."), the new one follows hash_pin's rule. Takes the database lock.
std::expected<void, std::string> change_pin(AppState& state, std::string_view current_pin,
                                            std::string_view new_pin, const PinHasher& hasher = nullptr);

// A new recovery code for the PIN's holder, replacing any earlier one:
// "The PIN is not right; no code was made.". Takes the database lock.
std::expected<std::string, std::string> new_recovery_code(AppState& state, std::string_view admin_pin);

// A forgotten PIN replaced with the recovery code's help; the code is then
// renewed (the new one is returned, to be shown once) and the session opens
// as an unlock would. Messages: "No recovery code was made for this ledger,
// so a forgotten PIN cannot be reset; ..." and "This recovery code is not
// the one made for this ledger; check it and try again.". Takes the
// database lock, then the session lock.
std::expected<std::string, std::string> reset_pin_with_recovery_code(AppState& state, std::string_view code,
                                                                     std::string_view new_pin,
                                                                     const PinHasher& hasher = nullptr);

}  // namespace commands
