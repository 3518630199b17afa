// A thin RAII layer over the SQLite C API: one connection (Db), one prepared
// statement (Stmt) and a deferred transaction that rolls back unless committed.
// Every failure is reported as SQLite's own error text, unchanged.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace db {

template <class T = void>
using Result = std::expected<T, std::string>;

struct Db {
  sqlite3* handle = nullptr;

  Db() = default;
  explicit Db(sqlite3* h) : handle(h) {}
  Db(Db&& o) noexcept : handle(o.handle) { o.handle = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();
};

// The flags the ledger is opened with: read-write, create, URI names, no
// SQLite-internal mutex (the application's database lock serialises all use).
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Opens `path` with `flags`, a 5000 ms busy timeout and extended result codes.
Result<Db> open(const std::string& path, int flags = kOpenFlags);

// The connection's current error text.
std::string errmsg(const Db& db);

// Runs one or more semicolon-separated statements, stopping at the first failure.
Result<> exec(Db& db, const char* sql);

struct Stmt {
  sqlite3_stmt* handle = nullptr;
  sqlite3* db = nullptr;

  Stmt() = default;
  Stmt(Stmt&& o) noexcept : handle(o.handle), db(o.db) { o.handle = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binding; `i` counts from 1 as in SQL. Bind failures are reported by step().
  void bind(int i, std::string_view text);
  void bind(int i, const std::optional<std::string>& text);  // nullopt binds NULL
  void bind(int i, int64_t value);
  void bind_null(int i);

  // Steps once: true when a row is ready, false when done, or the error text.
  Result<bool> step();
  // Steps to completion, expecting no rows to matter.
  Result<> run();
  // Resets the statement and clears its bindings for the next execution.
  void reset();

  bool is_null(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  int64_t int64(int col) const;

  Result<> bind_status() const;  // the first bind failure, if any
  int bind_error = SQLITE_OK;
};

Result<Stmt> prepare(Db& db, std::string_view sql);

// Rows changed by the last completed INSERT, UPDATE or DELETE.
int64_t changes(const Db& db);

// A deferred transaction: begin() then commit(); destroyed uncommitted, it rolls back.
struct Transaction {
  Db* db = nullptr;
  bool open = false;

  explicit Transaction(Db& d) : db(&d) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<> begin();
  Result<> commit();  // on failure the transaction is rolled back
  void rollback();
};

}  // namespace db
