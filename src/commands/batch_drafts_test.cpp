#include "commands/batch_drafts.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

std::string save_args(const std::string& id, const std::string& draft) {
  return "{\"id\":" + q(id) + ",\"draft\":" + q(draft) + "}";
}

}  // namespace

// Saved, replaced, listed latest first with the draft as an object, and still
// there once the ledger file is opened again.
TEST(BatchDrafts, SaveReplaceListAndReopen) {
  Ledger l;
  EXPECT_EQ(l.ok("list_batch_drafts"), "[]");
  EXPECT_EQ(l.ok("save_batch_draft", save_args("b-1", R"({"depositDate":"2025-06-01","rows":[]})")), "null");
  EXPECT_EQ(l.ok("save_batch_draft", save_args("b-2", R"({"rows":[{"amount":"12.50"}]})")), "null");
  l.sql("UPDATE batch_drafts SET updated_at = '2025-01-01T00:00:00Z' WHERE id = 'b-2'");
  EXPECT_EQ(l.ok("save_batch_draft", save_args("b-1", R"({"depositDate":"2025-06-08","rows":[1]})")), "null");
  auto list = elements(l.ok("list_batch_drafts"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(field(list[0], "id"), "\"b-1\"");
  EXPECT_EQ(field(list[0], "draft"), R"({"depositDate":"2025-06-08","rows":[1]})");
  EXPECT_EQ(field(list[0], "posted"), "false");
  EXPECT_EQ(field(list[1], "id"), "\"b-2\"");
  EXPECT_EQ(field(list[1], "updated_at"), "\"2025-01-01T00:00:00Z\"");
  EXPECT_EQ(l.count("batch_drafts"), 2);

  // A restart: the same file opened again keeps both drafts.
  l.state.reset();
  l.state = testutil::open_ledger(l.dir);
  auto again = elements(l.ok("list_batch_drafts"));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(field(again[0], "draft"), R"({"depositDate":"2025-06-08","rows":[1]})");

  // Reading needs no session; saving and discarding do.
  EXPECT_EQ(l.err("save_batch_draft", save_args("b-3", "{}")), "Unlock with your admin PIN to make changes.");
  EXPECT_EQ(l.err("discard_batch_draft", R"({"id":"b-1"})"), "Unlock with your admin PIN to make changes.");
  EXPECT_EQ(l.count("batch_drafts"), 2);
  testutil::open_session(l.s());
  EXPECT_EQ(l.ok("discard_batch_draft", R"({"id":"b-1"})"), "null");
  EXPECT_EQ(l.err("discard_batch_draft", R"({"id":"b-1"})"), "Batch draft not found.");
  EXPECT_EQ(elements(l.ok("list_batch_drafts")).size(), 1u);
}

// A posted batch's draft stays, marked posted, and cannot be saved again (a
// second window cannot bring it back); the drafts are not in the backup.
TEST(BatchDrafts, PostedBatchesAreMarkedAndNotSavedAgain) {
  Ledger l;
  std::string ann = add_member(l, "Ann", "Lee");
  ASSERT_EQ(l.ok("save_batch_draft", save_args("b-1", R"({"note":"Sunday drafts"})")), "null");
  std::string gift = "[{\"memberId\":" + q(ann) +
                     R"(,"fundId":"fund_tithe","amountCents":500,"giftDate":"2025-06-01","method":"CASH"}])";
  l.ok("post_contribution_batch", "{\"batchId\":\"b-1\",\"gifts\":" + gift + "}");
  auto list = elements(l.ok("list_batch_drafts"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(field(list[0], "posted"), "true");
  EXPECT_EQ(l.err("save_batch_draft", save_args("b-1", "{}")), "This batch has already been posted.");
  EXPECT_EQ(field(elements(l.ok("list_batch_drafts"))[0], "draft"), R"({"note":"Sunday drafts"})");
  EXPECT_EQ(l.ok("export_backup").find("Sunday drafts"), std::string::npos);
  EXPECT_EQ(l.ok("discard_batch_draft", R"({"id":"b-1"})"), "null");
}

TEST(BatchDrafts, RefusalsAndAnInjectedFailureChangeNothing) {
  Ledger l;
  ASSERT_EQ(l.ok("save_batch_draft", save_args("b-1", R"({"rows":[]})")), "null");
  std::string before = l.dump();
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {save_args("", "{}"), "A batch id is required."},
      {save_args("b-1", "[1,2]"), "A batch draft must be a JSON object."},
      {save_args("b-1", "{\"rows\":"), "A batch draft must be a JSON object."},
      {save_args("b-1", ""), "A batch draft must be a JSON object."},
      {save_args("b-1", "{\"x\":\"" + std::string(commands::kMaxBatchDraftBytes, 'a') + "\"}"),
       "A batch draft is too large."},
      {R"({"id":"b-1"})",
       "invalid args `draft` for command `save_batch_draft`: command save_batch_draft missing required key "
       "draft"},
  };
  for (const Case& c : cases) EXPECT_EQ(l.err("save_batch_draft", c.args), c.message) << c.args.substr(0, 60);
  EXPECT_EQ(l.err("discard_batch_draft", R"({"id":"none"})"), "Batch draft not found.");
  EXPECT_EQ(l.dump(), before);

  l.sql(
      "CREATE TEMP TRIGGER refuse_draft BEFORE UPDATE ON batch_drafts BEGIN "
      "SELECT RAISE(ABORT, 'disk refused'); END;");
  EXPECT_EQ(l.err("save_batch_draft", save_args("b-1", R"({"rows":[7]})")), "disk refused");
  l.sql("DROP TRIGGER refuse_draft");
  EXPECT_EQ(l.dump(), before);
}

// Saving or discarding a draft leaves the members the finder holds as they
// are (a draft is saved after every row typed); a change to a member still
// makes the next search read them again.
TEST(BatchDrafts, KeepTheFindersMembers) {
  Ledger l;
  add_member(l, "Ann", "Lee");
  auto generation = [&] { return l.s().member_search.generation.load(); };
  uint64_t before = generation();
  ASSERT_EQ(l.ok("save_batch_draft", save_args("b-1", R"({"rows":[]})")), "null");
  ASSERT_EQ(l.ok("discard_batch_draft", R"({"id":"b-1"})"), "null");
  EXPECT_EQ(generation(), before);
  add_member(l, "Bo", "Ray");
  EXPECT_GT(generation(), before);
}
