// Tests of the headless mode through the built `shepherdfolio` binary.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/test_util.h"

using testutil::run_rpc;

TEST(Rpc, OneLinePerRequestWithIdsEchoed) {
  testutil::TempDir dir;
  std::string db = (dir.path / "c.sqlite").string();
  auto run = run_rpc({"--db", db},
                     "{\"id\":1,\"cmd\":\"get_bootstrap_state\"}\n"
                     "{\"id\":\"two\",\"cmd\":\"lock_session\",\"args\":{}}\n"
                     "\n"
                     "{\"id\":{\"n\":[3]},\"cmd\":\"nope\"}\n"
                     "not json\n"
                     "[1,2]\n"
                     "{\"id\":7}\n"
                     "{\"id\":8,\"cmd\":\"unlock_session\",\"args\":[]}\n"
                     "{\"cmd\":\"unlock_session\",\"args\":{\"adminPin\":\"123456\"}}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 8u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"id":1,"result":{"church_configured":false,"church_name":null,"session_unlocked":false,"db_path":")" + db + "\"}}");
  EXPECT_EQ(run.lines[1], R"({"id":"two","result":null})");
  EXPECT_EQ(run.lines[2], R"({"id":{"n":[3]},"error":"Command nope not found"})");
  EXPECT_EQ(run.lines[3], R"({"id":null,"error":"invalid request: expected value at line 1 column 1"})");
  EXPECT_EQ(run.lines[4], R"({"id":null,"error":"invalid request: expected a JSON object"})");
  EXPECT_EQ(run.lines[5], R"({"id":null,"error":"invalid request: `cmd` must be a string"})");
  EXPECT_EQ(run.lines[6], R"({"id":null,"error":"invalid request: `args` must be an object"})");
  EXPECT_EQ(run.lines[7], R"({"id":null,"error":"Configure church profile first."})");
}

TEST(Rpc, SetupRunsOnAWorkerAndFinishesBeforeExit) {
  testutil::TempDir dir;
  std::string db = (dir.path / "c.sqlite").string();
  auto run = run_rpc({"--db", db},
                     "{\"id\":1,\"cmd\":\"setup_church\",\"args\":{\"name\":\"Grace\",\"adminPin\":\"123456\"}}\n"
                     "{\"id\":2,\"cmd\":\"list_funds_that_do_not_exist\"}\n");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  // Both replies came, in whatever order the worker finished.
  std::string all = run.lines[0] + run.lines[1];
  EXPECT_NE(all.find(R"({"id":1,"result":null})"), std::string::npos) << all;
  EXPECT_NE(all.find(R"("id":2,"error")"), std::string::npos) << all;

  // Each process starts locked; the profile persists.
  auto second = run_rpc({"--db", db},
                        "{\"id\":1,\"cmd\":\"get_bootstrap_state\"}\n"
                        "{\"id\":2,\"cmd\":\"unlock_session\",\"args\":{\"adminPin\":\"123456\"}}\n"
                        "{\"id\":3,\"cmd\":\"get_bootstrap_state\"}\n");
  ASSERT_EQ(second.lines.size(), 3u);
  EXPECT_NE(second.lines[0].find(R"("church_configured":true,"church_name":"Grace","session_unlocked":false)"),
            std::string::npos);
  EXPECT_EQ(second.lines[1], R"({"id":2,"result":null})");
  EXPECT_NE(second.lines[2].find(R"("session_unlocked":true)"), std::string::npos);
}

TEST(Rpc, DefaultLocationUnderXdgDataHome) {
  testutil::TempDir dir;
  auto run = run_rpc({}, "{\"id\":1,\"cmd\":\"get_bootstrap_state\"}\n",
                     {"XDG_DATA_HOME=" + dir.path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  auto file = dir.path / "org.shepherdfolio.desktop" / "data" / "church.sqlite";
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_NE(run.lines[0].find("\"db_path\":\"" + file.string() + "\""), std::string::npos);
}

TEST(Rpc, StartupFailureExitsNonZeroWithTheReasonOnStderr) {
  testutil::TempDir dir;
  std::ofstream(dir.path / "junk.sqlite") << std::string(2048, 'j');
  auto run = run_rpc({"--db", (dir.path / "junk.sqlite").string()}, "{\"id\":1,\"cmd\":\"get_bootstrap_state\"}\n");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.err.find("file is not a database"), std::string::npos) << run.err;

  std::ofstream(dir.path / "file") << "x";
  run = run_rpc({}, "", {"XDG_DATA_HOME=" + (dir.path / "file").string()});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Not a directory"), std::string::npos) << run.err;

  run = run_rpc({"--bogus"}, "");
  EXPECT_EQ(run.status, 2);
}
