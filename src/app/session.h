// The door to the ledger: church set-up, the bootstrap state the page reads
// at start-up, and the administrator PIN session with its write check.
//
// The session is process-wide, never stored, and starts locked. It counts as
// open while `unlocked` is set and the clock has not passed `unlocked_until`
// (the end itself still counts). Every opening lasts eight hours.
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
};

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

}  // namespace commands
