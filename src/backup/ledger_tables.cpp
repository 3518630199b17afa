/*
 * Builds one descriptor for each of the six ledger row types from a column list written by hand,
 * and derives from that list the keys, the mask of required columns and four SQL statements. The
 * type of each row member picks its column type, so a list names only the column and the member. A
 * descriptor is built on the first call of its descriptor<Row>() and the same object is returned
 * from then on. The order of a list is binding: a column's place is its parameter number, its
 * place in the SELECT and its bit, and the first column is the key.
 */
#include "backup/ledger_tables.h"

namespace backup {

namespace {

// Overload resolution on the member pointer picks the column type. Each overload sets exactly the
// one pointer that goes with its type, which is the one bind_columns and read_columns follow after
// switching on that type.
template <class Row>
Column<Row> col(std::string_view name, std::string Row::*m) {
  return {name, ColumnType::Text, m, nullptr, nullptr, nullptr};
}
template <class Row>
Column<Row> col(std::string_view name, std::optional<std::string> Row::*m) {
  return {name, ColumnType::OptText, nullptr, m, nullptr, nullptr};
}
template <class Row>
Column<Row> col(std::string_view name, int64_t Row::*m) {
  return {name, ColumnType::Integer, nullptr, nullptr, m, nullptr};
}
template <class Row>
Column<Row> col(std::string_view name, bool Row::*m) {
  return {name, ColumnType::Boolean, nullptr, nullptr, nullptr, m};
}

// Fills in what the columns imply: the keys, the required bits and the SQL.
template <class Row>
TableDescriptor<Row> described(Table t, std::string_view record, std::string_view order_by, bool keep_stored,
                               std::vector<Column<Row>> columns) {
  // The keys collected below are views of the names given to col(). Those are string literals, so
  // they outlive the descriptor; a name built at run time would not.
  TableDescriptor<Row> d{t, record, order_by, keep_stored, std::move(columns)};
  const std::string table(kTableKeys[t]);
  std::string names, params, sets, excluded;
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const Column<Row>& c = d.columns[i];
    // SQLite numbers parameters from 1, hence i + 1, matching the count in bind_columns.
    std::string name(c.name), param = "?" + std::to_string(i + 1);
    d.keys.push_back(c.name);
    // Bit i stands for column i, so the mask has room for 32 columns. Three columns with only the
    // middle one OptText give binary 101.
    if (c.type != ColumnType::OptText) d.required |= 1u << i;
    names += (i ? ", " : "") + name;
    params += (i ? ", " : "") + param;
    // The key is left out of both SET lists, so their first entry comes at i == 1 and the comma
    // only from i == 2. Columns id, name, sort_order give sets "name = ?2, sort_order = ?3".
    if (i) {
      sets += (i > 1 ? ", " : "") + name + " = " + param;
      excluded += (i > 1 ? ", " : "") + name + " = excluded." + name;
    }
  }
  // ON CONFLICT accepts only a column with a unique or primary key constraint, so the first column
  // listed must have one.
  const std::string key(d.columns[0].name);
  d.select_sql = "SELECT " + names + " FROM " + table;
  if (!order_by.empty()) d.select_sql += " ORDER BY " + std::string(order_by);
  d.insert_sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + params + ")";
  // INSERT OR REPLACE would delete the stored row first, and the ON DELETE
  // SET NULL of members.household_id and contributions.pledge_id would then
  // silently unlink the rows that refer to it.
  d.upsert_sql = keep_stored ? "INSERT OR IGNORE INTO " + table + " (" + names + ") VALUES (" + params + ")"
                             : d.insert_sql + " ON CONFLICT(" + key + ") DO UPDATE SET " + excluded;
  // ?1 is the key here too, so one bind_columns call serves all of these statements. An id that is
  // not stored updates no row and is no error.
  d.update_sql = "UPDATE " + table + " SET " + sets + " WHERE " + key + " = ?1";
  return d;
}

}  // namespace

template <>
const TableDescriptor<HouseholdRow>& descriptor<HouseholdRow>() {
  using R = HouseholdRow;
  static const auto d = described<R>(kHouseholds, "struct HouseholdRow", "name", false,
                                     {col("id", &R::id), col("name", &R::name),
                                      col("created_at", &R::created_at), col("updated_at", &R::updated_at)});
  return d;
}

template <>
const TableDescriptor<MemberRow>& descriptor<MemberRow>() {
  using R = MemberRow;
  static const auto d = described<R>(
      kMembers, "struct MemberRow", "", false,
      {col("id", &R::id), col("household_id", &R::household_id), col("first_name", &R::first_name),
       col("last_name", &R::last_name), col("email", &R::email), col("phone", &R::phone),
       col("active", &R::active), col("created_at", &R::created_at), col("updated_at", &R::updated_at)});
  return d;
}

template <>
const TableDescriptor<FundRow>& descriptor<FundRow>() {
  using R = FundRow;
  // The only table with keep_stored set, so its upsert_sql is the INSERT OR IGNORE form.
  static const auto d =
      described<R>(kFunds, "struct FundRow", "sort_order", true,
                   {col("id", &R::id), col("name", &R::name), col("sort_order", &R::sort_order)});
  return d;
}

template <>
const TableDescriptor<PledgeRow>& descriptor<PledgeRow>() {
  using R = PledgeRow;
  static const auto d = described<R>(
      kPledges, "struct PledgeRow", "", false,
      {col("id", &R::id), col("member_id", &R::member_id), col("fund_id", &R::fund_id),
       col("label", &R::label), col("target_cents", &R::target_cents), col("start_date", &R::start_date),
       col("end_date", &R::end_date), col("created_at", &R::created_at), col("updated_at", &R::updated_at)});
  return d;
}

template <>
const TableDescriptor<ContributionRow>& descriptor<ContributionRow>() {
  using R = ContributionRow;
  static const auto d = described<R>(
      kContributions, "struct ContributionRow", "", false,
      {col("id", &R::id), col("member_id", &R::member_id), col("fund_id", &R::fund_id),
       col("pledge_id", &R::pledge_id), col("amount_cents", &R::amount_cents),
       col("gift_date", &R::gift_date), col("method", &R::method), col("memo", &R::memo),
       col("status", &R::status), col("voided_at", &R::voided_at), col("void_reason", &R::void_reason),
       col("created_at", &R::created_at), col("updated_at", &R::updated_at)});
  return d;
}

template <>
const TableDescriptor<AuditRow>& descriptor<AuditRow>() {
  using R = AuditRow;
  static const auto d = described<R>(
      kAudit, "struct AuditRow", "", false,
      {col("id", &R::id), col("contribution_id", &R::contribution_id), col("action", &R::action),
       col("actor", &R::actor), col("detail_json", &R::detail_json), col("created_at", &R::created_at)});
  return d;
}

// The span points into a static descriptor and stays valid after the call.
std::span<const std::string_view> table_keys(Table t) {
  switch (t) {
    case kHouseholds: return descriptor<HouseholdRow>().keys;
    case kMembers: return descriptor<MemberRow>().keys;
    case kFunds: return descriptor<FundRow>().keys;
    case kPledges: return descriptor<PledgeRow>().keys;
    case kContributions: return descriptor<ContributionRow>().keys;
    case kAudit: return descriptor<AuditRow>().keys;
    // Not a table: it leaves the switch and gives an empty span.
    case kTableCount: break;
  }
  return {};
}

}  // namespace backup
