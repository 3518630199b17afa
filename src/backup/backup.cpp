#include "backup/backup.h"

#include "lib/clock.h"
#include "db/ledger_totals.h"

namespace backup {

namespace {

// ---- reading the tables

constexpr const char* kSelectHouseholds =
    "SELECT id, name, created_at, updated_at FROM households ORDER BY name";
constexpr const char* kSelectMembers =
    "SELECT id, household_id, first_name, last_name, email, phone, active, created_at, updated_at "
    "FROM members";
constexpr const char* kSelectFunds = "SELECT id, name, sort_order FROM funds ORDER BY sort_order";
constexpr const char* kSelectPledges =
    "SELECT id, member_id, fund_id, label, target_cents, start_date, end_date, created_at, updated_at "
    "FROM pledges";
constexpr const char* kSelectContributions =
    "SELECT id, member_id, fund_id, pledge_id, amount_cents, gift_date, method, memo, status, "
    "voided_at, void_reason, created_at, updated_at FROM contributions";
constexpr const char* kSelectAudit =
    "SELECT id, contribution_id, action, actor, detail_json, created_at FROM contribution_audit";

// Column readers: false when SQLite could not produce the value (out of
// memory); the connection's error text then says why.
struct Columns {
  sqlite3_stmt* s;
  bool ok = true;

  void text(int i, std::string& out) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) {
      out.clear();
      return;
    }
    const unsigned char* p = sqlite3_column_text(s, i);
    if (!p) {
      ok = false;
      return;
    }
    out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)));
  }
  void opt_text(int i, std::optional<std::string>& out) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) {
      out.reset();
      return;
    }
    if (!out) out.emplace();
    text(i, *out);
  }
  int64_t integer(int i) { return sqlite3_column_int64(s, i); }
};

bool read_columns(sqlite3_stmt* s, HouseholdRow& r) {
  Columns c{s};
  c.text(0, r.id);
  c.text(1, r.name);
  c.text(2, r.created_at);
  c.text(3, r.updated_at);
  return c.ok;
}

bool read_columns(sqlite3_stmt* s, MemberRow& r) {
  Columns c{s};
  c.text(0, r.id);
  c.opt_text(1, r.household_id);
  c.text(2, r.first_name);
  c.text(3, r.last_name);
  c.opt_text(4, r.email);
  c.opt_text(5, r.phone);
  r.active = c.integer(6) != 0;
  c.text(7, r.created_at);
  c.text(8, r.updated_at);
  return c.ok;
}

bool read_columns(sqlite3_stmt* s, FundRow& r) {
  Columns c{s};
  c.text(0, r.id);
  c.text(1, r.name);
  r.sort_order = c.integer(2);
  return c.ok;
}

bool read_columns(sqlite3_stmt* s, PledgeRow& r) {
  Columns c{s};
  c.text(0, r.id);
  c.text(1, r.member_id);
  c.text(2, r.fund_id);
  c.text(3, r.label);
  r.target_cents = c.integer(4);
  c.text(5, r.start_date);
  c.opt_text(6, r.end_date);
  c.text(7, r.created_at);
  c.text(8, r.updated_at);
  return c.ok;
}

bool read_columns(sqlite3_stmt* s, ContributionRow& r) {
  Columns c{s};
  c.text(0, r.id);
  c.text(1, r.member_id);
  c.text(2, r.fund_id);
  c.opt_text(3, r.pledge_id);
  r.amount_cents = c.integer(4);
  c.text(5, r.gift_date);
  c.text(6, r.method);
  c.opt_text(7, r.memo);
  c.text(8, r.status);
  c.opt_text(9, r.voided_at);
  c.opt_text(10, r.void_reason);
  c.text(11, r.created_at);
  c.text(12, r.updated_at);
  return c.ok;
}

bool read_columns(sqlite3_stmt* s, AuditRow& r) {
  Columns c{s};
  c.text(0, r.id);
  c.text(1, r.contribution_id);
  c.text(2, r.action);
  c.text(3, r.actor);
  c.text(4, r.detail_json);
  c.text(5, r.created_at);
  return c.ok;
}

// Steps through all rows of `sql`, handing each to `take` (one row object,
// reused). Stops at the first failure with the database's text.
template <class Row, class Take>
db::Result<> each_row(db::Db& db, const char* sql, Take&& take) {
  auto st = db::prepare(db, sql);
  if (!st) return std::unexpected(st.error());
  Row r;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (!read_columns(st->handle, r)) return std::unexpected(db::errmsg(db));
    take(r);
  }
}

template <class Row>
db::Result<std::vector<Row>> query_all(db::Db& db, const char* sql) {
  std::vector<Row> rows;
  auto r = each_row<Row>(db, sql, [&](const Row& row) { rows.push_back(row); });
  if (!r) return std::unexpected(r.error());
  return rows;
}

