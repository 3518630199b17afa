/*
 * Wraps SQLite's C handles in move-only owners and turns its return codes into Error values.
 * open() yields a connection, prepare() compiles a statement on it, and binds, steps and column
 * reads then go through that statement. Bind and column-read failures are only noted when they
 * happen; the next step() reports them and reset() clears them. Free functions reach the raw
 * connection through Access, so the handle stays private to Db. Transaction and the two kinds of
 * backup copy build on the same connections.
 */
#include "db/sqlite.h"

#include <memory>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "db/fold.h"

namespace db {

// The header spells these codes as plain numbers because it does not include sqlite3.h; a
// differing value stops the build here.
static_assert(kOk == SQLITE_OK && kBusy == SQLITE_BUSY && kNoMem == SQLITE_NOMEM);
static_assert(kConstraintPrimaryKey == SQLITE_CONSTRAINT_PRIMARYKEY);
// kind() casts SQLite's column type straight to Kind, so the enumerators must keep SQLite's
// numbers.
static_assert(static_cast<int>(Kind::Integer) == SQLITE_INTEGER &&
              static_cast<int>(Kind::Real) == SQLITE_FLOAT && static_cast<int>(Kind::Text) == SQLITE_TEXT &&
              static_cast<int>(Kind::Blob) == SQLITE_BLOB && static_cast<int>(Kind::Null) == SQLITE_NULL);

// Friend of Db: handle() lends the connection without giving up ownership, while make() hands
// ownership to the new Db.
struct Access {
  static sqlite3* handle(const Db& d) { return d.handle_; }
  static Db make(sqlite3* h) { return Db(h); }
};

namespace {

// The connection's last error with its code.
Error last_error(sqlite3* h) {
  if (!h) return Error{SQLITE_NOMEM, "out of memory"};
  return Error{sqlite3_extended_errcode(h), sqlite3_errmsg(h)};
}

// For codes noted earlier: the connection's own message may by then describe another call, so the
// general text of the code is used.
Error code_error(int rc) { return Error{rc, sqlite3_errstr(rc)}; }

// The text functions of db/fold.h as SQL functions of one argument.
template <std::string (*Fn)(std::string_view)>
void text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // Numbers arrive here as text too, 42 as "42". The byte count is asked for after this
  // conversion, which may change it.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!bytes) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  std::string out = Fn(std::string_view(bytes, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since `out` is gone on return.
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// SQLite keeps functions per connection, so open() registers them on each one; without that, SQL
// naming sf_fold or sf_digits fails to prepare.
int register_functions(sqlite3* h) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(h, "sf_fold", 1, kFlags, nullptr, text_function<fold_text>, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(h, "sf_digits", 1, kFlags, nullptr, text_function<digits_of>, nullptr,
                                    nullptr, nullptr);
}

}  // namespace

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

// sqlite3_close_v2 puts off the real close while statements on the connection remain, so a Stmt
// destroyed after its Db still finalizes a valid handle.
Db::~Db() {
  if (handle_) sqlite3_close_v2(handle_);
}

Result<Db> open(const std::string& path) {
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, kFlags, nullptr);
  // Owned before `rc` is checked: SQLite usually returns a handle even when opening fails, and
  // that handle must be closed too.
  Db conn = Access::make(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return std::unexpected(code_error(rc));
    return std::unexpected(Error{rc, sqlite3_errmsg(raw)});
  }
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_extended_result_codes(raw, 1);
  if (int frc = register_functions(raw); frc != SQLITE_OK)
    return std::unexpected(Error{frc, sqlite3_errmsg(raw)});
  return conn;
}

Result<> copy_database(Db& from, Db& to) {
  sqlite3* dst = Access::handle(to);
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", Access::handle(from), "main");
  if (!b) return std::unexpected(last_error(dst));
  int rc = sqlite3_backup_step(b, -1);
  // Called even after a failed step, because finishing is what frees the backup object.
  int done = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return std::unexpected(Error{rc, sqlite3_errstr(rc)});
  if (done != SQLITE_OK) return std::unexpected(last_error(dst));
  return {};
}

