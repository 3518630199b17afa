// The door to the ledger: church set-up, the bootstrap state the page reads
// at start-up, and the administrator PIN session with its write check.
//
// The session is process-wide, never stored, and starts locked. It counts as
// open while `unlocked` is set and the clock has not passed `unlocked_until`
// (the end itself still counts). Every opening lasts eight hours.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/state.h"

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
                                              std::string_view admin_pin,
                                              const PinHasher& hasher = nullptr);
std::expected<BootstrapState, std::string> get_bootstrap_state(AppState& state);
std::expected<void, std::string> unlock_session(AppState& state, std::string_view admin_pin);
std::expected<void, std::string> lock_session(AppState& state);

// The write check every ledger-changing command runs first: the actor, or
// "Unlock with your admin PIN to make changes.". Takes only the session lock.
std::expected<std::string, std::string> require_write(AppState& state);

}  // namespace commands
