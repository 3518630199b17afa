#include "db/sqlite.h"

namespace db {

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (handle) sqlite3_close_v2(handle);
    handle = o.handle;
    o.handle = nullptr;
  }
  return *this;
}

Db::~Db() {
  if (handle) sqlite3_close_v2(handle);
}

std::string errmsg(const Db& db) {
  return db.handle ? sqlite3_errmsg(db.handle) : "out of memory";
}

Result<Db> open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db conn(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(msg);
  }
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_extended_result_codes(raw, 1);
  return conn;
}

Result<> exec(Db& db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db.handle, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db.handle);
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (handle) sqlite3_finalize(handle);
    handle = o.handle;
    db = o.db;
    bind_error = o.bind_error;
    o.handle = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (handle) sqlite3_finalize(handle);
}

static void note(Stmt& s, int rc) {
  if (rc != SQLITE_OK && s.bind_error == SQLITE_OK) s.bind_error = rc;
}

void Stmt::bind(int i, std::string_view text) {
  note(*this, sqlite3_bind_text64(handle, i, text.data(), text.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
}

void Stmt::bind(int i, const std::optional<std::string>& text) {
  if (text) bind(i, std::string_view(*text));
  else bind_null(i);
}

void Stmt::bind(int i, int64_t value) { note(*this, sqlite3_bind_int64(handle, i, value)); }

void Stmt::bind_null(int i) { note(*this, sqlite3_bind_null(handle, i)); }

Result<> Stmt::bind_status() const {
  if (bind_error != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(bind_error)));
  return {};
}

Result<bool> Stmt::step() {
  if (bind_error != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(bind_error)));
  int rc = sqlite3_step(handle);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db)));
}

Result<> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Stmt::reset() {
  sqlite3_reset(handle);
  sqlite3_clear_bindings(handle);
  bind_error = SQLITE_OK;
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(handle, col) == SQLITE_NULL; }

std::string Stmt::text(int col) const {
  const unsigned char* p = sqlite3_column_text(handle, col);
  int n = sqlite3_column_bytes(handle, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(handle, col); }

Result<Stmt> prepare(Db& db, std::string_view sql) {
  Stmt s;
  s.db = db.handle;
  int rc = sqlite3_prepare_v2(db.handle, sql.data(), static_cast<int>(sql.size()), &s.handle,
                              nullptr);
  if (rc != SQLITE_OK) return std::unexpected(errmsg(db));
  return s;
}

int64_t changes(const Db& db) { return sqlite3_changes64(db.handle); }

Transaction::~Transaction() {
  if (open) rollback();
}

Result<> Transaction::begin() {
  auto r = exec(*db, "BEGIN DEFERRED");
  if (r) open = true;
  return r;
}

Result<> Transaction::commit() {
  auto r = exec(*db, "COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  open = false;
  return {};
}

void Transaction::rollback() {
  if (!open) return;
  open = false;
  if (!sqlite3_get_autocommit(db->handle)) sqlite3_exec(db->handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace db
