// `shepherdfolio export --auto` through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/auto_backups.h"
#include "app/startup.h"
#include "backup/auto_backup.h"
#include "backup/backup_encrypted.h"
#include "lib/json_writer.h"
#include "lib/test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "correct horse battery";

// No keyring is reachable from the program: no session bus.
const std::vector<std::string> kNoKeyring = {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A ledger with three households, automatic backups set up into "stick"
// (or not), closed again; the password in a file beside it.
struct AutoCli : ::testing::Test {
  testutil::TempDir dir;
  fs::path db = dir.path / "church.sqlite";
  fs::path folder = dir.path / "stick";
  fs::path password = dir.path / "password", wrong = dir.path / "wrong";

  void SetUp() override {
    fs::create_directory(folder);
    std::ofstream(password) << kPassword << "\n";
    std::ofstream(wrong) << "not the password\n";
    auto state = testutil::open_ledger(dir);
    testutil::open_session(*state);
    for (const char* name : {"Lee", "Kim", "Park"})
      testutil::ok(*state, "create_household", std::string("{\"name\": \"") + name + "\"}");
  }
  void set_up(int keep = 10) {
    auto state = app::open_ledger(db);
    ASSERT_TRUE(state);
    testutil::open_session(**state);
    (*state)->auto_backups->keyring = {};  // no keyring: not asked
    (*state)->auto_backups->keyring.clear = [](const std::string&) -> std::expected<void, std::string> {
      return {};
    };
    JsonWriter w;
    w.begin_object();
    w.field("folder", folder.string());
    w.field("password", std::string(kPassword));
    w.field("remember", false);
    w.end_object();
    testutil::ok(**state, "set_up_auto_backup", w.out);
    testutil::ok(**state, "set_auto_backup_options",
                 "{\"keep\": " + std::to_string(keep) + ", \"warnDays\": 7}");
  }
  testutil::RpcRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "export");
    args.push_back("--db");
    args.push_back(db.string());
    return testutil::run_program(args, "", kNoKeyring);
  }
  // How many households the backup holds, restored into a fresh ledger.
  int64_t households_in(const fs::path& backup) {
    testutil::Ledger fresh;
    auto r = backup::import_encrypted_backup(fresh.s().db.value, slurp(backup), kPassword, true);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return fresh.count("households");
  }
};

TEST_F(AutoCli, WritesIntoTheFolderSetUpWithTheSameNamesAndPruning) {
  set_up(2);
  std::vector<std::string> written;
  for (int i = 0; i < 3; ++i) {
    auto r = run({"--auto", "--password-file", password.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto now = files(folder);
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(r.err, "Wrote " + now.back().string() + " (" + std::to_string(fs::file_size(now.back())) +
                         " bytes); removed " +
                         (i == 2 ? "1 older automatic backup" : "0 older automatic backups") + ".\n");
    written.push_back(now.back().filename().string());
  }
  // Three runs within a second or two: three names, in order; the newest two kept.
  EXPECT_LT(written[0], written[1]);
  EXPECT_LT(written[1], written[2]);
  auto kept = files(folder);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].filename(), written[1]);
  EXPECT_EQ(kept[1].filename(), written[2]);
  EXPECT_EQ(households_in(kept[1]), 3);

  // The window's header sees it.
  auto state = app::open_ledger(db);
  ASSERT_TRUE(state);
  std::string status = auto_backup::status_json(**state);
  EXPECT_NE(status.find("\"last_file\":\"" + written[2] + "\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"changed\":false"), std::string::npos) << status;
}

TEST_F(AutoCli, RefusesWithoutTheRightPasswordAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } before_set_up[] = {
      {{"--auto", "--password-file", password.string()},
       1,
       "shepherdfolio: Automatic backups are not set up for this ledger. Set them up in the Backup tab "
       "first.\n"},
  };
  for (const Case& c : before_set_up) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.message);
  }
  set_up();
  Case cases[] = {
      {{"--auto", "--password-file", wrong.string()},
       1,
       "shepherdfolio: " + std::string(backup::kPasswordMismatch) + "\n"},
      {{"--auto"},
       1,
       "shepherdfolio: no backup password: no keyring can be reached here (no desktop session bus). Give it "
       "with "
       "--password-file F (its first line).\n"},
      {{"--auto", "--password-file", (dir.path / "missing").string()},
       1,
       "shepherdfolio: File not found: " + (dir.path / "missing").string() + "\n"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_TRUE(files(folder).empty());
  // Command lines that mix --auto with a file of its own are wrong.
  for (std::vector<std::string> args : {std::vector<std::string>{"--auto", "--out", "x.json"},
                                        std::vector<std::string>{"--auto", "--encrypt"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_TRUE(
        r.err.starts_with("shepherdfolio: --auto writes a sealed backup into the folder set up for "
                          "automatic backups; it takes no --out or --encrypt.\n"))
        << r.err;
  }
}

// A ledger kept private while locked: its automatic backup is sealed with
// its own password and runs without the PIN (as from cron), while a plain
// export needs the PIN; --auto takes no PIN file.
TEST_F(AutoCli, APrivateLedgerIsBackedUpWithoutThePin) {
  set_up();
  {
    auto state = app::open_ledger(db);
    ASSERT_TRUE(state);
    testutil::open_session(**state);
    testutil::ok(**state, "set_security_settings", R"({"idleLockMinutes":15,"privateWhileLocked":true})");
  }
  auto r = run({"--auto", "--password-file", password.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(files(folder).size(), 1u);
  EXPECT_EQ(households_in(files(folder)[0]), 3);

  r = run({"--out", (dir.path / "plain.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("shepherdfolio: This ledger is private while locked")) << r.err;
  EXPECT_FALSE(fs::exists(dir.path / "plain.json"));

  r = run({"--auto", "--password-file", password.string(), "--pin-file", password.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      r.err.starts_with("shepherdfolio: --auto needs no PIN: the automatic backup is sealed with its "
                        "own password; leave out --pin-file.\n"))
      << r.err;
  EXPECT_EQ(files(folder).size(), 1u);
}

// Two programs on one ledger at once: each writes a whole backup or says
// that the other is writing; no file is ever a part of one.
TEST_F(AutoCli, TwoProgramsAtOnceNeverWriteTheSameFile) {
  set_up();
  auto a = std::async(std::launch::async, [&] {
    return run({"--auto", "--password-file", password.string()});
  });
  auto b = std::async(std::launch::async, [&] {
    return run({"--auto", "--password-file", password.string()});
  });
  int written = 0;
  for (testutil::RpcRun r : {a.get(), b.get()}) {
    if (r.status == 0) {
      ++written;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "shepherdfolio: " + std::string(backup::kAnotherInstance) + "\n");
    }
  }
  EXPECT_GE(written, 1);
  auto all = files(folder);
  EXPECT_EQ(static_cast<int>(all.size()), written);
  for (const fs::path& f : all) EXPECT_EQ(households_in(f), 3) << f;
}

}  // namespace
