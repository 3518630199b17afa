/*
 * Builds each report as a Table and renders a Table as CSV or as aligned text. export_table picks
 * a builder by name; two builders run SQL through query_table, the other three copy the results of
 * report functions into cells. Whether a cell has cents set decides its form in both renderers:
 * CSV writes it through the amount path, and the text table right-aligns its column. A builder
 * that fails returns the error text and no partial table.
 */
#include "reports/exports.h"

#include <algorithm>

#include "commands/columns.h"
#include "reports/csv.h"
#include "reports/reports.h"
#include "reports/statements.h"
#include "db/schema.h"

namespace reports {

namespace {

using commands::fail;

Cell text(std::string s) { return Cell{std::move(s), std::nullopt}; }
Cell money(int64_t cents) { return Cell{"", cents}; }

// Runs a query whose columns are all text except those listed in `amounts`.
std::expected<Table, std::string> query_table(db::Db& conn, const char* sql, std::vector<std::string> params,
                                              std::vector<std::string> headers, std::vector<int> amounts) {
  Table t;
  t.headers = std::move(headers);
  auto st = db::prepare(conn, sql);
  if (!st) return fail(st.error());
  // SQL parameters count from 1, so params[0] fills ?1.
  for (size_t i = 0; i < params.size(); ++i) st->bind(int(i) + 1, params[i]);
  // The headers decide how many columns are read, so they must match the SELECT list in number and
  // order. `amounts` holds zero-based positions in that list: {4} marks the fifth column.
  int n = int(t.headers.size());
  auto r = commands::each_row(*st, [&] {
    std::vector<Cell> row;
    for (int c = 0; c < n; ++c) {
      bool is_amount = false;
      for (int a : amounts) is_amount |= a == c;
      row.push_back(is_amount ? money(st->int64(c)) : text(st->text(c)));
    }
    t.rows.push_back(std::move(row));
  });
  if (!r) return fail(r.error());
  return t;
}

size_t width(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "Zoë" is four bytes long
  // but has width 3.
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

std::string shown(const Cell& c) { return c.cents ? csv::amount(*c.cents) : c.text; }

// Control characters would break the lines of the text table.
std::string one_line(std::string s) {
  for (char& ch : s)
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  return s;
}

}  // namespace

// The LEFT JOINs keep gifts without a household or a pledge, and COALESCE turns their missing
// values into empty text. Dates compare as text, which agrees with calendar order for YYYY-MM-DD.
// The id as last sort key keeps the order repeatable.
const char* const kGiftsExportSql =
    "SELECT c.gift_date, m.first_name || ' ' || m.last_name, COALESCE(h.name, ''), f.name, c.amount_cents, "
    "c.method, COALESCE(c.memo, ''), c.status, COALESCE(p.label, '') "
    "FROM contributions c JOIN members m ON m.id = c.member_id JOIN funds f ON f.id = c.fund_id "
    "LEFT JOIN households h ON h.id = m.household_id LEFT JOIN pledges p ON p.id = c.pledge_id "
    "WHERE c.gift_date >= ?1 AND c.gift_date <= ?2 ORDER BY c.gift_date, c.created_at, c.id";

// The macro is pasted in as a string literal and supplies the column at index 5, which
// members_table reads as cents.
const char* const kMembersExportSql =
    "SELECT m.first_name || ' ' || m.last_name, COALESCE(h.name, ''), COALESCE(m.email, ''), "
    "COALESCE(m.phone, ''), CASE WHEN m.active THEN 'yes' ELSE 'no' END, " SF_MEMBER_GIVING_SQL
    " FROM members m LEFT JOIN households h ON h.id = m.household_id "
    "ORDER BY m.last_name, m.first_name, m.id";

// Must agree with export_table: these are the names whose builders receive the dates.
bool export_is_dated(std::string_view kind) {
  return kind == "gifts" || kind == "summary" || kind == "donor-totals";
}

std::expected<Table, std::string> export_table(db::Db& conn, std::string_view kind,
                                               const std::string& from_date, const std::string& to_date) {
  if (kind == "gifts") return gifts_table(conn, from_date, to_date);
  if (kind == "summary") return summary_table(conn, from_date, to_date);
  if (kind == "donor-totals") return donor_totals_table(conn, from_date, to_date);
  if (kind == "pledges") return pledges_table(conn);
  if (kind == "members") return members_table(conn);
  return fail("Unknown report: " + std::string(kind) + ".");
}

std::expected<Table, std::string> gifts_table(db::Db& conn, const std::string& from_date,
                                              const std::string& to_date) {
  return query_table(conn, kGiftsExportSql, {from_date, to_date},
                     {"Date", "Member", "Household", "Fund", "Amount", "Method", "Memo", "Status", "Pledge"},
                     {4});
}

std::expected<Table, std::string> summary_table(db::Db& conn, const std::string& from_date,
                                                const std::string& to_date) {
  auto s = financial_summary(conn, from_date, to_date);
  if (!s) return fail(s.error());
  Table t;
  t.headers = {"Fund", "Total"};
  for (const FundTotal& f : s->fund_totals) t.rows.push_back({text(f.fund_name), money(f.total_cents)});
  // The total comes from the summary and is not added up here; the row is written even when there
  // are no funds.
  t.rows.push_back({text("All funds"), money(s->grand_total_cents)});
  return t;
}

std::expected<Table, std::string> pledges_table(db::Db& conn) {
  Table t;
  t.headers = {"Member", "Pledge", "Fund", "Start", "End", "Target", "Paid", "Outstanding"};
  auto r = pledge_report(conn, {}, [&t](const PledgeReportRow& row) {
    // An open-ended pledge has no end date and gets an empty cell.
    const PledgeBalance& p = row.balance;
    t.rows.push_back({text(p.member_name), text(p.label), text(row.fund_name), text(p.start_date),
                      text(p.end_date.value_or("")), money(p.target_cents), money(p.paid_cents),
                      money(p.outstanding_cents)});
  });
  if (!r) return fail(r.error());
  return t;
}

std::expected<Table, std::string> members_table(db::Db& conn) {
  return query_table(conn, kMembersExportSql, {},
                     {"Member", "Household", "Email", "Phone", "Active", "Lifetime giving"}, {5});
}

std::expected<Table, std::string> donor_totals_table(db::Db& conn, const std::string& from_date,
                                                     const std::string& to_date) {
  auto d = donor_totals_range(conn, from_date, to_date);
  if (!d) return fail(d.error());
  Table t;
  t.headers = {"Member ID", "Member", "Household", "Gifts", "Total"};
  // The gift count goes in as text: as cents, 2 gifts would print as "0.02".
  for (const DonorTotal& x : *d)
    t.rows.push_back({text(x.member_id), text(x.member_name), text(x.household_name),
                      text(std::to_string(x.gift_count)), money(x.total_cents)});
  return t;
}

std::string render_csv(const Table& t) {
  csv::Writer w;
  w.row(t.headers);
  for (const auto& row : t.rows) {
    for (const Cell& c : row) {
      // Tests whether an amount is present, not its value, so zero cents still prints as "0.00".
      if (c.cents)
        w.money(*c.cents);
      else
        w.text(c.text);
    }
    w.end_row();
  }
  // w.out is a member of a local, so a plain return would copy the whole document.
  return std::move(w.out);
}

std::string render_text(const Table& t) {
  // The header count fixes the number of columns: extra cells in a row are ignored and missing
  // ones print empty.
  size_t n = t.headers.size();
  std::vector<size_t> widths(n, 0);
  std::vector<bool> right(n, false);
  for (size_t i = 0; i < n; ++i) widths[i] = width(t.headers[i]);
  for (const auto& row : t.rows)
    for (size_t i = 0; i < n && i < row.size(); ++i) {
      // Measures the same one_line(shown()) text that is printed below. If the two differed, a
      // printed cell could be wider than its column.
      widths[i] = std::max(widths[i], width(one_line(shown(row[i]))));
      // One amount is enough to right-align the whole column, header included.
      if (row[i].cents) right[i] = true;
    }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      // The subtraction is unsigned and would wrap to a huge count for a cell wider than
      // widths[i]; the measuring pass above rules that out.
      std::string pad(widths[i] - width(cells[i]), ' ');
      if (i) out += "  ";
      out += right[i] ? pad + cells[i] : cells[i] + (i + 1 < n ? pad : "");
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::string out = line(t.headers);
  std::vector<std::string> rule;
  for (size_t w : widths) rule.push_back(std::string(w, '-'));
  out += line(rule);
  for (const auto& row : t.rows) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < n; ++i) cells.push_back(i < row.size() ? one_line(shown(row[i])) : "");
    out += line(cells);
  }
  return out;
}

}  // namespace reports
