#include "db/schema.h"

namespace db {

const char* const kVersion1Script = R"SQL(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS church_profile (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  admin_pin_hash TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS households (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS members (
  id TEXT PRIMARY KEY,
  household_id TEXT REFERENCES households(id) ON DELETE SET NULL,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  email TEXT,
  phone TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS funds (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS pledges (
  id TEXT PRIMARY KEY,
  member_id TEXT NOT NULL REFERENCES members(id),
  fund_id TEXT NOT NULL REFERENCES funds(id),
  label TEXT NOT NULL,
  target_cents INTEGER NOT NULL CHECK (target_cents > 0),
  start_date TEXT NOT NULL,
  end_date TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS contributions (
  id TEXT PRIMARY KEY,
  member_id TEXT NOT NULL REFERENCES members(id),
  fund_id TEXT NOT NULL REFERENCES funds(id),
  pledge_id TEXT REFERENCES pledges(id) ON DELETE SET NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  gift_date TEXT NOT NULL,
  method TEXT NOT NULL DEFAULT 'CASH',
  memo TEXT,
  status TEXT NOT NULL DEFAULT 'POSTED' CHECK (status IN ('POSTED', 'VOIDED')),
  voided_at TEXT,
  void_reason TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS contribution_audit (
  id TEXT PRIMARY KEY,
  contribution_id TEXT NOT NULL REFERENCES contributions(id),
  action TEXT NOT NULL,
  actor TEXT NOT NULL,
  detail_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_contributions_member ON contributions(member_id);
CREATE INDEX IF NOT EXISTS idx_contributions_date ON contributions(gift_date);
CREATE INDEX IF NOT EXISTS idx_contributions_status ON contributions(status);
CREATE INDEX IF NOT EXISTS idx_pledges_member ON pledges(member_id);
)SQL";

const char* const kVersion2Script = R"SQL(
CREATE TABLE IF NOT EXISTS backup_import_log (
  id TEXT PRIMARY KEY,
  source_kind TEXT NOT NULL,
  source_hash TEXT NOT NULL UNIQUE,
  source_org_id TEXT,
  imported_at TEXT NOT NULL,
  summary_json TEXT NOT NULL
);
)SQL";

namespace {

// Runs `script` and records `version` in one transaction: a migration is
// applied whole or not at all.
Result<> apply_version(Db& db, const char* script, int64_t version) {
  Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  if (auto r = exec(db, script); !r) return r;
  auto st = prepare(db, "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, datetime('now'))");
  if (!st) return std::unexpected(st.error());
  st->bind(1, version);
  if (auto r = st->run(); !r) return r;
  return tx.commit();
}

Result<bool> table_exists(Db& db, const char* name) {
  auto st = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  return st->step();
}

}  // namespace

Result<> apply_migrations(Db& db) {
  auto have_table = table_exists(db, "schema_migrations");
  if (!have_table) return std::unexpected(have_table.error());
  if (!*have_table) {
    if (auto r = apply_version(db, kVersion1Script, 1); !r) return r;
  }
  int64_t version = 0;
  {
    auto st = prepare(db, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) version = st->int64(0);
  }
  if (version < 2) {
    if (auto r = apply_version(db, kVersion2Script, 2); !r) return r;
  }
  return {};
}

Result<> ensure_default_funds(Db& db) {
  auto count = prepare(db, "SELECT COUNT(*) FROM funds");
  if (!count) return std::unexpected(count.error());
  auto row = count->step();
  if (!row) return std::unexpected(row.error());
  if (*row && count->int64(0) >= 1) return {};
  struct Fund {
    const char* id;
    const char* name;
    int64_t order;
  };
  static const Fund kFunds[] = {
      {"fund_tithe", "Tithes", 0}, {"fund_offering", "Offerings", 1}, {"fund_missions", "Missions", 2}};
  for (const Fund& f : kFunds) {
    auto st = prepare(db, "INSERT INTO funds (id, name, sort_order) VALUES (?1, ?2, ?3)");
    if (!st) return std::unexpected(st.error());
    st->bind(1, std::string_view(f.id));
    st->bind(2, std::string_view(f.name));
    st->bind(3, f.order);
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

Result<> ensure_query_indexes(Db& db) {
  // list_members: members read in name order. pledge_balances: a pledge's posted total. financial_summary: a
  // fund's posted gifts in a date range. list_contribution_audit: newest entries first. The 64-bit guard on
  // totals: the largest posted amount, and the exact posted sum. list_contributions_page: newest first by
  // (gift date, time recorded, id), one index per filter it seeks by (none, member, fund, status).
  // list_gift_audit: one gift's trail. donor_totals and the year-end statements: the posted gifts of a period
  // with their giver and amount, read from the index alone. Household statements: a household's members in
  // name order. donor_totals again: every member's id and household in name order (ties by id), read from the
  // index alone. list_pledges_page: pledges newest first by (start date, id). All or none: a file this
  // version cannot use is left as it was.
  Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  auto r = exec(db, R"SQL(
CREATE INDEX IF NOT EXISTS idx_members_name ON members(last_name, first_name);
CREATE INDEX IF NOT EXISTS idx_contributions_pledge_status_amount
  ON contributions(pledge_id, status, amount_cents);
CREATE INDEX IF NOT EXISTS idx_contributions_fund_date_status_amount
  ON contributions(fund_id, gift_date, status, amount_cents);
CREATE INDEX IF NOT EXISTS idx_contribution_audit_created
  ON contribution_audit(created_at);
CREATE INDEX IF NOT EXISTS idx_contributions_amount_by_status
  ON contributions(status, amount_cents);
CREATE INDEX IF NOT EXISTS idx_contributions_page_date
  ON contributions(gift_date, created_at, id);
CREATE INDEX IF NOT EXISTS idx_contributions_page_member
  ON contributions(member_id, gift_date, created_at, id);
CREATE INDEX IF NOT EXISTS idx_contributions_page_fund
  ON contributions(fund_id, gift_date, created_at, id);
CREATE INDEX IF NOT EXISTS idx_contributions_page_status
  ON contributions(status, gift_date, created_at, id);
CREATE INDEX IF NOT EXISTS idx_contribution_audit_gift
  ON contribution_audit(contribution_id, created_at);
CREATE INDEX IF NOT EXISTS idx_contributions_posted_by_date
  ON contributions(status, gift_date, member_id, amount_cents);
CREATE INDEX IF NOT EXISTS idx_members_household
  ON members(household_id, last_name, first_name);
CREATE INDEX IF NOT EXISTS idx_pledges_page
  ON pledges(start_date, id);
CREATE INDEX IF NOT EXISTS idx_members_alphabetical
  ON members(last_name, first_name, id, household_id);
)SQL");
  if (!r) return r;
  // The batches of gifts posted at once, so that none is posted twice. Kept
  // beside the ledger's tables, not in the backup document.
  r = exec(
      db,
      "CREATE TABLE IF NOT EXISTS contribution_batches (id TEXT PRIMARY KEY, gift_count INTEGER NOT NULL, "
      "posted_at TEXT NOT NULL)");
  if (!r) return r;
  // Batches in progress (the page's drafts), kept across restarts; not in the
  // backup document either.
  r = exec(db,
           "CREATE TABLE IF NOT EXISTS batch_drafts (id TEXT PRIMARY KEY, draft_json TEXT NOT NULL, "
           "updated_at TEXT NOT NULL)");
  if (!r) return r;
  if (auto p = ensure_pledge_paid(db); !p) return p;
  // Filled (from the member totals' former index, on a file that has it)
  // before the indexes no command reads are dropped.
  if (auto m = ensure_member_giving(db); !m) return m;
  r = exec(db, R"SQL(
DROP INDEX IF EXISTS idx_contributions_member_status_amount;
DROP INDEX IF EXISTS idx_contributions_member;
DROP INDEX IF EXISTS idx_contributions_date;
DROP INDEX IF EXISTS idx_contributions_status;
)SQL");
  if (!r) return r;
  return tx.commit();
}

Result<> ensure_member_giving(Db& db) {
  auto had = table_exists(db, "member_giving");
  if (!had) return std::unexpected(had.error());
  // As pledge_paid: kept by triggers whoever writes; a total that would pass
  // 64 bits is kept as NULL ("sum the gifts afresh").
  auto r = exec(db, R"SQL(
CREATE TABLE IF NOT EXISTS member_giving (
  member_id TEXT PRIMARY KEY NOT NULL,
  total_cents INTEGER
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS member_giving_gift_added AFTER INSERT ON contributions
WHEN NEW.status = 'POSTED'
BEGIN
  INSERT INTO member_giving (member_id, total_cents) VALUES (NEW.member_id, NEW.amount_cents)
    ON CONFLICT (member_id) DO UPDATE SET total_cents = CASE
      WHEN total_cents > 9223372036854775807 - excluded.total_cents THEN NULL
      ELSE total_cents + excluded.total_cents END;
END;
CREATE TRIGGER IF NOT EXISTS member_giving_gift_removed AFTER DELETE ON contributions
WHEN OLD.status = 'POSTED'
BEGIN
  UPDATE member_giving SET total_cents = total_cents - OLD.amount_cents WHERE member_id = OLD.member_id;
END;
CREATE TRIGGER IF NOT EXISTS member_giving_gift_changed AFTER UPDATE OF member_id, status, amount_cents ON contributions
WHEN OLD.status = 'POSTED' OR NEW.status = 'POSTED'
BEGIN
  UPDATE member_giving SET total_cents = total_cents - OLD.amount_cents
    WHERE OLD.status = 'POSTED' AND member_id = OLD.member_id;
  INSERT INTO member_giving (member_id, total_cents)
    SELECT NEW.member_id, NEW.amount_cents WHERE NEW.status = 'POSTED'
    ON CONFLICT (member_id) DO UPDATE SET total_cents = CASE
      WHEN total_cents > 9223372036854775807 - excluded.total_cents THEN NULL
      ELSE total_cents + excluded.total_cents END;
END;
CREATE TRIGGER IF NOT EXISTS member_giving_member_removed AFTER DELETE ON members
BEGIN
  DELETE FROM member_giving WHERE member_id = OLD.id;
END;
)SQL");
  if (!r) return r;
  if (*had) return {};
  // Filled from the gifts in one pass: NULL first for the totals that may
  // not fit (TOTAL never fails), then SUM for the rest.
  return exec(db, R"SQL(
INSERT INTO member_giving (member_id, total_cents)
  SELECT member_id, NULL FROM contributions WHERE status = 'POSTED'
  GROUP BY member_id HAVING TOTAL(amount_cents) >= 9.0e18;
INSERT INTO member_giving (member_id, total_cents)
  SELECT member_id, SUM(amount_cents) FROM contributions
  WHERE status = 'POSTED' AND member_id NOT IN (SELECT member_id FROM member_giving)
  GROUP BY member_id;
)SQL");
}

Result<> ensure_pledge_paid(Db& db) {
  auto had = table_exists(db, "pledge_paid");
  if (!had) return std::unexpected(had.error());
  // The triggers keep the totals whoever writes the gifts: every command, a
  // restore, an import, or another program on the same file. A total that
  // would pass 64 bits is kept as NULL, "sum the gifts afresh", so that its
  // readers fail on it as SQLite's SUM does (see kPledgePaidSql).
  auto r = exec(db, R"SQL(
CREATE TABLE IF NOT EXISTS pledge_paid (
  pledge_id TEXT PRIMARY KEY NOT NULL,
  paid_cents INTEGER
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS pledge_paid_gift_added AFTER INSERT ON contributions
WHEN NEW.pledge_id IS NOT NULL AND NEW.status = 'POSTED'
BEGIN
  INSERT INTO pledge_paid (pledge_id, paid_cents) VALUES (NEW.pledge_id, NEW.amount_cents)
    ON CONFLICT (pledge_id) DO UPDATE SET paid_cents = CASE
      WHEN paid_cents > 9223372036854775807 - excluded.paid_cents THEN NULL
      ELSE paid_cents + excluded.paid_cents END;
END;
CREATE TRIGGER IF NOT EXISTS pledge_paid_gift_removed AFTER DELETE ON contributions
WHEN OLD.pledge_id IS NOT NULL AND OLD.status = 'POSTED'
BEGIN
  UPDATE pledge_paid SET paid_cents = paid_cents - OLD.amount_cents WHERE pledge_id = OLD.pledge_id;
END;
CREATE TRIGGER IF NOT EXISTS pledge_paid_gift_changed AFTER UPDATE OF pledge_id, status, amount_cents ON contributions
WHEN (OLD.pledge_id IS NOT NULL AND OLD.status = 'POSTED') OR (NEW.pledge_id IS NOT NULL AND NEW.status = 'POSTED')
BEGIN
  UPDATE pledge_paid SET paid_cents = paid_cents - OLD.amount_cents
    WHERE OLD.pledge_id IS NOT NULL AND OLD.status = 'POSTED' AND pledge_id = OLD.pledge_id;
  INSERT INTO pledge_paid (pledge_id, paid_cents)
    SELECT NEW.pledge_id, NEW.amount_cents WHERE NEW.pledge_id IS NOT NULL AND NEW.status = 'POSTED'
    ON CONFLICT (pledge_id) DO UPDATE SET paid_cents = CASE
      WHEN paid_cents > 9223372036854775807 - excluded.paid_cents THEN NULL
      ELSE paid_cents + excluded.paid_cents END;
END;
CREATE TRIGGER IF NOT EXISTS pledge_paid_pledge_removed AFTER DELETE ON pledges
BEGIN
  DELETE FROM pledge_paid WHERE pledge_id = OLD.id;
END;
)SQL");
  if (!r) return r;
  if (*had) return {};
  // Filled from the gifts, in one pass over the covering index each: first
  // NULL for the totals that may not fit (TOTAL is SUM in floating point,
  // which never fails), then SUM for the rest.
  return exec(db, R"SQL(
INSERT INTO pledge_paid (pledge_id, paid_cents)
  SELECT pledge_id, NULL FROM contributions INDEXED BY idx_contributions_pledge_status_amount
  WHERE pledge_id IS NOT NULL AND status = 'POSTED'
  GROUP BY pledge_id HAVING TOTAL(amount_cents) >= 9.0e18;
INSERT INTO pledge_paid (pledge_id, paid_cents)
  SELECT pledge_id, SUM(amount_cents) FROM contributions INDEXED BY idx_contributions_pledge_status_amount
  WHERE pledge_id IS NOT NULL AND status = 'POSTED' AND pledge_id NOT IN (SELECT pledge_id FROM pledge_paid)
  GROUP BY pledge_id;
)SQL");
}

}  // namespace db
