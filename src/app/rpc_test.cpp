// Tests of the headless mode through the built `shepherdfolio` binary.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/test_util.h"

using testutil::run_rpc;

// Nine input lines, one of them blank, give eight replies. None of these commands runs on a
// worker, so the replies can be compared by position.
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
  // A new ledger has no profile yet: the name is null, not an empty string, and the session is
  // locked.
  EXPECT_EQ(
      run.lines[0],
      R"({"id":1,"result":{"church_configured":false,"church_name":null,"session_unlocked":false,"db_path":")" +
          db + "\",\"private_while_locked\":false}}");
  // A command with nothing to tell still replies, with a null result.
  EXPECT_EQ(run.lines[1], R"({"id":"two","result":null})");
  // The id is an object and comes back unchanged. The request itself is well formed, so the
  // message lacks the "invalid request" prefix of the parser's refusals.
  EXPECT_EQ(run.lines[2], R"({"id":{"n":[3]},"error":"Command nope not found"})");
  EXPECT_EQ(run.lines[3], R"({"id":null,"error":"invalid request: expected value at line 1 column 1"})");
  // Valid JSON that is not an object is refused with a message of its own, different from that for
  // broken JSON.
  EXPECT_EQ(run.lines[4], R"({"id":null,"error":"invalid request: expected a JSON object"})");
  EXPECT_EQ(run.lines[5], R"({"id":7,"error":"invalid request: `cmd` must be a string"})");
  EXPECT_EQ(run.lines[6], R"({"id":8,"error":"invalid request: `args` must be an object"})");
  // A request without an id still runs and is answered with null. There is no PIN to compare with
  // before the church is set up.
  EXPECT_EQ(run.lines[7], R"({"id":null,"error":"Configure church profile first."})");
}

