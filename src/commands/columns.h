// Reading result columns into records that are reused from row to row, so a
// long list costs no allocation per row once the strings have grown.
#pragma once

#include <optional>
#include <string>

#include "db/sqlite.h"

namespace commands {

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