// Writes one table into the document and the checksum as its rows are read.
template <class Row>
db::Result<> export_table(db::Db& db, const char* sql, Table t, DataWriter& w, DataHasher& hasher) {
  w.begin_table(t);
  auto r = each_row<Row>(db, sql, [&](const Row& row) {
    w.row(row);
    hasher.update_if_full();
  });
  if (!r) return r;
  w.end_table();
  return {};
}

// ---- writing the tables

// Every restored row overwrites the stored row with its id in place (an
// upsert). INSERT OR REPLACE would delete the stored row first, and the
// ON DELETE SET NULL of members.household_id and contributions.pledge_id
// would then silently unlink stored members and contributions that the
// document does not carry.
constexpr const char* kUpsertHousehold =
    "INSERT INTO households (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, created_at = excluded.created_at, "
    "updated_at = excluded.updated_at";
constexpr const char* kUpsertMember =
    "INSERT INTO members (id, household_id, first_name, last_name, email, phone, active, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(id) DO UPDATE SET household_id = excluded.household_id, "
    "first_name = excluded.first_name, last_name = excluded.last_name, email = excluded.email, "
    "phone = excluded.phone, active = excluded.active, created_at = excluded.created_at, "
    "updated_at = excluded.updated_at";
constexpr const char* kInsertFund =
    "INSERT OR IGNORE INTO funds (id, name, sort_order) VALUES (?1, ?2, ?3)";
constexpr const char* kUpsertPledge =
    "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, end_date, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(id) DO UPDATE SET member_id = excluded.member_id, fund_id = excluded.fund_id, "
    "label = excluded.label, target_cents = excluded.target_cents, "
    "start_date = excluded.start_date, end_date = excluded.end_date, "
    "created_at = excluded.created_at, updated_at = excluded.updated_at";
constexpr const char* kUpsertContribution =
    "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, method, "
    "memo, status, voided_at, void_reason, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
    "ON CONFLICT(id) DO UPDATE SET member_id = excluded.member_id, fund_id = excluded.fund_id, "
    "pledge_id = excluded.pledge_id, amount_cents = excluded.amount_cents, "
    "gift_date = excluded.gift_date, method = excluded.method, memo = excluded.memo, "
    "status = excluded.status, voided_at = excluded.voided_at, void_reason = excluded.void_reason, "
    "created_at = excluded.created_at, updated_at = excluded.updated_at";
constexpr const char* kUpsertAudit =
    "INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(id) DO UPDATE SET contribution_id = excluded.contribution_id, "
    "action = excluded.action, actor = excluded.actor, detail_json = excluded.detail_json, "
    "created_at = excluded.created_at";

// Into tables that a replacing restore has just emptied.
constexpr const char* kInsertHousehold =
    "INSERT INTO households (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kInsertMember =
    "INSERT INTO members (id, household_id, first_name, last_name, email, phone, active, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kInsertPledge =
    "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, end_date, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kInsertContribution =
    "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, method, "
    "memo, status, voided_at, void_reason, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr const char* kInsertAudit =
    "INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

constexpr const char* kDeleteLedger =
    "DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM pledges; "
    "DELETE FROM members; DELETE FROM households;";

// Binds without copying: the row outlives the statement's execution.
struct Binder {
  db::Stmt& st;

