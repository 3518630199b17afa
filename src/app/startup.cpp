#include "app/startup.h"

#include <cstdlib>
#include <system_error>

#include "app/session.h"
#include "db/schema.h"
#include "db/settings.h"
#include "reports/statements.h"

namespace app {

std::expected<std::filesystem::path, std::string> default_db_path() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
      return std::unexpected(std::string("unable to resolve the home directory: HOME is not set"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppId / "data" / "church.sqlite";
}

std::expected<std::unique_ptr<AppState>, std::string> open_ledger(const std::filesystem::path& db_path) {
  std::error_code ec;
  // A bare file name lives in the current directory, which exists.
  if (db_path.has_parent_path()) std::filesystem::create_directories(db_path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message() + ": " + db_path.parent_path().string());

  auto conn = db::open(db_path.string());
  if (!conn) return std::unexpected(conn.error());
  if (auto r = db::exec(*conn, "PRAGMA foreign_keys = ON;"); !r) return std::unexpected(r.error());
  // Each step is one transaction, and nothing is seeded before the file has
  // proved usable: a start that fails leaves the file as it found it.
  if (auto r = db::apply_migrations(*conn); !r) return std::unexpected(r.error());
  if (auto r = db::ensure_query_indexes(*conn); !r) return std::unexpected(r.error());
  if (auto r = reports::ensure_statement_settings_table(*conn); !r) return std::unexpected(r.error());
  if (auto r = db::ensure_settings_table(*conn); !r) return std::unexpected(r.error());
  (void)db::ensure_default_funds(*conn);  // a failed seeding does not stop start-up

  auto state = std::make_unique<AppState>();
  state->db_path = db_path;
  state->db.value = std::move(*conn);
  {
    auto held = take_db(*state);
    if (!held) return std::unexpected(held.error());
    if (auto r = commands::load_security_settings(*held, *state); !r) return std::unexpected(r.error());
  }
  return state;
}

}  // namespace app