Result<StepCopy> start_copy(Db& from, Db& to) {
  sqlite3* dst = Access::handle(to);
  StepCopy c;
  c.handle_ = sqlite3_backup_init(dst, "main", Access::handle(from), "main");
  if (!c.handle_) return std::unexpected(last_error(dst));
  c.to_ = dst;
  return c;
}

// The source gives up its handle so that only one object finishes the backup.
StepCopy::StepCopy(StepCopy&& o) noexcept : handle_(o.handle_), to_(o.to_) { o.handle_ = nullptr; }

StepCopy::~StepCopy() {
  if (handle_) sqlite3_backup_finish(handle_);
}

Result<bool> StepCopy::step(int pages) {
  // A finished or default-made copy has no handle and simply answers true.
  if (!handle_) return true;
  int rc = sqlite3_backup_step(handle_, pages);
  if (rc == SQLITE_OK) return false;
  // The backup stays open here, so the next call goes on with it; the other failures finish it
  // below.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return std::unexpected(Error{kBusy, sqlite3_errstr(rc)});
  int done = sqlite3_backup_finish(handle_);
  handle_ = nullptr;
  if (rc != SQLITE_DONE) return std::unexpected(Error{rc, sqlite3_errstr(rc)});
  if (done != SQLITE_OK) return std::unexpected(last_error(to_));
  return true;
}

int StepCopy::remaining() const { return handle_ ? sqlite3_backup_remaining(handle_) : 0; }
int StepCopy::page_count() const { return handle_ ? sqlite3_backup_pagecount(handle_) : 0; }

Result<> exec(Db& db, const char* sql) {
  sqlite3* h = Access::handle(db);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The Error copies the text before sqlite3_free releases it. When SQLite left `err` null, the
    // connection's message serves instead.
    Error e{rc, err ? err : sqlite3_errmsg(h)};
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

Stmt::Stmt(Stmt&& o) noexcept
    : handle_(o.handle_), db_(o.db_), bind_error_(o.bind_error_), read_error_(o.read_error_) {
  o.handle_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (handle_) sqlite3_finalize(handle_);
    handle_ = o.handle_;
    db_ = o.db_;
    bind_error_ = o.bind_error_;
    read_error_ = o.read_error_;
    o.handle_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (handle_) sqlite3_finalize(handle_);
}

// Keeps the first failure. With two parameters, binding number 3 notes SQLITE_RANGE, and a later
// good bind does not erase it.
void Stmt::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Stmt::bind(int i, std::string_view text) {
  // SQLite binds a null pointer as NULL, and an empty view may hold one: an
  // empty text is bound as the empty text it is.
  const char* bytes = text.data() ? text.data() : "";
  note_bind(sqlite3_bind_text64(handle_, i, bytes, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

// An empty string stays distinct from nullopt: the first binds empty text, the second NULL.
void Stmt::bind(int i, const std::optional<std::string>& text) {
  if (text)
    bind(i, std::string_view(*text));
  else
    bind_null(i);
}

void Stmt::bind(int i, int64_t value) { note_bind(sqlite3_bind_int64(handle_, i, value)); }

void Stmt::bind_null(int i) { note_bind(sqlite3_bind_null(handle_, i)); }

// A noted failure lasts until reset(), so repeated steps return the same error and the statement
// is not run with a parameter that failed to bind.
Result<bool> Stmt::step() {
  if (bind_error_ != SQLITE_OK) return std::unexpected(code_error(bind_error_));
  if (read_error_ != SQLITE_OK) return std::unexpected(code_error(read_error_));
  int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error{rc, sqlite3_errmsg(db_)});
}

Result<> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return {};
  }
}

void Stmt::reset() {
  // Must come before the next binds, because SQLite refuses to bind on a statement in mid-run. The
  // returned code only repeats the last step's error, which step() has already reported.
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
  bind_error_ = SQLITE_OK;
  read_error_ = SQLITE_OK;
}

int Stmt::column_count() const { return sqlite3_column_count(handle_); }

Kind Stmt::kind(int col) const { return static_cast<Kind>(sqlite3_column_type(handle_, col)); }

void Stmt::assign_text(std::string& out, int col) {
  const unsigned char* p = sqlite3_column_text(handle_, col);
  if (!p) {
    out.clear();
    // A NULL pointer stands for a NULL value or an empty blob; for anything
    // else it means that the conversion to text ran out of memory.
    int type = sqlite3_column_type(handle_, col);
    bool empty = type == SQLITE_NULL || (type == SQLITE_BLOB && sqlite3_column_bytes(handle_, col) == 0);
    if (!empty && read_error_ == SQLITE_OK) read_error_ = SQLITE_NOMEM;
    return;
  }
  // The length is read after the conversion to text, and using it keeps zero bytes inside the
  // value.
  out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(handle_, col)));
}

