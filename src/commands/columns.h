// Helpers of the ledger's command functions: the one-message failure they
// return, a loop over result rows, and reading result columns into records
// that are reused from row to row, so a long list costs no allocation per row
// once the strings have grown.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace commands {

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Steps `st` to the end, calling row() while a row is ready; a step failure
// ends the loop with SQLite's text.
template <class F>
db::Result<> each_row(db::Stmt& st, F&& row) {
  for (;;) {
    auto ready = st.step();
    if (!ready) return fail(ready.error());
    if (!*ready) return {};
    row();
  }
}

inline void assign_text(std::string& out, const db::Stmt& st, int col) {
  const unsigned char* p = sqlite3_column_text(st.handle, col);
  int n = sqlite3_column_bytes(st.handle, col);
  if (p) out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  else out.clear();
}

// SQL NULL becomes nullopt.
inline void assign_opt_text(std::optional<std::string>& out, const db::Stmt& st, int col) {
  if (sqlite3_column_type(st.handle, col) == SQLITE_NULL) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  assign_text(*out, st, col);
}

}  // namespace commands
