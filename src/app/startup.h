// Start-up shared by the desktop program and the headless rpc mode: find the
// ledger file, create its directory, open it, switch foreign keys on, migrate,
// seed the default funds and build AppState with a locked session.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/state.h"
#include "app/version.h"

namespace app {

constexpr const char* kProductName = "ShepherdFolio Desktop";
constexpr const char* kAppId = "org.shepherdfolio.desktop";

// $XDG_DATA_HOME (else $HOME/.local/share) / org.shepherdfolio.desktop / data / church.sqlite
std::expected<std::filesystem::path, std::string> default_db_path();

// Opens (creating if needed) the ledger at `db_path`. On failure nothing is
// returned but the failure's text.
std::expected<std::unique_ptr<AppState>, std::string> open_ledger(const std::filesystem::path& db_path);

}  // namespace app
