// The version the command-line program reports: the build's own (the top
// CMakeLists.txt), printed without opening or creating a ledger.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/startup.h"
#include "app/version.h"
#include "lib/test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(Version, IsTheBuildsVersionInItsParts) {
  EXPECT_STREQ(app::kVersion, SF_PROJECT_VERSION);
  std::smatch m;
  std::string v = app::kVersion;
  ASSERT_TRUE(std::regex_match(v, m, std::regex(R"(([0-9]+)\.([0-9]+)\.([0-9]+))"))) << v;
  EXPECT_EQ(std::stoi(m[1]), app::kVersionMajor);
  EXPECT_EQ(std::stoi(m[2]), app::kVersionMinor);
  EXPECT_EQ(std::stoi(m[3]), app::kVersionPatch);
}

TEST(Version, CommandLinePrintsItAndTouchesNoLedger) {
  testutil::TempDir home;
  fs::path data = home.path / "data";
  struct Case {
    std::vector<std::string> env;
    const char* why;
  };
  const Case cases[] = {
      {{"HOME=" + home.path.string(), "XDG_DATA_HOME=" + data.string()}, "with a data folder"},
      // Without a place for the ledger, opening one would fail.
      {{"HOME=", "XDG_DATA_HOME="}, "without a data folder"},
  };
  for (const Case& c : cases) {
    auto r = testutil::run_program({"--version"}, "", c.env);
    EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
    EXPECT_EQ(r.out, std::string(app::kProductName) + " " + SF_PROJECT_VERSION + "\n") << c.why;
    EXPECT_EQ(r.err, "") << c.why;
  }
  EXPECT_TRUE(fs::is_empty(home.path)) << "--version made files in the home folder";
}

}  // namespace
