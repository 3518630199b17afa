// Shaping the ledger through the built `shepherdfolio rpc` binary: a new fund
// named by a gift, a pledge closed and a pledge deleted, and two members
// merged, each run starting locked as the program does.
#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// Sets up the church, then runs each batch of calls after an unlock and
// returns each reply as "result:<json>" or "error:<json string>".
struct Rpc {
  // Declared before `db`, whose initialiser reads it. The directory lives as long as the Rpc, so
  // successive runs work on the same ledger file.
  testutil::TempDir dir;
  std::string db = (dir.path / "church.sqlite").string();

  // Each call starts a new process with a locked session, so an unlock with id 0 goes in front.
  // Its reply is dropped at the end, which makes the reply at index i the answer to calls[i].
  std::vector<std::string> run(const std::vector<std::pair<std::string, std::string>>& calls) {
    std::string input = R"({"id":0,"cmd":"unlock_session","args":{"adminPin":"246810"}})"
                        "\n";
    // Only the command name is quoted here. The arguments are spliced in as they are, so each must
    // already be a complete JSON object.
    for (size_t i = 0; i < calls.size(); ++i)
      input += "{\"id\":" + std::to_string(i + 1) + ",\"cmd\":" + q(calls[i].first) +
               ",\"args\":" + calls[i].second + "}\n";
    auto r = testutil::run_rpc({"--db", db}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& line : r.lines) {
      auto doc = json::parse(line);
      if (!doc) {
        ADD_FAILURE() << line;
        continue;
      }
      auto members = json::members(json::root(*doc));
      // A reply is the id followed by either "result" or "error"; the second member's key becomes
      // the prefix that the tests compare.
      if (members.size() != 2) {
        ADD_FAILURE() << line;
        continue;
      }
      out.push_back(members[1].key.string() + ":" + std::string(members[1].value.raw()));
    }
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_EQ(out.size(), calls.size() + 1);
    if (!out.empty()) out.erase(out.begin());
    return out;
  }
  std::string one(const std::string& cmd, const std::string& args) {
    auto r = run({{cmd, args}});
    return r.empty() ? "" : r[0];
  }
};

std::string result(const std::string& reply) {
  EXPECT_TRUE(reply.starts_with("result:")) << reply;
  // Seven is the length of "result:", leaving the bare JSON.
  return reply.substr(7);
}

}  // namespace

