// Fuzz target: the online edition's export (online_import/online_import.h):
// the preview, then the import into an in-memory ledger (replacing, so the
// ledger stays small from one input to the next).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/schema.h"
#include "online_import/online_import.h"

namespace {

db::Db& ledger() {
  static db::Db conn = [] {
    auto c = db::open(":memory:");
    if (!c || !db::exec(*c, "PRAGMA foreign_keys = ON;") || !db::apply_migrations(*c) ||
        !db::ensure_default_funds(*c) || !db::ensure_query_indexes(*c))
      std::abort();
    return std::move(*c);
  }();
  return conn;
}

Instant fixed_clock() { return Instant{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  db::Db& conn = ledger();
  size_t sink = 0;
  if (auto p = online_import::preview_online_import(conn, text)) sink += online_import::to_json(*p).size();
  if (auto r = online_import::import_online_backup(conn, text, true, fixed_clock))
    sink += online_import::to_json(*r).size();
  return sink == SIZE_MAX;
}