  void note(int rc) {
    if (rc != SQLITE_OK && st.bind_error == SQLITE_OK) st.bind_error = rc;
  }
  void text(int i, const std::string& s) {
    note(sqlite3_bind_text64(st.handle, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  void opt_text(int i, const std::optional<std::string>& s) {
    if (s) text(i, *s);
    else note(sqlite3_bind_null(st.handle, i));
  }
  void integer(int i, int64_t v) { note(sqlite3_bind_int64(st.handle, i, v)); }
};

void bind_row(db::Stmt& st, const HouseholdRow& r) {
  Binder b{st};
  b.text(1, r.id);
  b.text(2, r.name);
  b.text(3, r.created_at);
  b.text(4, r.updated_at);
}

void bind_row(db::Stmt& st, const MemberRow& r) {
  Binder b{st};
  b.text(1, r.id);
  b.opt_text(2, r.household_id);
  b.text(3, r.first_name);
  b.text(4, r.last_name);
  b.opt_text(5, r.email);
  b.opt_text(6, r.phone);
  b.integer(7, r.active ? 1 : 0);
  b.text(8, r.created_at);
  b.text(9, r.updated_at);
}

void bind_row(db::Stmt& st, const FundRow& r) {
  Binder b{st};
  b.text(1, r.id);
  b.text(2, r.name);
  b.integer(3, r.sort_order);
}

void bind_row(db::Stmt& st, const PledgeRow& r) {
  Binder b{st};
  b.text(1, r.id);
  b.text(2, r.member_id);
  b.text(3, r.fund_id);
  b.text(4, r.label);
  b.integer(5, r.target_cents);
  b.text(6, r.start_date);
  b.opt_text(7, r.end_date);
  b.text(8, r.created_at);
  b.text(9, r.updated_at);
}

void bind_row(db::Stmt& st, const ContributionRow& r) {
  Binder b{st};
  b.text(1, r.id);
  b.text(2, r.member_id);
  b.text(3, r.fund_id);
  b.opt_text(4, r.pledge_id);
  b.integer(5, r.amount_cents);
  b.text(6, r.gift_date);
  b.text(7, r.method);
  b.opt_text(8, r.memo);
  b.text(9, r.status);
  b.opt_text(10, r.voided_at);
  b.opt_text(11, r.void_reason);
  b.text(12, r.created_at);
  b.text(13, r.updated_at);
}

void bind_row(db::Stmt& st, const AuditRow& r) {
  Binder b{st};
  b.text(1, r.id);
  b.text(2, r.contribution_id);
  b.text(3, r.action);
  b.text(4, r.actor);
  b.text(5, r.detail_json);
  b.text(6, r.created_at);
}

// Writes the rows of one table in document order, each with its own
// execution of a prepared statement: the upsert `upsert_sql`, or, when the
// table has just been emptied (`insert_sql` given), a plain insert, which
// SQLite runs markedly faster with foreign keys on. A plain insert can then
// only meet an id that the document itself carries twice; that row takes the
// upsert, so the later row wins as it does in a merge.
template <class Row>
db::Result<> restore_table(db::Db& db, const ParsedBackup& doc, Table t, const char* upsert_sql,
                           const char* insert_sql) {
  auto upsert = db::prepare(db, upsert_sql);
  if (!upsert) return std::unexpected(upsert.error());
  db::Stmt insert;
  if (insert_sql) {
    auto st = db::prepare(db, insert_sql);
    if (!st) return std::unexpected(st.error());
    insert = std::move(*st);
  }
  Row r;
  TableRows rows(doc, t);
  while (rows.next(r)) {
    if (insert.handle) {
      bind_row(insert, r);
      if (auto b = insert.bind_status(); !b) return b;
      int rc = sqlite3_step(insert.handle);
      if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT_PRIMARYKEY) return std::unexpected(db::errmsg(db));
      insert.reset();
      if (rc == SQLITE_DONE) continue;
    }
    bind_row(*upsert, r);
    auto done = upsert->run();
    if (!done) return done;
    upsert->reset();
  }
  // The rows were checked when the document was parsed.
  if (!rows.js.error.empty()) return std::unexpected(rows.js.error);
  return {};
}

// The indexes of the five ledger tables that were created by name (not the
// ones that keep primary keys unique), dropped inside the restore's
// transaction: their CREATE statements, to be run again before the commit.
// Building an index once over all rows costs far less than keeping it up to
// date row by row. A rollback brings them back as they were.
db::Result<std::vector<std::string>> set_aside_indexes(db::Db& db) {
  std::vector<std::string> names, sqls;
  {
    auto q = db::prepare(db,
                         "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND "
                         "tbl_name IN ('households', 'members', 'pledges', 'contributions', 'contribution_audit') "
                         "ORDER BY rowid");
    if (!q) return std::unexpected(q.error());
    for (;;) {
      auto row = q->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      names.push_back(q->text(0));
      sqls.push_back(q->text(1));
    }
  }
  for (const std::string& name : names) {
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    std::string drop = "DROP INDEX \"" + quoted + "\"";
    if (auto r = db::exec(db, drop.c_str()); !r) return std::unexpected(r.error());
  }
  return sqls;
}

// The size of the database file in bytes (0 when unknown).
int64_t file_bytes(db::Db& db) {
  auto count = db::prepare(db, "PRAGMA page_count");
  auto size = db::prepare(db, "PRAGMA page_size");
  if (!count || !size) return 0;
  auto a = count->step(), b = size->step();
  if (!a || !*a || !b || !*b) return 0;
  return count->int64(0) * size->int64(0);
}

}  // namespace

db::Result<std::vector<HouseholdRow>> query_households(db::Db& db) {
  return query_all<HouseholdRow>(db, kSelectHouseholds);
}
db::Result<std::vector<MemberRow>> query_members(db::Db& db) {
  return query_all<MemberRow>(db, kSelectMembers);
}
db::Result<std::vector<FundRow>> query_funds(db::Db& db) {
  return query_all<FundRow>(db, kSelectFunds);
}
db::Result<std::vector<PledgeRow>> query_pledges(db::Db& db) {
  return query_all<PledgeRow>(db, kSelectPledges);
}
db::Result<std::vector<ContributionRow>> query_contributions(db::Db& db) {
  return query_all<ContributionRow>(db, kSelectContributions);
}
db::Result<std::vector<AuditRow>> query_audit(db::Db& db) {
  return query_all<AuditRow>(db, kSelectAudit);
}

std::expected<std::string, std::string> church_name_for_export(db::Db& db) {
  auto q = db::prepare(db, "SELECT name FROM church_profile WHERE id = 1");
  if (!q) return std::unexpected(q.error());
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::string("Church");
  return q->text(0);
}

std::expected<std::string, std::string> export_backup(db::Db& db, std::string_view church_name) {
  // The document is written as the tables are read, so the rows are never
  // held whole; the checksum, which stands in the header, is filled in last.
  DesktopBackup head{std::string(kFormat), kVersion, now_iso(), std::string(church_name),
                     std::string(64, '0'), {}};
  std::string out;
  // Room for a document of about twice the file's size, so that the text is
  // not copied as it grows; pages that are never written cost nothing.
  if (auto pages = file_bytes(db); pages > 0) out.reserve(static_cast<size_t>(pages) * 2);
  write_header(out, head);
  size_t checksum_at = out.rfind(head.checksum_sha256);
  DataHasher hasher;
  DataWriter w{&out, &hasher.buffer};
  w.begin();
  if (auto r = export_table<HouseholdRow>(db, kSelectHouseholds, kHouseholds, w, hasher); !r)
    return std::unexpected(r.error());
  if (auto r = export_table<MemberRow>(db, kSelectMembers, kMembers, w, hasher); !r)
    return std::unexpected(r.error());
  if (auto r = export_table<FundRow>(db, kSelectFunds, kFunds, w, hasher); !r)
    return std::unexpected(r.error());
  if (auto r = export_table<PledgeRow>(db, kSelectPledges, kPledges, w, hasher); !r)
    return std::unexpected(r.error());
  if (auto r = export_table<ContributionRow>(db, kSelectContributions, kContributions, w, hasher); !r)
    return std::unexpected(r.error());
  if (auto r = export_table<AuditRow>(db, kSelectAudit, kAudit, w, hasher); !r)
    return std::unexpected(r.error());
  w.end();
  out.append("\n}");
  out.replace(checksum_at, 64, hasher.finish());
  return out;
}

std::expected<void, std::string> import_parsed_backup(db::Db& db, const ParsedBackup& doc, bool replace) {
  if (doc.format != kFormat) return std::unexpected(std::string("Unsupported backup format."));
  if (doc.version != kVersion) return std::unexpected(std::string("Unsupported backup version."));
  if (doc.data_checksum != doc.checksum_sha256)
    return std::unexpected(std::string("Backup checksum mismatch — file may be corrupted."));

  db::Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  std::vector<std::string> indexes;
  if (replace) {
    auto set_aside = set_aside_indexes(db);
    if (!set_aside) return std::unexpected(set_aside.error());
    indexes = std::move(*set_aside);
    if (auto r = db::exec(db, kDeleteLedger); !r) return r;
  }
  if (auto r = restore_table<HouseholdRow>(db, doc, kHouseholds, kUpsertHousehold,
                                           replace ? kInsertHousehold : nullptr); !r)
    return r;
  if (auto r = restore_table<MemberRow>(db, doc, kMembers, kUpsertMember, replace ? kInsertMember : nullptr); !r)
    return r;
  if (auto r = restore_table<FundRow>(db, doc, kFunds, kInsertFund, nullptr); !r) return r;
  if (auto r = restore_table<PledgeRow>(db, doc, kPledges, kUpsertPledge, replace ? kInsertPledge : nullptr); !r)
    return r;
  if (auto r = restore_table<ContributionRow>(db, doc, kContributions, kUpsertContribution,
                                              replace ? kInsertContribution : nullptr); !r)
    return r;
  if (auto r = restore_table<AuditRow>(db, doc, kAudit, kUpsertAudit, replace ? kInsertAudit : nullptr); !r)
    return r;
  for (const std::string& sql : indexes) {
    if (auto r = db::exec(db, sql.c_str()); !r) return r;
  }
  // The restored ledger's lists and reports must still add up within 64 bits.
  if (auto total = ledger_totals::posted_total(db); !total) return std::unexpected(total.error());
  return tx.commit();
}

std::expected<void, std::string> import_backup(db::Db& db, std::string_view backup_json, bool replace) {
  auto doc = parse_backup(backup_json);
  if (!doc) return std::unexpected(doc.error());
  return import_parsed_backup(db, *doc, replace);
}

}  // namespace backup
