// The ledger commands and the reports. Arguments are decoded by key into each
// command's argument struct; changing commands declare write access, so the
// bridge runs the write check, their argument rules and the database lock in
// that order before the handler.
#include "backup/safety_copies.h"
#include "commands/batch.h"
#include "commands/batch_drafts.h"
#include "commands/contributions.h"
#include "commands/fund_admin.h"
#include "commands/funds.h"
#include "commands/member_merge.h"
#include "commands/pledge_admin.h"
#include "commands/history.h"
#include "commands/member_page.h"
#include "commands/pledge_page.h"
#include "commands/members.h"
#include "commands/search.h"
#include "app/bridge.h"
#include "lib/dates.h"
#include "reports/exports.h"
#include "reports/reports.h"
#include "reports/statements.h"

namespace bridge {

namespace {

// For commands that have nothing to report. A Reply carries finished JSON text, so success is the
// four letters null and not an empty string, which would not be JSON.
Reply null_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

// For commands that answer with one piece of text, such as a new id. The quoting is what makes it
// JSON: abc goes out as "abc", with any special characters escaped.
Reply string_or(const std::expected<std::string, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json_quote(*r);
}

// For commands that answer with one record. The write_json call is resolved by the type of the
// record, through the namespace T belongs to, so a new result type needs a write_json declared
// beside it. Nothing is written before the error has been ruled out.
template <class T>
Reply object_or(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  JsonWriter w;
  write_json(w, *r);
  // The text is a member of a local, which a plain return would copy; the move hands over the
  // buffer, which matters for long replies.
  return std::move(w.out);
}

// Runs `list(each)`, writing each row it hands over straight into the reply.
template <class T, class List>
Reply stream_array(List list) {
  // Rows go into the text as they arrive, so no vector of them is built first. T has to be named
  // by the caller, because it cannot be deduced from the list function.
  JsonWriter w;
  w.begin_array();
  // The callback holds a reference to the local writer, so the list function may call it only
  // while it runs and must not keep it.
  auto r = list([&w](const T& row) { write_json(w, row); });
  // A failure can come after some rows were written. The unfinished text is dropped with the
  // writer, so the caller gets the error alone and never half an array.
  if (!r) return std::unexpected(r.error());
  w.end_array();
  return std::move(w.out);
}

// The counterpart of stream_array for functions that return all their rows at once. An empty
// vector gives [] and not null, so the page can loop over the reply without a special case.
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

// One export as CSV for a file the page saves: {"file_name", "rows", "csv"}.
// The name says the report and its period ("gifts 2024-01-01 to 2024-12-31.csv").
Reply csv_reply(db::Db& conn, const std::string& report, const std::optional<std::string>& from,
                const std::optional<std::string>& to) {
  // The report decides whether a period applies. Dates sent along with an undated report are
  // ignored, both in the query and in the file name.
  bool dated = reports::export_is_dated(report);
  // A date that is missing and a date that is an empty string count as the same omission. This
  // test also has to come before the lines below, which read both optionals without looking again.
  if (dated && (!from || !to || from->empty() || to->empty()))
    return std::unexpected(std::string("Choose the first and the last day of the period."));
  // For an undated report the conditionals pass empty strings and leave the optionals unread, as
  // they may hold nothing.
  auto t = reports::export_table(conn, report, dated ? *from : "", dated ? *to : "");
  if (!t) return std::unexpected(t.error());
  // The brackets keep the period part together, so an undated report called pledges would become
  // "pledges.csv", with no trailing space before the dot.
  std::string name = report + (dated ? " " + *from + " to " + *to : "") + ".csv";
  JsonWriter w;
  w.begin_object();
  w.field("file_name", name);
  w.field("rows", static_cast<int64_t>(t->rows.size()));
  w.field("csv", reports::render_csv(*t));
  w.end_object();
  return std::move(w.out);
}

// The command template needs an argument type even where there is nothing to decode; such commands
// pair this one with an empty key list.
struct NoArgs {};
// Shared by create_household and create_fund. The rule for fund names is attached to the
// create_fund entry, so it does not apply to households.
struct NameArgs {
  std::string name;
};
// Everything update_member takes in one flat set of keys. The handler splits it into the
// MemberFields that create_member also uses, plus the id and the active flag.
struct MemberUpdate {
  std::string id;
  std::string first_name;
  std::string last_name;
  // An optional that was not sent is passed on unset; the handler does not look up the member's
  // present value to fill it in.
  std::optional<std::string> household_id;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool active = false;
};
// Only amount, date, fund and memo can be corrected this way. The gift's member, method and pledge
// have no key here, so a request cannot change them.
struct CorrectionArgs {
  std::string id;
  int64_t amount_cents = 0;
  std::string gift_date;
  std::string fund_id;
  std::optional<std::string> memo;
};
struct VoidArgs {
  std::string id;
  std::string reason;
};
// The limit goes to the list function exactly as sent, including when it is absent, so any default
// or ceiling belongs there and not in the table.
struct LimitArgs {
  std::optional<int64_t> limit;
};
struct StatementArgs {
  std::string member_id;
  int32_t year = 0;
};
struct FundRename {
  std::string id;
  std::string name;
};
// The order of the ids is the content of the request, and it reaches set_fund_order unchanged.
struct FundOrder {
  std::vector<std::string> ids;
};
// Serves delete_fund, delete_pledge and discard_batch_draft. The id is a plain string, so its type
// does not tell which kind of record it names.
struct IdArgs {
  std::string id;
};
// Both ids are strings, so swapping them in a call would still compile while reversing which
// member is kept.
struct MergeArgs {
  std::string keep_id;
  std::string duplicate_id;
};
// Each entry of gifts is decoded with kGiftFields, so a row of a batch uses the same keys as a
// single record_contribution request.
struct BatchArgs {
  std::string batch_id;
  std::vector<commands::NewContribution> gifts;
};
struct DraftArgs {
  std::string id;
  std::string draft;  // the JSON text of the page's draft
};
struct SearchArgs {
  std::string query;
  std::optional<int64_t> limit;
};
struct HouseholdRename {
  std::string id;
  std::string name;
};
struct MemberIdArgs {
  std::string member_id;
};
struct GiftIdArgs {
  std::string contribution_id;
};
struct PeriodArgs {
  std::string from_date;
  std::string to_date;
};
// An unset fund_id is handed to the report as it is, rather than being replaced by an empty
// string.
struct PledgeReportArgs {
  std::optional<std::string> fund_id;
  bool open_only = false;
};
// The dates are optional because some reports have no period. Decoding cannot tell which, so
// csv_reply checks for them once it knows the report.
struct CsvArgs {
  std::string report;
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
};
struct YearArgs {
  int32_t year = 0;
};
struct MemberPeriodArgs {
  std::string member_id;
  std::string from_date;
  std::string to_date;
};
struct HouseholdPeriodArgs {
  std::string household_id;
  std::string from_date;
  std::string to_date;
};
struct YearEndArgs {
  int32_t year = 0;
  bool by_household = false;
};

using commands::MemberFields;
using commands::NewContribution;
using commands::NewPledge;
using commands::PledgeEdit;

// The keys of a gift, as record_contribution takes them (a row of a batch).
const std::vector<Field<NewContribution>> kGiftFields = {{"memberId", &NewContribution::member_id},
                                                         {"fundId", &NewContribution::fund_id},
                                                         {"amountCents", &NewContribution::amount_cents},
                                                         {"giftDate", &NewContribution::gift_date},
                                                         {"method", &NewContribution::method},
                                                         {"memo", &NewContribution::memo},
                                                         {"pledgeId", &NewContribution::pledge_id}};

// Each entry joins a command name, its access, the JSON keys with the fields they fill, a handler
// and, for some, a rule on the arguments. The table must stay below kGiftFields, which it reads
// while being built. Writes on households and members (create, rename, update, merge) stand
// without keeps_members and the other writes are wrapped in it, so a new write has to be placed in
// one of the two groups.
const Command kLedgerCommands[] = {
    command<NoArgs>("list_households", Access::Read, {},
                    [](Context& c, const NoArgs&) { return array_or(commands::list_households(c.db())); }),
    command<NameArgs>(
        "create_household", Access::Write, {{"name", &NameArgs::name}},
        [](Context& c, const NameArgs& a) { return object_or(commands::create_household(c.db(), a.name)); }),
    command<HouseholdRename>("rename_household", Access::Write,
                             {{"id", &HouseholdRename::id}, {"name", &HouseholdRename::name}},
                             [](Context& c, const HouseholdRename& a) {
                               // Replies with an object, unlike rename_fund, which answers null; a
                               // caller cannot treat the two renames alike.
                               return object_or(commands::rename_household(c.db(), a.id, a.name));
                             }),
    command<commands::MemberPageArgs>("list_members_page", Access::Read,
                                      {{"query", &commands::MemberPageArgs::query},
                                       {"sort", &commands::MemberPageArgs::sort},
                                       {"after", &commands::MemberPageArgs::after},
                                       {"limit", &commands::MemberPageArgs::limit}},
                                      [](Context& c, const commands::MemberPageArgs& a) {
                                        // The argument struct is the one list_members_page itself
                                        // takes, so it is passed whole. A field added to it stays
                                        // at its default until a key is listed above.
                                        return object_or(commands::list_members_page(c.db(), a));
                                      }),
    command<NoArgs>("list_members", Access::Read, {},
                    [](Context& c, const NoArgs&) {
                      // The inner lambda takes each as auto because the callback made by
                      // stream_array is a closure whose type has no name.
                      return stream_array<commands::MemberDto>(
                          [&c](auto each) { return commands::list_members(c.db(), each); });
                    }),
    command<MemberFields>(
        "create_member", Access::Write,
        {{"firstName", &MemberFields::first_name},
         {"lastName", &MemberFields::last_name},
         {"householdId", &MemberFields::household_id},
         {"email", &MemberFields::email},
         {"phone", &MemberFields::phone}},
        [](Context& c, const MemberFields& a) { return object_or(commands::create_member(c.db(), a)); }),
    command<MemberUpdate>("update_member", Access::Write,
                          {{"id", &MemberUpdate::id},
                           {"firstName", &MemberUpdate::first_name},
                           {"lastName", &MemberUpdate::last_name},
                           {"householdId", &MemberUpdate::household_id},
                           {"email", &MemberUpdate::email},
                           {"phone", &MemberUpdate::phone},
                           {"active", &MemberUpdate::active}},
                          [](Context& c, const MemberUpdate& a) {
                            // Designated initialisers must follow the order in which MemberFields
                            // declares its members, so reordering that struct breaks this line at
                            // compile time.
                            MemberFields fields{.first_name = a.first_name,
                                                .last_name = a.last_name,
                                                .household_id = a.household_id,
                                                .email = a.email,
                                                .phone = a.phone};
                            return null_or(commands::update_member(c.db(), a.id, fields, a.active));
                          }),
    command<NoArgs>("list_funds", Access::Read, {},
                    [](Context& c, const NoArgs&) { return array_or(commands::list_funds(c.db())); }),
    keeps_members(command<NewPledge>(
        "create_pledge", Access::Write,
        {{"memberId", &NewPledge::member_id},
         {"fundId", &NewPledge::fund_id},
         {"label", &NewPledge::label},
         {"targetCents", &NewPledge::target_cents},
         {"startDate", &NewPledge::start_date},
         {"endDate", &NewPledge::end_date}},
        [](Context& c, const NewPledge& a) { return string_or(commands::create_pledge(c.db(), a)); },
        commands::check_pledge)),
    // Shaping funds, pledges and members.
    keeps_members(command<NameArgs>(
        "create_fund", Access::Write, {{"name", &NameArgs::name}},
        [](Context& c, const NameArgs& a) { return object_or(commands::create_fund(c.db(), a.name)); },
        [](const NameArgs& a) { return commands::check_fund_name(a.name); })),
    keeps_members(command<FundRename>(
        "rename_fund", Access::Write, {{"id", &FundRename::id}, {"name", &FundRename::name}},
        [](Context& c, const FundRename& a) { return null_or(commands::rename_fund(c.db(), a.id, a.name)); },
        [](const FundRename& a) { return commands::check_fund_name(a.name); })),
    keeps_members(command<FundOrder>(
        "set_fund_order", Access::Write, {{"ids", &FundOrder::ids}},
        [](Context& c, const FundOrder& a) { return null_or(commands::set_fund_order(c.db(), a.ids)); })),
    keeps_members(command<IdArgs>(
        "delete_fund", Access::Write, {{"id", &IdArgs::id}},
        [](Context& c, const IdArgs& a) { return null_or(commands::delete_fund(c.db(), a.id)); })),
    keeps_members(command<PledgeEdit>(
        "update_pledge", Access::Write,
        {{"id", &PledgeEdit::id},
         {"fundId", &PledgeEdit::fund_id},
         {"label", &PledgeEdit::label},
         {"targetCents", &PledgeEdit::target_cents},
         {"startDate", &PledgeEdit::start_date},
         {"endDate", &PledgeEdit::end_date}},
        [](Context& c, const PledgeEdit& a) { return null_or(commands::update_pledge(c.db(), a)); },
        commands::check_pledge_edit)),
    keeps_members(command<IdArgs>(
        "delete_pledge", Access::Write, {{"id", &IdArgs::id}},
        [](Context& c, const IdArgs& a) { return null_or(commands::delete_pledge(c.db(), a.id)); })),
    command<MergeArgs>("preview_member_merge", Access::Read,
                       {{"keepId", &MergeArgs::keep_id}, {"duplicateId", &MergeArgs::duplicate_id}},
                       [](Context& c, const MergeArgs& a) {
                         // Declared as a read, so the effect of a merge can be looked at in a
                         // locked session; carrying it out needs write access.
                         return object_or(commands::preview_member_merge(c.db(), a.keep_id, a.duplicate_id));
                       }),
    command<MergeArgs>(
        "merge_members", Access::Write,
        {{"keepId", &MergeArgs::keep_id}, {"duplicateId", &MergeArgs::duplicate_id}},
        [](Context& c, const MergeArgs& a) -> Reply {
          // A merge cannot be undone otherwise: the ledger is copied first.
          backup::SafetyCopyGuard guard(*c.db(), c.state.db_path, c.state.clock);
          // If the copy cannot be made, the handler stops here with that error and the merge is
          // not started.
          if (auto made = guard.make(backup::kOpMergeMembers); !made) return std::unexpected(made.error());
          auto r = commands::merge_members(c.db(), c.actor, a.keep_id, a.duplicate_id);
          // A failed merge leaves with the guard unsettled, and the guard goes out of scope in
          // that state.
          if (!r) return std::unexpected(r.error());
          // Reached only once the merge has succeeded. Moving it above the error check would
          // settle the guard for a merge that failed.
          guard.settle();
          // The lambda names Reply as its return type because it returns both an unexpected error
          // and a plain string, from which no single type could be deduced.
          return std::string("null");
        },
        [](const MergeArgs& a) { return commands::check_member_merge(a.keep_id, a.duplicate_id); }),
    keeps_members(command<BatchArgs>(
        "post_contribution_batch", Access::Write,
        {{"batchId", &BatchArgs::batch_id}, {"gifts", &BatchArgs::gifts, kGiftFields}},
        [](Context& c, const BatchArgs& a) {
          // The gifts go over in one call, not one by one through record_contribution, so the
          // batch has a single result and a single reply.
          return object_or(commands::post_contribution_batch(c.db(), c.actor, a.batch_id, a.gifts));
        },
        [](const BatchArgs& a) { return commands::check_batch(a.batch_id, a.gifts); })),
    // Batches in progress, kept in the ledger file until posted and discarded.
    keeps_members(command<DraftArgs>(
        "save_batch_draft", Access::Write, {{"id", &DraftArgs::id}, {"draft", &DraftArgs::draft}},
        [](Context& c, const DraftArgs& a) {
          // The draft is a JSON string that itself holds JSON text. It is passed on as text, and
          // the table does not decode what is inside it.
          return null_or(commands::save_batch_draft(c.db(), a.id, a.draft));
        },
        [](const DraftArgs& a) { return commands::check_batch_draft(a.id, a.draft); })),
    command<NoArgs>("list_batch_drafts", Access::Read, {},
                    [](Context& c, const NoArgs&) { return array_or(commands::list_batch_drafts(c.db())); }),
    keeps_members(command<IdArgs>(
        "discard_batch_draft", Access::Write, {{"id", &IdArgs::id}},
        [](Context& c, const IdArgs& a) { return null_or(commands::discard_batch_draft(c.db(), a.id)); })),
    keeps_members(command<NewContribution>(
        "record_contribution", Access::Write,
        {{"memberId", &NewContribution::member_id},
         {"fundId", &NewContribution::fund_id},
         {"amountCents", &NewContribution::amount_cents},
         {"giftDate", &NewContribution::gift_date},
         {"method", &NewContribution::method},
         {"memo", &NewContribution::memo},
         {"pledgeId", &NewContribution::pledge_id}},
        [](Context& c, const NewContribution& a) {
          // The reply is the new gift's id, which callers then use to correct it, void it or read
          // its trail.
          return string_or(commands::record_contribution(c.db(), c.actor, a));
        },
        [](const NewContribution& a) { return commands::check_amount(a.amount_cents); })),
    keeps_members(command<CorrectionArgs>(
        "correct_contribution", Access::Write,
        {{"id", &CorrectionArgs::id},
         {"amountCents", &CorrectionArgs::amount_cents},
         {"giftDate", &CorrectionArgs::gift_date},
         {"fundId", &CorrectionArgs::fund_id},
         {"memo", &CorrectionArgs::memo}},
        [](Context& c, const CorrectionArgs& a) {
          // The id stays outside Correction, which holds only the new values. A memo that was not
          // sent remains unset here and is not turned into an empty one.
          commands::Correction fix{
              .amount_cents = a.amount_cents, .gift_date = a.gift_date, .fund_id = a.fund_id, .memo = a.memo};
          return null_or(commands::correct_contribution(c.db(), c.actor, a.id, fix));
        },
        [](const CorrectionArgs& a) { return commands::check_amount(a.amount_cents); })),
    keeps_members(command<VoidArgs>(
        "void_contribution", Access::Write, {{"id", &VoidArgs::id}, {"reason", &VoidArgs::reason}},
        [](Context& c, const VoidArgs& a) {
          // The actor comes from the context and not from the arguments, so a request cannot
          // choose the name under which the void is recorded.
          return null_or(commands::void_contribution(c.db(), c.actor, a.id, a.reason));
        },
        [](const VoidArgs& a) { return commands::check_void_reason(a.reason); })),
    command<LimitArgs>("list_contributions", Access::Read, {{"limit", &LimitArgs::limit}},
                       [](Context& c, const LimitArgs& a) {
                         // Capturing by reference is sound here because stream_array runs the
                         // lambda before it returns, while the arguments still exist.
                         return stream_array<commands::ContributionDto>(
                             [&](auto each) { return commands::list_contributions(c.db(), a.limit, each); });
                       }),
    command<LimitArgs>("list_contribution_audit", Access::Read, {{"limit", &LimitArgs::limit}},
                       [](Context& c, const LimitArgs& a) {
                         return stream_array<commands::ContributionAuditDto>([&](auto each) {
                           return commands::list_contribution_audit(c.db(), a.limit, each);
                         });
                       }),
    // Finding members and gifts at any size of ledger: a search, a paged and
    // filtered history, one gift's audit trail, the pledges a member's gift may pay.
    command<SearchArgs>(
        "search_members", Access::Read, {{"query", &SearchArgs::query}, {"limit", &SearchArgs::limit}},
        [](Context& c, const SearchArgs& a) {
          return stream_array<commands::MemberMatch>([&](auto each) {
            // Besides the database this search uses member_search, which belongs to the
            // application state and so outlives the single command.
            return commands::search_members(c.db(), c.state.member_search, a.query, a.limit, each);
          });
        }),
    command<commands::GiftFilter>("list_contributions_page", Access::Read,
                                  {{"memberId", &commands::GiftFilter::member_id},
                                   {"fundId", &commands::GiftFilter::fund_id},
                                   {"fromDate", &commands::GiftFilter::from_date},
                                   {"toDate", &commands::GiftFilter::to_date},
                                   {"status", &commands::GiftFilter::status},
                                   {"before", &commands::GiftFilter::before},
                                   {"limit", &commands::GiftFilter::limit}},
                                  [](Context& c, const commands::GiftFilter& a) {
                                    // To go on from one page, the caller sends the "next" text of
                                    // the last reply as "before"; text that is not a valid
                                    // position is refused with an error.
                                    return object_or(commands::list_contributions_page(c.db(), a));
                                  }),
    command<GiftIdArgs>("list_gift_audit", Access::Read, {{"contributionId", &GiftIdArgs::contribution_id}},
                        [](Context& c, const GiftIdArgs& a) {
                          // There is no limit key: the trail of a single gift is collected and
                          // returned as a whole.
                          return array_or(commands::list_gift_audit(c.db(), a.contribution_id));
                        }),
    command<MemberIdArgs>("list_member_pledges", Access::Read, {{"memberId", &MemberIdArgs::member_id}},
                          [](Context& c, const MemberIdArgs& a) {
                            return stream_array<commands::MemberPledge>([&](auto each) {
                              // Today is taken from the clock in the application state and as a
                              // UTC day. At 20:00 on 31 March in a zone five hours behind UTC, the
                              // date passed is already 1 April.
                              return commands::list_member_pledges(c.db(), a.member_id,
                                                                   utc_date(c.state.clock()), each);
                            });
                          }),
    // The reports hold the database lock for their whole run.
    command<StatementArgs>("member_statement", Access::Read,
                           {{"memberId", &StatementArgs::member_id}, {"year", &StatementArgs::year}},
                           [](Context& c, const StatementArgs& a) {
                             // Report functions take the connection itself, hence the star, while
                             // the command functions are given what c.db() returns.
                             return object_or(reports::member_statement(*c.db(), a.member_id, a.year));
                           }),
    command<PeriodArgs>("financial_summary", Access::Read,
                        {{"fromDate", &PeriodArgs::from_date}, {"toDate", &PeriodArgs::to_date}},
                        [](Context& c, const PeriodArgs& a) {
                          // Both dates are plain strings, so the compiler would not notice if they
                          // were passed in the wrong order.
                          return object_or(reports::financial_summary(*c.db(), a.from_date, a.to_date));
                        }),
    command<NoArgs>("pledge_balances", Access::Read, {},
                    [](Context& c, const NoArgs&) {
                      return stream_array<reports::PledgeBalance>(
                          [&c](auto each) { return reports::pledge_balances(*c.db(), each); });
                    }),
    // Statements over any period, donor totals, the year-end run and its settings.
    command<PledgeReportArgs>(
        "pledge_report", Access::Read,
        {{"fundId", &PledgeReportArgs::fund_id}, {"openOnly", &PledgeReportArgs::open_only}},
        [](Context& c, const PledgeReportArgs& a) {
          return stream_array<reports::PledgeReportRow>([&](auto each) {
            // The braces fill the filter by position: fund, open only, then today's UTC date. They
            // have to follow the order of its members, as no names guard them here.
            return reports::pledge_report(*c.db(), {a.fund_id, a.open_only, utc_date(c.state.clock())}, each);
          });
        }),
    command<CsvArgs>(
        "report_csv", Access::Read,
        {{"report", &CsvArgs::report}, {"fromDate", &CsvArgs::from_date}, {"toDate", &CsvArgs::to_date}},
        [](Context& c, const CsvArgs& a) { return csv_reply(*c.db(), a.report, a.from_date, a.to_date); }),
    command<YearArgs>(
        "donor_totals", Access::Read, {{"year", &YearArgs::year}},
        [](Context& c, const YearArgs& a) { return array_or(reports::donor_totals(*c.db(), a.year)); }),
    command<MemberPeriodArgs>("member_statement_range", Access::Read,
                              {{"memberId", &MemberPeriodArgs::member_id},
                               {"fromDate", &MemberPeriodArgs::from_date},
                               {"toDate", &MemberPeriodArgs::to_date}},
                              [](Context& c, const MemberPeriodArgs& a) {
                                // The free-period form of member_statement: it takes two dates
                                // where that one takes a year.
                                return object_or(reports::member_statement_range(*c.db(), a.member_id,
                                                                                 a.from_date, a.to_date));
                              }),
    command<HouseholdPeriodArgs>("household_statement", Access::Read,
                                 {{"householdId", &HouseholdPeriodArgs::household_id},
                                  {"fromDate", &HouseholdPeriodArgs::from_date},
                                  {"toDate", &HouseholdPeriodArgs::to_date}},
                                 [](Context& c, const HouseholdPeriodArgs& a) {
                                   return object_or(reports::household_statement(*c.db(), a.household_id,
                                                                                 a.from_date, a.to_date));
                                 }),
    command<YearEndArgs>("year_end_statements", Access::Read,
                         {{"year", &YearEndArgs::year}, {"byHousehold", &YearEndArgs::by_household}},
                         [](Context& c, const YearEndArgs& a) {
                           // The statements of the whole run come back as one object, which is
                           // complete in memory before any of it is written as JSON.
                           return object_or(reports::year_end_statements(*c.db(), a.year, a.by_household));
                         }),
    command<NoArgs>(
        "get_statement_settings", Access::Read, {},
        [](Context& c, const NoArgs&) { return object_or(reports::get_statement_settings(*c.db())); }),
    keeps_members(
        command<reports::StatementSettings>("set_statement_settings", Access::Write,
                                            {{"address", &reports::StatementSettings::address},
                                             {"acknowledgment", &reports::StatementSettings::acknowledgment},
                                             {"closing", &reports::StatementSettings::closing}},
                                            [](Context& c, const reports::StatementSettings& a) {
                                              // The decoded struct is the settings type itself, so
                                              // all three texts are handed over together and not
                                              // one at a time.
                                              return null_or(reports::set_statement_settings(*c.db(), a));
                                            })),
    // Pledges a page at a time, filtered by owner or label, fund, open day and balance.
    command<commands::PledgePageArgs>("list_pledges_page", Access::Read,
                                      {{"query", &commands::PledgePageArgs::query},
                                       {"fundId", &commands::PledgePageArgs::fund_id},
                                       {"openOn", &commands::PledgePageArgs::open_on},
                                       {"unpaidOnly", &commands::PledgePageArgs::unpaid_only},
                                       {"after", &commands::PledgePageArgs::after},
                                       {"limit", &commands::PledgePageArgs::limit}},
                                      [](Context& c, const commands::PledgePageArgs& a) {
                                        // Like the other paged lists it replies with an object
                                        // rather than a bare array.
                                        return object_or(commands::list_pledges_page(c.db(), a));
                                      }),
};

}  // namespace

// The span points at the table and copies nothing, so it stays valid while the program runs. The
// table holds vectors and is built at start-up, so this must not be called from the static
// initialiser of another source file, which may run earlier.
std::span<const Command> ledger_commands() { return kLedgerCommands; }

}  // namespace bridge
