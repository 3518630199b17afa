/*
 * Builds the ledger's command table, whose entries give a name, an ordered list of argument kinds
 * and a function that runs the command. Arguments reach that function by position in the declared
 * order, and its result passes through one of the small reply helpers, which turns a success into
 * JSON text and hands an error text on unchanged. Most entries pass the application state down to
 * the command layer, while the report entries take the database lock here and pass the connection
 * itself.
 */
#include "commands/contributions.h"
#include "commands/funds.h"
#include "commands/members.h"
#include "lib/bridge.h"
#include "reports/reports.h"

namespace bridge {

namespace {

// Success carries no value here, so the reply is the JSON literal null, which keeps it parseable.
Reply null_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

Reply string_or(const std::expected<std::string, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  // Quoting makes a bare id valid JSON: abc becomes "abc", with the quotes as part of the reply.
  return json_quote(*r);
}

template <class T>
Reply object_or(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  JsonWriter w;
  // The overload is found through the namespace of T when the template is instantiated, so a new
  // result type needs its write_json beside it.
  write_json(w, *r);
  // The move is spelled out because out is a member of a local object, which a plain return would
  // copy.
  return std::move(w.out);
}

// Runs `list(each)`, writing each row it hands over straight into the reply.
template <class T, class List>
Reply stream_array(List list) {
  JsonWriter w;
  w.begin_array();
  // Rows are written as they arrive, without collecting them in a vector first. A list without
  // rows still gives an empty array.
  auto r = list([&w](const T& row) { write_json(w, row); });
  // A failure can come after some rows were written; returning here drops the half-built array
  // with the writer, so the caller gets only the error.
  if (!r) return std::unexpected(r.error());
  w.end_array();
  return std::move(w.out);
}

template <class T>
Reply array_or(const std::expected<std::vector<T>, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  JsonWriter w;
  w.begin_array();
  for (const T& item : *r) write_json(w, item);
  w.end_array();
  return std::move(w.out);
}

using commands::write_json;
using reports::write_json;

// Reads five consecutive arguments starting at `first`. create_member passes 0; update_member
// passes 1 because its id comes first, so the fields are 1 to 5 and the active flag is 6.
commands::MemberFields member_fields(const Args& a, size_t first) {
  return {a[first].text, a[first + 1].text, a[first + 2].opt_text(), a[first + 3].opt_text(),
          a[first + 4].opt_text()};
}

// The indexes in each function follow the argument list declared above it. Inserting or moving an
// argument means renumbering the function too; two swapped Text arguments would still compile.
const Command kLedgerCommands[] = {
    {"list_households", {},
     [](AppState& s, const Args&) { return array_or(commands::list_households(s)); }},
    {"create_household", {{"name", ArgKind::Text}},
     [](AppState& s, const Args& a) { return object_or(commands::create_household(s, a[0].text)); }},
    {"list_members", {},
     [](AppState& s, const Args&) {
       return stream_array<commands::MemberDto>([&s](auto each) { return commands::list_members(s, each); });
     }},
    {"create_member",
     {{"firstName", ArgKind::Text},
      {"lastName", ArgKind::Text},
      {"householdId", ArgKind::OptText},
      {"email", ArgKind::OptText},
      {"phone", ArgKind::OptText}},
     [](AppState& s, const Args& a) { return object_or(commands::create_member(s, member_fields(a, 0))); }},
    {"update_member",
     {{"id", ArgKind::Text},
      {"firstName", ArgKind::Text},
      {"lastName", ArgKind::Text},
      {"householdId", ArgKind::OptText},
      {"email", ArgKind::OptText},
      {"phone", ArgKind::OptText},
      {"active", ArgKind::Bool}},
     [](AppState& s, const Args& a) {
       return null_or(commands::update_member(s, a[0].text, member_fields(a, 1), a[6].boolean));
     }},
    {"list_funds", {},
     [](AppState& s, const Args&) { return array_or(commands::list_funds(s)); }},
    {"create_pledge",
     {{"memberId", ArgKind::Text},
      {"fundId", ArgKind::Text},
      {"label", ArgKind::Text},
      {"targetCents", ArgKind::Int64},
      {"startDate", ArgKind::Text},
      {"endDate", ArgKind::OptText}},
     [](AppState& s, const Args& a) {
       // The braces fill the command's input by position, so this order must also match the order
       // of that struct's fields.
       return string_or(commands::create_pledge(
           s, {a[0].text, a[1].text, a[2].text, a[3].integer, a[4].text, a[5].opt_text()}));
     }},
    {"record_contribution",
     {{"memberId", ArgKind::Text},
      {"fundId", ArgKind::Text},
      {"amountCents", ArgKind::Int64},
      {"giftDate", ArgKind::Text},
      {"method", ArgKind::Text},
      {"memo", ArgKind::OptText},
      {"pledgeId", ArgKind::OptText}},
     [](AppState& s, const Args& a) {
       return string_or(commands::record_contribution(
           s, {a[0].text, a[1].text, a[2].integer, a[3].text, a[4].text, a[5].opt_text(), a[6].opt_text()}));
     }},
    {"correct_contribution",
     {{"id", ArgKind::Text},
      {"amountCents", ArgKind::Int64},
      {"giftDate", ArgKind::Text},
      {"fundId", ArgKind::Text},
      {"memo", ArgKind::OptText}},
     [](AppState& s, const Args& a) {
       return null_or(
           commands::correct_contribution(s, a[0].text, {a[1].integer, a[2].text, a[3].text, a[4].opt_text()}));
     }},
    {"void_contribution", {{"id", ArgKind::Text}, {"reason", ArgKind::Text}},
     [](AppState& s, const Args& a) { return null_or(commands::void_contribution(s, a[0].text, a[1].text)); }},
    {"list_contributions", {{"limit", ArgKind::OptInt64}},
     [](AppState& s, const Args& a) {
       // The optional limit is passed on as it came, so nothing here chooses a default for a
       // missing one.
       return stream_array<commands::ContributionDto>(
           [&](auto each) { return commands::list_contributions(s, a[0].opt_integer(), each); });
     }},
    {"list_contribution_audit", {{"limit", ArgKind::OptInt64}},
     [](AppState& s, const Args& a) {
       return stream_array<commands::ContributionAuditDto>(
           [&](auto each) { return commands::list_contribution_audit(s, a[0].opt_integer(), each); });
     }},
    // The reports hold the database lock for their whole run.
    {"member_statement", {{"memberId", ArgKind::Text}, {"year", ArgKind::Int32}},
     [](AppState& s, const Args& a) -> Reply {
       auto conn = take_db(s);
       // The two returns have different types, which is why the report functions spell out Reply
       // as their return type.
       if (!conn) return std::unexpected(conn.error());
       // The year shares the integer field that also carries 64-bit amounts, hence the cast. The
       // JSON is finished before conn goes out of scope.
       return object_or(reports::member_statement(**conn, a[0].text, static_cast<int32_t>(a[1].integer)));
     }},
    {"financial_summary", {{"fromDate", ArgKind::Text}, {"toDate", ArgKind::Text}},
     [](AppState& s, const Args& a) -> Reply {
       auto conn = take_db(s);
       if (!conn) return std::unexpected(conn.error());
       return object_or(reports::financial_summary(**conn, a[0].text, a[1].text));
     }},
    {"pledge_balances", {},
     [](AppState& s, const Args&) -> Reply {
       auto conn = take_db(s);
       if (!conn) return std::unexpected(conn.error());
       // Rows are turned into JSON while the query is still running, so conn must outlive this
       // call.
       return stream_array<reports::PledgeBalance>(
           [&](auto each) { return reports::pledge_balances(**conn, each); });
     }},
};

}  // namespace

// The span points at a table with static storage, so callers may keep it without owning anything.
std::span<const Command> ledger_commands() { return kLedgerCommands; }

}  // namespace bridge
