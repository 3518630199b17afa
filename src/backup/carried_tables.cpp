/*
 * Derives, from a list of columns, the SQL and the bind and read steps that move a backup's extra
 * records in and out of the database. For the program's own entries carried() runs once, when
 * program_entries() is first called. bind_carried() and read_carried() then walk the same column
 * list, so column i is parameter ?i+1 and result column i. While a ScopedCarriedTables lives,
 * g_tables holds a replacement registry, and carried_tables() chooses between it and the program's
 * entries.
 */
#include "backup/carried_tables.h"

#include "db/settings.h"

namespace backup {

namespace {

bool nullable(CarriedType t) { return t == CarriedType::OptText || t == CarriedType::OptInteger; }

std::optional<std::string> statement_settings_rule(const CarriedRow& r) {
  // The table holds one row, id 1 (its CHECK).
  if (r[0].integer != 1) return "the id must be 1, not " + std::to_string(r[0].integer);
  return std::nullopt;
}

// Says in C++ what the entry's travels condition says in SQL. That one filters rows read from the
// ledger; this one judges a single row, so the two must name the same prefix.
std::optional<std::string> ledger_setting_rule(const CarriedRow& r) {
  if (std::string_view(r[0].text).starts_with(db::kLocalSettingPrefix))
    return "a key beginning with \"local.\" belongs to one machine and never travels in a backup";
  return std::nullopt;
}

// The program's entries. A new record kind is one more entry here.
const std::vector<CarriedTable>& program_entries() {
  using T = CarriedType;
  static const std::vector<CarriedTable> entries = {
      // The church's address and the texts of the year-end statements.
      carried({.key = "statement_settings",
               .kind = CarriedKind::Table,
               .table = "statement_settings",
               .record = "Statement settings",
               .columns = {{"id", T::Integer},
                           {"address", T::Text},
                           {"acknowledgment", T::Text},
                           {"closing", T::Text}},
               .rule = statement_settings_rule}),
      // The treasurer's choices; those of one machine ("local.") stay on it.
      carried({.key = "ledger_settings",
               .kind = CarriedKind::Table,
               .table = "ledger_settings",
               .record = "Ledger setting",
               .columns = {{"key", T::Text}, {"value", T::Text}},
               .travels = "substr(key, 1, 6) <> 'local.'",
               .order_by = "key",
               .rule = ledger_setting_rule}),
      // Which online-edition exports were imported: the records they brought
      // travel, so the record that they came in travels with them (otherwise a
      // restored ledger would take an export it lacks for one imported).
      carried({.key = "backup_import_log",
               .kind = CarriedKind::Table,
               .table = "backup_import_log",
               .record = "Import log entry",
               .columns = {{"id", T::Text},
                           {"source_kind", T::Text},
                           {"source_hash", T::Text},
                           {"source_org_id", T::OptText},
                           {"imported_at", T::Text},
                           {"summary_json", T::Text}},
               .unique = {"source_hash"}}),
      // The batches posted, so that none is posted twice. A mark whose gifts
      // are all gone (a replacing restore or import removed them) goes too:
      // the gifts of a batch are recorded at the instant of its posted_at.
      carried({.key = "contribution_batches",
               .kind = CarriedKind::Table,
               .table = "contribution_batches",
               .record = "Posted batch",
               .columns = {{"id", T::Text}, {"gift_count", T::Integer}, {"posted_at", T::Text}},
               .after_restore = "DELETE FROM contribution_batches WHERE posted_at NOT IN "
                                "(SELECT created_at FROM contributions)"}),
  };
  return entries;
}

// A default span has a null data pointer, which carried_tables() takes to mean that no replacement
// is set.
std::span<const CarriedTable> g_tables;

}  // namespace

CarriedTable carried(CarriedTable t) {
  t.all.clear();
  // The id goes first so that it becomes ?1, which update_sql compares with the parent's key.
  if (t.kind == CarriedKind::AddedColumns) t.all.push_back({"id", CarriedType::Text});
  t.all.insert(t.all.end(), t.columns.begin(), t.columns.end());
  t.keys.clear();
  t.required = 0;
  std::string names, params, sets, added_sets, at_defaults;
  for (size_t i = 0; i < t.all.size(); ++i) {
    const CarriedColumn& c = t.all[i];
    std::string name(c.name), param = "?" + std::to_string(i + 1);
    t.keys.push_back(c.name);
    // Bit i stands for column i. In backup_import_log only column 3, source_org_id, may be null,
    // so required is 1+2+4+16+32 = 55. The 32 bits limit an entry to 32 carried columns.
    if (!nullable(c.type)) t.required |= 1u << i;
    names += (i ? ", " : "") + name;
    params += (i ? ", " : "") + param;
    // Column 0 is the key: a conflicting row already has that value, and for AddedColumns it has
    // no default. The first column listed here is therefore i = 1, hence the separators test i >
    // 1.
    if (i) {
      sets += (i > 1 ? ", " : "") + name + " = excluded." + name;
      added_sets += (i > 1 ? ", " : "") + name + " = " + param;
      // IS also compares with NULL. With "=", a row holding 'E-7' against a default of NULL would
      // make the whole condition NULL, and NOT NULL selects nothing, so the row would be left out.
      at_defaults += (i > 1 ? " AND " : "") + name + " IS " + std::string(c.default_sql);
      t.reset_sql += ", " + name + " = " + std::string(c.default_sql);
    }
  }
  const std::string table(t.table), key(t.all[0].name);
  if (t.kind == CarriedKind::Table) {
    t.select_sql = "SELECT " + names + " FROM " + table;
    if (!t.travels.empty()) t.select_sql += " WHERE " + std::string(t.travels);
    t.delete_sql = "DELETE FROM " + table;
    // The same condition as in select_sql: a replacing restore must not delete rows that no backup
    // would bring back.
    if (!t.travels.empty()) t.delete_sql += " WHERE " + std::string(t.travels);
    // For ledger_settings this ends in ON CONFLICT(key) DO UPDATE SET value = excluded.value. A
    // table with nothing but its key has no column to set, hence DO NOTHING.
    t.upsert_sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + params + ") ON CONFLICT(" + key +
                   ") DO " + (sets.empty() ? "NOTHING" : "UPDATE SET " + sets);
    for (std::string_view u : t.unique) t.upsert_sql += " ON CONFLICT(" + std::string(u) + ") DO NOTHING";
    // The loop above also filled this for a Table entry, whose columns need no default_sql.
    t.reset_sql.clear();
  } else {
    // Only the parent rows whose added columns are not all at their defaults.
    t.select_sql = "SELECT " + names + " FROM " + table + " WHERE NOT (" + at_defaults + ")";
    t.update_sql = "UPDATE " + table + " SET " + added_sets + " WHERE id = ?1";
  }
  if (!t.order_by.empty()) t.select_sql += " ORDER BY " + std::string(t.order_by);
  return t;
}

std::span<const CarriedTable> program_carried_tables() { return program_entries(); }

std::span<const CarriedTable> carried_tables() {
  if (g_tables.data() == nullptr) return program_entries();
  return g_tables;
}

// Keeps a view, not a copy: the caller's tables must outlive this object. Nested scopes must end
// in reverse order, since each puts back what it found.
ScopedCarriedTables::ScopedCarriedTables(std::span<const CarriedTable> tables) : previous_(g_tables) {
  g_tables = tables;
}

ScopedCarriedTables::~ScopedCarriedTables() { g_tables = previous_; }

// Runs in registry order and stops at the first statement that fails, handing its error to the
// caller.
db::Result<> run_after_restore(db::Db& db) {
  for (const CarriedTable& t : carried_tables()) {
    if (t.after_restore.empty()) continue;
    std::string sql(t.after_restore);
    if (auto r = db::exec(db, sql.c_str()); !r) return r;
  }
  return {};
}

// The row must hold a value for each of t.all, in that order. Text is bound as a view, so the row
// must stay unchanged until the statement has run.
void bind_carried(db::Stmt& st, const CarriedTable& t, const CarriedRow& r) {
  for (size_t i = 0; i < t.all.size(); ++i) {
    int p = static_cast<int>(i + 1);
    const CarriedValue& v = r[i];
    switch (t.all[i].type) {
      case CarriedType::Text: st.bind(p, std::string_view(v.text)); break;
      case CarriedType::OptText:
        if (v.null)
          st.bind_null(p);
        else
          st.bind(p, std::string_view(v.text));
        break;
      case CarriedType::Integer:
      case CarriedType::Boolean: st.bind(p, v.integer); break;
      case CarriedType::OptInteger:
        if (v.null)
          st.bind_null(p);
        else
          st.bind(p, v.integer);
        break;
    }
  }
}

// A null leaves the text or number of the previous row in place, so look at v.null before using
// either.
void read_carried(db::Stmt& st, const CarriedTable& t, CarriedRow& r) {
  r.resize(t.all.size());
  for (size_t i = 0; i < t.all.size(); ++i) {
    int c = static_cast<int>(i);
    CarriedValue& v = r[i];
    v.null = false;
    switch (t.all[i].type) {
      case CarriedType::Text: st.assign_text(v.text, c); break;
      case CarriedType::OptText:
        v.null = st.is_null(c);
        if (!v.null) st.assign_text(v.text, c);
        break;
      case CarriedType::Integer: v.integer = st.int64(c); break;
      case CarriedType::OptInteger:
        v.null = st.is_null(c);
        if (!v.null) v.integer = st.int64(c);
        break;
      case CarriedType::Boolean: v.integer = st.int64(c) != 0 ? 1 : 0; break;
    }
  }
}

}  // namespace backup
