// The file commands of the backup table through the bridge: an export to a
// file and its restore (with the safety copy and the rows per table), the
// progress and Cancel of the long work, and the safety copies' list and
// putting one back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/bridge.h"
#include "lib/json_reader.h"
#include "lib/test_util.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

TEST(BackupFileCommands, ExportToAFileThenRestoreItWithASafetyCopyFirst) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  testutil::open_session(*state);
  std::string ada = testutil::ok(*state, "create_member", R"({"firstName":"Ada","lastName":"Lovelace"})");
  fs::path file = dir.path / "backup.json";
  std::string saved = testutil::ok(*state, "export_backup_file", "{\"file\":" + quoted(file) + "}");
  EXPECT_EQ(saved, "{\"file_name\":\"backup.json\",\"bytes\":" + std::to_string(fs::file_size(file)) + "}");
  EXPECT_EQ(testutil::ok(*state, "list_safety_copies"), "[]");

  testutil::ok(*state, "create_member", R"({"firstName":"Bob","lastName":"Baker"})");
  std::string restored =
      testutil::ok(*state, "restore_backup_file", "{\"file\":" + quoted(file) + ",\"replace\":true}");
  auto doc = json::parse(restored);
  ASSERT_TRUE(doc);
  json::Value r = json::root(*doc);
  EXPECT_TRUE(r.find("replace")->boolean());
  EXPECT_EQ(r.find("rows")->find("members")->integer(), 1);
  EXPECT_EQ(r.find("rows")->find("contributions")->integer(), 0);
  EXPECT_EQ(testutil::query_int(*state, "SELECT COUNT(*) FROM members"), 1);
  std::string copy = std::string(r.find("safety_copy")->string());
  EXPECT_TRUE(copy.ends_with(".restore-replace.sqlite3")) << copy;

  // The list shows it; putting it back brings Bob back.
  std::string list = testutil::ok(*state, "list_safety_copies");
  EXPECT_NE(list.find("\"number\":1,"), std::string::npos) << list;
  EXPECT_NE(list.find("\"operation\":\"restore-replace\",\"file_name\":\"" + copy + "\""), std::string::npos)
      << list;
  EXPECT_EQ(testutil::ok(*state, "put_back_safety_copy", R"({"number":1})"), "null");
  EXPECT_EQ(testutil::query_int(*state, "SELECT COUNT(*) FROM members"), 2);
  EXPECT_EQ(testutil::err(*state, "put_back_safety_copy", R"({"number":9})"), "No safety copy number 9.");
  EXPECT_EQ(testutil::err(*state, "put_back_safety_copy", R"({"number":0})"), "No safety copy number 0.");
  (void)ada;
}

TEST(BackupFileCommands, FailuresNameTheFileAndChangeNothing) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  testutil::open_session(*state);
  fs::path missing = dir.path / "nope.json";
  EXPECT_EQ(
      testutil::err(*state, "restore_backup_file", "{\"file\":" + quoted(missing) + ",\"replace\":true}"),
      "File not found: " + missing.string());
  EXPECT_EQ(testutil::err(*state, "preview_online_import_file", "{\"file\":" + quoted(missing) + "}"),
            "File not found: " + missing.string());
  EXPECT_EQ(testutil::err(*state, "export_backup_file",
                          "{\"file\":" + quoted(dir.path / "b.json") + ",\"password\":\"short\"}"),
            "Backup password must be at least 8 characters.");
  EXPECT_FALSE(fs::exists(dir.path / "b.json"));
  EXPECT_EQ(testutil::ok(*state, "list_safety_copies"), "[]");
  EXPECT_EQ(testutil::ok(*state, "work_progress"),
            R"({"phase":"idle","unit":"rows","done":0,"total":0,"cancelled":false})");
}

// While a restore holds the database, work_progress answers with its phase
// and counts, and cancel_work stops it with the ledger as it was.
TEST(BackupFileCommands, ProgressAnswersDuringTheWorkAndCancelRollsBack) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  testutil::open_session(*state);
  testutil::ok(*state, "create_member", R"({"firstName":"Ada","lastName":"Lovelace"})");
  {
    auto db = take_db(*state);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db::exec(**db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                 "INSERT INTO contributions SELECT 'g' || i, (SELECT id FROM members), 'fund_tithe', NULL, "
                 "i, '2024-05-01', 'CASH', NULL, 'POSTED', NULL, NULL, 'c', 'u' FROM n"));
  }
  fs::path file = dir.path / "backup.json";
  testutil::ok(*state, "export_backup_file", "{\"file\":" + quoted(file) + "}");
  testutil::ok(*state, "create_member", R"({"firstName":"Bob","lastName":"Baker"})");
  std::string before = testutil::query_text(*state, "SELECT group_concat(last_name) FROM members");

  bridge::Runtime runtime;
  std::promise<bridge::Reply> done;
  bridge::dispatch(*state, runtime, "restore_backup_file", "{\"file\":" + quoted(file) + ",\"replace\":true}",
                   [&](bridge::Reply r) { done.set_value(std::move(r)); });
  // Wait for the writing phase, reading the progress meanwhile.
  std::string seen;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (seen.find("\"phase\":\"writing\"") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    seen = testutil::ok(*state, "work_progress");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(seen.find("\"phase\":\"writing\",\"unit\":\"rows\""), std::string::npos) << seen;
  EXPECT_EQ(testutil::ok(*state, "cancel_work"), "null");
  bridge::Reply r = done.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cancelled; nothing was changed.");
  EXPECT_EQ(testutil::query_text(*state, "SELECT group_concat(last_name) FROM members"), before);
  EXPECT_EQ(testutil::query_int(*state, "SELECT COUNT(*) FROM contributions"), 100000);
}

}  // namespace
