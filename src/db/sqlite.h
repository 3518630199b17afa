// The ledger's only door to SQLite: one connection (Db), one prepared
// statement (Stmt), a writing transaction that rolls back unless committed,
// and a loop over result rows. No other module includes <sqlite3.h>.
//
// Every failure is an Error: SQLite's extended result code beside SQLite's
// own text, unchanged. An Error converts to its text, so a command that
// answers with one message string returns a database failure as it is.
//
// Text is bound without copying: the bound bytes must stay alive and
// unchanged until the statement has been stepped and reset. Binding a
// temporary std::string does not compile for that reason.
//
// Column readers are checked: SQLite answers a text column that is not NULL
// with a NULL pointer only when it ran out of memory; the reader then gives
// an empty value and notes the failure, which the next step() (and each_row)
// reports as "out of memory".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace db {

// Result codes a caller branches on (SQLite's own values).
constexpr int kOk = 0;
constexpr int kBusy = 5;
constexpr int kNoMem = 7;
constexpr int kConstraintForeignKey = 19 | (3 << 8);
constexpr int kConstraintPrimaryKey = 19 | (6 << 8);

struct Error {
  int code = kOk;       // SQLite's extended result code
  std::string message;  // SQLite's text, unchanged

  operator std::string() const& { return message; }
  operator std::string() && { return std::move(message); }
  friend bool operator==(const Error& e, std::string_view text) { return e.message == text; }
  friend std::ostream& operator<<(std::ostream& o, const Error& e) { return o << e.message; }
};

template <class T = void>
using Result = std::expected<T, Error>;

class Db {
 public:
  Db() = default;
  Db(Db&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  bool is_open() const { return handle_ != nullptr; }

 private:
  explicit Db(sqlite3* h) : handle_(h) {}
  sqlite3* handle_ = nullptr;
  friend struct Access;
};

// Opens `path` read-write, creating it if missing (URI names allowed, no
// SQLite-internal mutex: the application's database lock serialises all
// use), with a 5000 ms busy timeout and extended result codes.
[[nodiscard]] Result<Db> open(const std::string& path);

// Runs one or more semicolon-separated statements, stopping at the first failure.
[[nodiscard]] Result<> exec(Db& db, const char* sql);

// The storage class of a column value in the current row.
enum class Kind { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  bool is_prepared() const { return handle_ != nullptr; }

  // Binding; `i` counts from 1 as in SQL. Text is not copied (see above).
  // Bind failures are reported by step().
  void bind(int i, std::string_view text);
  void bind(int i, const char* text) { bind(i, std::string_view(text)); }
  void bind(int i, const std::string& text) { bind(i, std::string_view(text)); }
  void bind(int i, std::string&&) = delete;
  void bind(int i, const std::optional<std::string>& text);  // nullopt binds NULL
  void bind(int i, std::optional<std::string>&&) = delete;
  void bind(int i, int64_t value);
  void bind_null(int i);

  // Steps once: true when a row is ready, false when done. A failure carries
  // SQLite's code; an earlier bind or column-read failure is reported here
  // before the statement is stepped.
  [[nodiscard]] Result<bool> step();
  // Steps to completion, expecting no rows to matter.
  [[nodiscard]] Result<> run();
  // Resets the statement and clears its bindings for the next execution.
  void reset();

  // Column readers of the current row; `col` counts from 0.
  int column_count() const;
  Kind kind(int col) const;
  bool is_null(int col) const { return kind(col) == Kind::Null; }
  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  int64_t int64(int col) const;
  // Into records reused from row to row (no allocation once grown).
  void assign_text(std::string& out, int col);
  void assign_opt_text(std::optional<std::string>& out, int col);  // NULL becomes nullopt

  // The first column-read failure since the last step (out of memory).
  [[nodiscard]] Result<> read_status() const;

 private:
  sqlite3_stmt* handle_ = nullptr;
  sqlite3* db_ = nullptr;
  int bind_error_ = kOk;
  int read_error_ = kOk;
  void note_bind(int rc);
  friend Result<Stmt> prepare(Db& db, std::string_view sql);
};

[[nodiscard]] Result<Stmt> prepare(Db& db, std::string_view sql);

// Rows changed by the last completed INSERT, UPDATE or DELETE.
int64_t changes(const Db& db);

// Seams for tests that act between two statements of a command, as another
// process would: how long the connection waits for a busy file (0: not at
// all), and a hook called with each statement's text as it starts (nullptr
// removes it; `ctx` is handed back unchanged).
void set_busy_timeout(Db& db, int milliseconds);
using StatementHook = void (*)(void* ctx, std::string_view sql);
void trace_statements(Db& db, StatementHook hook, void* ctx);

// False while a transaction is open on the connection.
bool autocommit(const Db& db);

// Copies the whole main database of `from` into `to` with SQLite's online
// backup API, in one pass: `to` ends up page for page equal to `from`. Used
// for safety copies of the ledger (into a freshly opened file) and to put one
// back (into the live connection, which must have no open transaction).
[[nodiscard]] Result<> copy_database(Db& from, Db& to);

// A copy of one database into another in steps (SQLite's online backup
// API), so that the source's connection can serve other work between steps.
// A change made through the source's own connection between two steps is
// carried into the copy as it is made; a change committed by another
// connection makes the next step start the copy over. `to` must not be used
// until the copy is destroyed. Both connections must outlive it.
class StepCopy {
 public:
  StepCopy() = default;
  StepCopy(StepCopy&& o) noexcept;
  StepCopy& operator=(StepCopy&&) = delete;
  StepCopy(const StepCopy&) = delete;
  StepCopy& operator=(const StepCopy&) = delete;
  ~StepCopy();  // an unfinished copy is abandoned

  // Copies up to `pages` more pages: true once the whole database is copied
  // (the copy is then finished and complete). An error with the code kBusy
  // means another connection holds the source's file for the moment: the
  // same step may be tried again later.
  [[nodiscard]] Result<bool> step(int pages);
  // Pages still to copy and pages in all, as of the last step.
  int remaining() const;
  int page_count() const;

 private:
  sqlite3_backup* handle_ = nullptr;
  sqlite3* to_ = nullptr;
  friend Result<StepCopy> start_copy(Db& from, Db& to);
};

[[nodiscard]] Result<StepCopy> start_copy(Db& from, Db& to);

// Steps `st` to the end, calling row() while a row is ready; a step or
// column-read failure ends the loop with its error.
template <class F>
[[nodiscard]] Result<> each_row(Stmt& st, F&& row) {
  for (;;) {
    auto ready = st.step();
    if (!ready) return std::unexpected(std::move(ready.error()));
    if (!*ready) return {};
    row();
    if (auto r = st.read_status(); !r) return r;
  }
}

// The reused-record readers as free functions, for row callbacks.
inline void assign_text(std::string& out, Stmt& st, int col) { st.assign_text(out, col); }
inline void assign_opt_text(std::optional<std::string>& out, Stmt& st, int col) {
  st.assign_opt_text(out, col);
}

// A writing transaction: begin() takes the write lock at once (BEGIN
// IMMEDIATE), so that a busy file is waited for (the busy timeout) rather
// than failing at the first write after a read; then commit(). Destroyed
// uncommitted, it rolls back.
struct Transaction {
  Db* db = nullptr;
  bool open = false;

  explicit Transaction(Db& d) : db(&d) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Result<> begin();
  [[nodiscard]] Result<> commit();  // on failure the transaction is rolled back
  void rollback();
};

}  // namespace db