// Checks that end of input does not cut off a setup still running, and that what it stored is
// there for the next process.
TEST(Rpc, SetupRunsOnAWorkerAndFinishesBeforeExit) {
  testutil::TempDir dir;
  std::string db = (dir.path / "c.sqlite").string();
  auto run =
      run_rpc({"--db", db},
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
  EXPECT_NE(
      second.lines[0].find(R"("church_configured":true,"church_name":"Grace","session_unlocked":false)"),
      std::string::npos);
  EXPECT_EQ(second.lines[1], R"({"id":2,"result":null})");
  // The third request sees the unlock made by the second, since both are served from one AppState.
  EXPECT_NE(second.lines[2].find(R"("session_unlocked":true)"), std::string::npos);
}

// Without --db the ledger is made below XDG_DATA_HOME, folders included, and the bootstrap reply
// names that same path.
TEST(Rpc, DefaultLocationUnderXdgDataHome) {
  testutil::TempDir dir;
  auto run =
      run_rpc({}, "{\"id\":1,\"cmd\":\"get_bootstrap_state\"}\n", {"XDG_DATA_HOME=" + dir.path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  auto file = dir.path / "org.shepherdfolio.desktop" / "data" / "church.sqlite";
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_NE(run.lines[0].find("\"db_path\":\"" + file.string() + "\""), std::string::npos);
}

// A ledger that cannot be opened must end the program before it answers anything, with the reason
// on standard error.
TEST(Rpc, StartupFailureExitsNonZeroWithTheReasonOnStderr) {
  testutil::TempDir dir;
  std::ofstream(dir.path / "junk.sqlite") << std::string(2048, 'j');
  auto run =
      run_rpc({"--db", (dir.path / "junk.sqlite").string()}, "{\"id\":1,\"cmd\":\"get_bootstrap_state\"}\n");
  EXPECT_NE(run.status, 0);
  // The request was waiting on standard input, yet no reply may appear for it.
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.err.find("file is not a database"), std::string::npos) << run.err;

  // A plain file stands where the data folder should be, so the folders below it cannot be made.
  std::ofstream(dir.path / "file") << "x";
  run = run_rpc({}, "", {"XDG_DATA_HOME=" + (dir.path / "file").string()});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Not a directory"), std::string::npos) << run.err;

  run = run_rpc({"--bogus"}, "");
  // A wrong option has its own status, 2, apart from the failures above.
  EXPECT_EQ(run.status, 2);
}

// Pairs each malformed request with its exact reply. The id may come before or after the bad key,
// and may be a string, an array or an object.
TEST(Rpc, TheIdOfAnInvalidRequestIsEchoedWheneverItCanBeRead) {
  testutil::TempDir dir;
  std::string db = (dir.path / "c.sqlite").string();
  struct Case {
    const char* line;
    const char* reply;
  };
  // When `cmd` is missing and `args` is bad as well, the message names `cmd`. An `args` of null is
  // refused, though leaving it out is allowed. In the last case the line is not JSON at all: the
  // parser stops at the closing brace, column 30, and the id is given as null although it came
  // earlier.
  const Case cases[] = {
      {R"({"id":1,"cmd":7})", R"({"id":1,"error":"invalid request: `cmd` must be a string"})"},
      {R"({"cmd":null,"id":"a\"b"})", R"({"id":"a\"b","error":"invalid request: `cmd` must be a string"})"},
      {R"({"args":"x","id":[1,{"k":2}]})",
       R"({"id":[1,{"k":2}],"error":"invalid request: `cmd` must be a string"})"},
      {R"({"id":{"n":3},"cmd":"lock_session","args":[]})",
       R"({"id":{"n":3},"error":"invalid request: `args` must be an object"})"},
      {R"({"id":4,"cmd":"lock_session","args":null})",
       R"({"id":4,"error":"invalid request: `args` must be an object"})"},
      {R"({"cmd":"lock_session","args":1})",
       R"({"id":null,"error":"invalid request: `args` must be an object"})"},
      {R"({"id":5,"cmd":"lock_session",})",
       R"({"id":null,"error":"invalid request: key must be a string at line 1 column 30"})"},
  };
  std::string input;
  // The cases share one process, which also shows that a refused line does not stop the ones after
  // it.
  for (const Case& c : cases) input += std::string(c.line) + "\n";
  auto run = run_rpc({"--db", db}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  // Checked before the loop, which indexes run.lines by case number.
  ASSERT_EQ(run.lines.size(), std::size(cases)) << run.err;
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.lines[i], cases[i].reply) << cases[i].line;
}

// Parsers differ on which of two equal keys wins, so such a request is refused as a whole instead
// of being run with either value.
TEST(Rpc, ARequestWithARepeatedKeyAtAnyDepthIsRefused) {
  testutil::TempDir dir;
  std::string db = (dir.path / "c.sqlite").string();
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      // The first `cmd` would be harmless, the second is not: neither runs.
      {R"({"id":1,"cmd":"get_bootstrap_state","cmd":"lock_session"})",
       R"({"id":1,"error":"invalid request: duplicate key `cmd` at line 1 column 37"})"},
      {R"({"id":2,"cmd":"unlock_session","args":{"adminPin":"1","adminPin":"123456"}})",
       R"({"id":2,"error":"invalid request: duplicate key `adminPin` at line 1 column 55"})"},
      {R"({"id":3,"cmd":"x","args":{"a":[{"k":1,"\u006b":2}]}})",
       R"({"id":3,"error":"invalid request: duplicate key `k` at line 1 column 39"})"},
      {R"({"id":4,"id":5,"cmd":"get_bootstrap_state"})",
       R"({"id":null,"error":"invalid request: duplicate key `id` at line 1 column 9"})"},
      {R"({"id":6,"args":{},"cmd":"lock_session","args":{}})",
       R"({"id":6,"error":"invalid request: duplicate key `args` at line 1 column 40"})"},
      // Equal values in different objects, and keys that differ only in case, are fine.
      {R"({"id":7,"cmd":"lock_session","args":{"id":7,"cmd":{"Cmd":1,"cmd":2}}})",
       R"({"id":7,"result":null})"},
  };
  std::string input;
  for (const Case& c : cases) input += std::string(c.line) + "\n";
  auto run = run_rpc({"--db", db}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), std::size(cases)) << run.err;
  // The reply at position i belongs to case i, as none of these requests is handed to a worker.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.lines[i], cases[i].reply) << cases[i].line;
}

// A file name without a folder part has an empty parent path, which must not be taken for a folder
// to create. The last argument of run_rpc is the directory the program runs in.
TEST(Rpc, ABareFileNameIsALedgerInTheCurrentDirectory) {
  testutil::TempDir dir;
  auto run =
      run_rpc({"--db", "church.sqlite"},
              "{\"id\":1,\"cmd\":\"setup_church\",\"args\":{\"name\":\"Grace\",\"adminPin\":\"123456\"}}\n",
              {}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"id":1,"result":null})");
  // Looked for by its full path, to show that the bare name was resolved against that directory.
  ASSERT_TRUE(std::filesystem::exists(dir.path / "church.sqlite"));

  // The same name opens the same ledger again.
  auto again =
      run_rpc({"--db", "church.sqlite"}, "{\"id\":2,\"cmd\":\"get_bootstrap_state\"}\n", {}, dir.path);
  EXPECT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(again.lines.size(), 1u) << again.err;
  // The name stored by the first process proves that the old ledger was opened and not a new one
  // made.
  EXPECT_NE(again.lines[0].find(R"("church_configured":true,"church_name":"Grace")"), std::string::npos)
      << again.lines[0];
}
