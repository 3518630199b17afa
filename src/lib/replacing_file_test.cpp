#include "lib/replacing_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "lib/test_util.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::stringstream s;
  // The temporary stream lives until the end of this statement, long enough for its buffer to be
  // copied.
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// Every entry of `dir` but `except`.
std::vector<std::string> others(const fs::path& dir, const std::string& except) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != except) out.push_back(e.path().filename().string());
  return out;
}

fs::path unwritable_folder(const fs::path& base) {
  // Root ignores permission bits, so a locked folder would not stop it; /sys refuses new files
  // even to root.
  if (::geteuid() == 0) return "/sys";
  fs::path f = base / "locked";
  fs::create_directory(f);
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
  return f;
}

TEST(ReplacingFile, ReplacesAnExistingFileWholeOnlyAtCommit) {
  testutil::TempDir dir;
  fs::path file = dir.path / "report.csv";
  // The unnamed stream is closed at the end of the statement, so the old text is in the file
  // before the test goes on.
  std::ofstream(file) << "the old report\n";
  {
    ReplacingFile f;
    ASSERT_TRUE(f.open(file));
    ASSERT_TRUE(f.write("Member,Total\n"));
    ASSERT_TRUE(f.write("Ann,10.00\n"));
    EXPECT_EQ(slurp(file), "the old report\n");  // not yet
    // The one other entry is the temporary file.
    EXPECT_EQ(others(dir.path, "report.csv").size(), 1u);
    // Offset 7 is the T of Total, so the same letter is written again and the text stays as it
    // was. The size stays 13 + 10 = 23, since only write() counts.
    ASSERT_TRUE(f.write_at(7, "T"));
    EXPECT_EQ(f.size(), 23u);
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(slurp(file), "Member,Total\nAnn,10.00\n");
  EXPECT_TRUE(others(dir.path, "report.csv").empty());

  // A writer dropped before its commit leaves the file as it was.
  {
    ReplacingFile f;
    ASSERT_TRUE(f.open(file));
    ASSERT_TRUE(f.write("half a rep"));
  }
  EXPECT_EQ(slurp(file), "Member,Total\nAnn,10.00\n");
  EXPECT_TRUE(others(dir.path, "report.csv").empty());
}

// A write that fails part way (here a file-size limit, as a full disk would)
// leaves the earlier file whole and no temporary file. Run in a child, whose
// limit ends with it.
TEST(ReplacingFile, AWriteFailingPartWayLeavesTheEarlierFile) {
  testutil::TempDir dir;
  fs::path file = dir.path / "report.txt";
  std::ofstream(file) << "complete earlier report\n";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Passing the limit raises SIGXFSZ, which by default ends the process; ignored, it lets
    // write() return an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The text is far larger than the 4096 bytes allowed, so some of it is written before the
    // failure.
    auto r = write_file_replacing(file, std::string(100000, 'x'));
    // The child reports only through its exit status, and _exit skips destructors and exit
    // handlers, leaving the folder's TempDir to the parent.
    bool named = !r && r.error().starts_with("Cannot write " + file.string() + ": ");
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal fails here too, as WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with its message";
  EXPECT_EQ(slurp(file), "complete earlier report\n");
  EXPECT_TRUE(others(dir.path, "report.txt").empty());
}

TEST(ReplacingFile, FailuresNameTheFolderOrFile) {
  testutil::TempDir dir;
  fs::path locked = unwritable_folder(dir.path);
  auto r = write_file_replacing(locked / "b.json", "x");
  ASSERT_FALSE(r);
  // Only the beginning is compared, because the rest is the system's own text.
  EXPECT_TRUE(r.error().starts_with("Cannot write to the folder " + locked.string() + ": ")) << r.error();
  EXPECT_FALSE(fs::exists(locked / "b.json"));

  r = write_file_replacing(dir.path / "missing" / "b.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File not found: " + (dir.path / "missing").string());

  // The target is a folder: the rename fails and the temporary file is gone.
  fs::create_directory(dir.path / "taken");
  // The inner folder gives the last check something to find: the failed rename must leave the
  // contents of the target alone.
  fs::create_directory(dir.path / "taken" / "x");
  // The temporary file is made beside the folder, not in it, so opening and writing succeed and
  // the error comes only from commit().
  r = write_file_replacing(dir.path / "taken", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot write " + (dir.path / "taken").string() + ": ")) << r.error();
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
  EXPECT_TRUE(fs::is_directory(dir.path / "taken" / "x"));
}

}  // namespace