TEST(ShapingRpc, FundPledgeAndMerge) {
  Rpc rpc;
  {
    // Set-up runs on its own and not through run(), whose leading unlock would be refused while no
    // church exists. The PIN must match the one in run().
    auto r = testutil::run_rpc(
        {"--db", rpc.db},
        R"({"id":1,"cmd":"setup_church","args":{"name":"Grace Chapel","adminPin":"246810"}})"
        "\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string camp = unquote(field(result(rpc.one("create_fund", R"({"name":" Youth Camp "})")), "id"));
  std::string ann =
      unquote(field(result(rpc.one("create_member", R"({"firstName":"Ann","lastName":"Lee"})")), "id"));
  // The same name with a phone number: the duplicate to be merged into the first member later.
  std::string dup = unquote(field(
      result(rpc.one("create_member", R"({"firstName":"Ann","lastName":"Lee","phone":"555-0101"})")), "id"));

  // The order matters: the gift to the camp fund comes before the attempt to delete that fund, and
  // is the reason it is refused.
  auto r = rpc.run({
      {"create_fund", R"({"name":"youth camp"})"},
      {"set_fund_order", "{\"ids\":[" + q(camp) + R"(,"fund_tithe","fund_offering","fund_missions"]})"},
      {"list_funds", "{}"},
      {"record_contribution", "{\"memberId\":" + q(ann) + ",\"fundId\":" + q(camp) +
                                  R"(,"amountCents":1500,"giftDate":"2025-06-01","method":"CASH"})"},
      {"record_contribution",
       "{\"memberId\":" + q(dup) +
           R"(,"fundId":"fund_tithe","amountCents":2500,"giftDate":"2025-06-08","method":"CASH"})"},
      {"delete_fund", "{\"id\":" + q(camp) + "}"},
      {"create_pledge",
       "{\"memberId\":" + q(dup) +
           R"(,"fundId":"fund_tithe","label":"2025","targetCents":10000,"startDate":"2025-01-01"})"},
  });
  ASSERT_EQ(r.size(), 7u);
  // "youth camp" clashes with " Youth Camp " because the stored name was trimmed and case is
  // ignored; the message quotes the stored spelling.
  EXPECT_EQ(r[0], "error:\"A fund named \\\"Youth Camp\\\" already exists.\"");
  EXPECT_EQ(r[1], "result:null");
  EXPECT_EQ(r[2],
            "result:[{\"id\":" + q(camp) +
                R"(,"name":"Youth Camp"},{"id":"fund_tithe","name":"Tithes"},)"
                R"({"id":"fund_offering","name":"Offerings"},{"id":"fund_missions","name":"Missions"}])");
  // The count is one gift and no pledge, as the pledge and the other gift name fund_tithe.
  EXPECT_EQ(r[5],
            "error:\"The fund \\\"Youth Camp\\\" is named by 1 gift and 0 pledges; it cannot be deleted.\"");
  std::string pledge = unquote(result(r[6]));

  // A new process again, so the ids from the first batch are found only if they were saved. The
  // preview has to come before the merge, while the duplicate still exists.
  auto m = rpc.run({
      {"update_pledge",
       "{\"id\":" + q(pledge) +
           R"(,"fundId":"fund_tithe","label":"2025","targetCents":10000,"startDate":"2025-01-01",)"
           R"("endDate":"2024-01-01"})"},
      {"update_pledge",
       "{\"id\":" + q(pledge) +
           R"(,"fundId":"fund_tithe","label":"2025","targetCents":10000,"startDate":"2025-01-01",)"
           R"("endDate":"2025-06-30"})"},
      {"merge_members", "{\"keepId\":" + q(ann) + ",\"duplicateId\":" + q(ann) + "}"},
      {"preview_member_merge", "{\"keepId\":" + q(ann) + ",\"duplicateId\":" + q(dup) + "}"},
      {"merge_members", "{\"keepId\":" + q(ann) + ",\"duplicateId\":" + q(dup) + "}"},
      {"list_members", "{}"},
      {"member_statement", "{\"memberId\":" + q(ann) + ",\"year\":2025}"},
      {"list_contribution_audit", "{}"},
      {"delete_pledge", "{\"id\":" + q(pledge) + "}"},
  });
  ASSERT_EQ(m.size(), 9u);
  // 2024-01-01 lies before the start, 2025-01-01, and is refused; the next call, with 2025-06-30,
  // closes the pledge.
  EXPECT_EQ(m[0], "error:\"The end date cannot be before the start date.\"");
  EXPECT_EQ(m[1], "result:null");
  EXPECT_EQ(m[2], "error:\"A member cannot be merged with itself.\"");
  // The preview already adds the two gifts: 1500 + 2500 = 4000 cents.
  EXPECT_EQ(field(field(result(m[3]), "after"), "giving_total_cents"), "4000");
  EXPECT_EQ(m[4], "result:null");
  // One member is left. The kept one had no phone and takes 555-0101 from the duplicate.
  EXPECT_EQ(
      m[5],
      "result:[{\"id\":" + q(ann) +
          R"(,"household_id":null,"first_name":"Ann","last_name":"Lee","email":null,"phone":"555-0101",)"
          R"("active":true,"giving_total_cents":4000}])");
  // Both gifts are dated June 2025, so the year's statement shows the full sum under the kept
  // member.
  EXPECT_EQ(field(result(m[6]), "total_cents"), "4000");
  EXPECT_EQ(unquote(field(elements(result(m[7])).at(0), "action")), "MERGE");
  // The pledge was made for the duplicate, yet its id still works after the merge.
  EXPECT_EQ(m[8], "result:null");
}