void Stmt::assign_opt_text(std::optional<std::string>& out, int col) {
  // NULL is tested first because assign_text would turn it into an empty string.
  if (sqlite3_column_type(handle_, col) == SQLITE_NULL) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  assign_text(*out, col);
}

std::string Stmt::text(int col) {
  std::string s;
  assign_text(s, col);
  return s;
}

std::optional<std::string> Stmt::opt_text(int col) {
  std::optional<std::string> s;
  assign_opt_text(s, col);
  return s;
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(handle_, col); }

Result<> Stmt::read_status() const {
  if (read_error_ != SQLITE_OK) return std::unexpected(code_error(read_error_));
  return {};
}

// Compiles only the first statement in `sql`. The length is passed along, so the view needs no
// terminator. Text holding just blanks or a comment succeeds without a handle, which is_prepared()
// shows.
Result<Stmt> prepare(Db& db, std::string_view sql) {
  sqlite3* h = Access::handle(db);
  Stmt s;
  s.db_ = h;
  int rc = sqlite3_prepare_v2(h, sql.data(), static_cast<int>(sql.size()), &s.handle_, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(h));
  return s;
}

int64_t changes(const Db& db) { return sqlite3_changes64(Access::handle(db)); }

void set_busy_timeout(Db& db, int milliseconds) { sqlite3_busy_timeout(Access::handle(db), milliseconds); }

namespace {

struct Tracer {
  StatementHook hook;
  void* ctx;
};

// For SQLITE_TRACE_STMT the third argument is the statement. sqlite3_sql gives its text as
// prepared, with placeholders instead of bound values.
int on_trace(unsigned, void* tracer, void* stmt, void*) {
  auto* t = static_cast<Tracer*>(tracer);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  t->hook(t->ctx, sql ? std::string_view(sql) : std::string_view());
  return 0;
}

}  // namespace

void trace_statements(Db& db, StatementHook hook, void* ctx) {
  // One tracer per connection, kept until the hook is removed.
  static thread_local std::vector<std::pair<sqlite3*, std::unique_ptr<Tracer>>> tracers;
  sqlite3* h = Access::handle(db);
  std::erase_if(tracers, [h](const auto& t) { return t.first == h; });
  if (!hook) {
    sqlite3_trace_v2(h, 0, nullptr, nullptr);
    return;
  }
  // SQLite holds the Tracer's address, so it lives behind a unique_ptr: when the vector grows, the
  // pointer moves but the Tracer does not.
  tracers.emplace_back(h, std::make_unique<Tracer>(Tracer{hook, ctx}));
  sqlite3_trace_v2(h, SQLITE_TRACE_STMT, on_trace, tracers.back().second.get());
}

bool autocommit(const Db& db) { return sqlite3_get_autocommit(Access::handle(db)) != 0; }

Transaction::~Transaction() {
  if (open) rollback();
}

// `open` is set only on success. BEGIN fails inside a transaction already open on the connection,
// and the destructor then leaves that outer one alone.
Result<> Transaction::begin() {
  auto r = exec(*db, "BEGIN IMMEDIATE");
  if (r) open = true;
  return r;
}

Result<> Transaction::commit() {
  auto r = exec(*db, "COMMIT");
  if (!r) {
    // A failed COMMIT, on a busy file for instance, can leave the transaction open, so it is ended
    // here; `r` already holds the commit's own error.
    rollback();
    return r;
  }
  open = false;
  return {};
}

void Transaction::rollback() {
  if (!open) return;
  open = false;
  sqlite3* h = Access::handle(*db);
  // SQLite may end the transaction itself after some errors, such as a full disk. Autocommit is
  // then back on and a ROLLBACK would only fail.
  if (!sqlite3_get_autocommit(h)) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace db
