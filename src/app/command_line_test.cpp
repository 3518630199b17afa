// The command line as a whole, through the built program: what a wrong or
// asking command line gets (one table of cases), reports written to a file
// only when complete, and the terminal given back as it was when a secret's
// prompt is left by Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/ledger_test_util.h"
#include "lib/auth.h"

using namespace ledgertest;
using testutil::run_program;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// A ledger with a church (PIN 246810) and a gift, and files beside it.
struct Books : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");
  Books() {
    auto hash = auth::hash_pin("246810");
    EXPECT_TRUE(hash);
    sql("INSERT INTO church_profile VALUES (1, 'Grace Chapel', '" + *hash +
        "', '2024-01-01T00:00:00+00:00')");
    add_gift(*this, ann, "fund_tithe", 2500, "2024-05-01");
  }
  std::string db() { return s().db_path.string(); }
  std::string at(const char* name) { return (dir.path / name).string(); }
};

// Where a case's message is looked for.
enum class Stream { Out, Err };

TEST(CommandLine, EachCommandLineGetsItsStatusAndMessage) {
  Books b;
  const std::string db = b.db(), missing = b.at("missing.sqlite"), out = b.at("out.txt");
  struct Case {
    std::vector<std::string> args;
    int status;
    Stream stream;
    std::string text;  // found in that stream
  } cases[] = {
      // Help is asked for: usage on standard output, status 0.
      {{"--help"}, 0, Stream::Out, "usage: shepherdfolio rpc"},
      {{"-h"}, 0, Stream::Out, "usage: shepherdfolio rpc"},
      {{"rpc", "--help"}, 0, Stream::Out, "usage: shepherdfolio rpc"},
      {{"export", "--help"}, 0, Stream::Out, "usage: shepherdfolio export --out FILE"},
      {{"report", "--help"}, 0, Stream::Out, "usage: shepherdfolio report"},
      {{"report", "year-end", "--help"}, 0, Stream::Out, "usage: shepherdfolio report"},
      // No command, an unknown one.
      {{}, 2, Stream::Err, "usage: shepherdfolio rpc"},
      {{"lunch"}, 2, Stream::Err, "usage: shepherdfolio rpc"},
      // Only calendar dates.
      {{"report", "gifts", "--from", "2025-02-30", "--to", "2025-03-31", "--db", db},
       2,
       Stream::Err,
       "--from is not a date"},
      {{"report", "gifts", "--from", "2023-02-29", "--to", "2023-03-31", "--db", db},
       2,
       Stream::Err,
       "--from is not a date"},
      {{"report", "summary", "--from", "2024-04-01", "--to", "2024-04-31", "--db", db},
       2,
       Stream::Err,
       "--to is not a date"},
      {{"report", "donor-totals", "--from", "1899-12-31", "--to", "2024-04-30", "--db", db},
       2,
       Stream::Err,
       "--from is not a date"},
      // A ledger that does not exist is refused, not made.
      {{"report", "members", "--db", missing}, 1, Stream::Err, "There is no ledger at " + missing},
      {{"report", "gifts", "--from", "2024-01-01", "--to", "2024-12-31", "--db", missing},
       1,
       Stream::Err,
       "There is no ledger at " + missing},
      {{"report", "year-end", "--year", "2024", "--out", b.at("s.pdf"), "--db", missing},
       1,
       Stream::Err,
       "There is no ledger at " + missing},
      {{"export", "--out", out, "--db", missing}, 1, Stream::Err, "There is no ledger at " + missing},
      // An option given twice.
      {{"report", "year-end", "--year", "2024", "--year", "2023", "--out", b.at("s.pdf"), "--db", db},
       2,
       Stream::Err,
       "--year is given twice"},
      {{"report", "gifts", "--from", "2024-01-01", "--from", "2024-02-01", "--to", "2024-12-31", "--db", db},
       2,
       Stream::Err,
       "--from is given twice"},
      {{"report", "members", "--csv", "--csv", "--db", db}, 2, Stream::Err, "--csv is given twice"},
      {{"report", "members", "--db", db, "--db", db}, 2, Stream::Err, "--db is given twice"},
      {{"export", "--out", out, "--out", b.at("other.txt"), "--db", db},
       2,
       Stream::Err,
       "--out is given twice"},
      {{"restore", b.at("b.json"), "--merge", "--merge", "--db", db},
       2,
       Stream::Err,
       "--merge is given twice"},
      {{"restore", b.at("b.json"), b.at("c.json"), "--db", db}, 2, Stream::Err, "one backup file"},
      {{"rpc", "--db", db, "--db", db}, 2, Stream::Err, "--db is given twice"},
      // A year outside the ledger's years is a wrong command line.
      {{"report", "year-end", "--year", "1899", "--out", b.at("s.pdf"), "--db", db},
       2,
       Stream::Err,
       "--year must be a year from 1900 to 2100"},
      {{"report", "year-end", "--year", "2101", "--out", b.at("s.pdf"), "--db", db},
       2,
       Stream::Err,
       "--year must be a year from 1900 to 2100"},
      {{"report", "year-end", "--year", "20245", "--out", b.at("s.pdf"), "--db", db},
       2,
       Stream::Err,
       "--year must be a year from 1900 to 2100"},
  };
  std::string before = b.dump();
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    auto r = run_program(c.args, "");
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    const std::string& stream = c.stream == Stream::Out ? r.out : r.err;
    EXPECT_NE(stream.find(c.text), std::string::npos) << shown << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_EQ(c.status == 0 ? r.err : r.out, "") << shown;
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(b.at("s.pdf")));
  EXPECT_EQ(b.dump(), before);
}

// Every message the command line prints is a sentence: a capital letter first
// and a full stop (or a question answered by the usage) at the end.
TEST(CommandLine, MessagesAreSentences) {
  Books b;
  const std::string db = b.db();
  std::vector<std::vector<std::string>> lines = {
      {"export", "--db", db},
      {"export", "--out", b.at("x"), "--frobnicate", "--db", db},
      {"restore", "--db", db},
      {"safety-copies", "--restore", "one", "--db", db},
      {"import-online", b.at("f"), "--preview", "--replace", "--db", db},
      {"report", "--db", db},
      {"report", "lunch", "--db", db},
      {"report", "members", "--bogus", "--db", db},
      {"report", "gifts", "--from", "2024-01-01", "--db", db},
      {"report", "pledges", "--from", "2024-01-01", "--db", db},
      {"restore", b.at("nothing.json"), "--pin-file", b.at("nothing"), "--db", db},
      {"export", "--out", b.at("x"), "--encrypt", "--db", db},
  };
  for (const auto& args : lines) {
    auto r = run_program(args, "");
    EXPECT_NE(r.status, 0);
    std::string first = r.err.substr(0, r.err.find('\n'));
    const std::string prefix = "shepherdfolio: ";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    std::string message = first.substr(prefix.size());
    ASSERT_FALSE(message.empty());
    EXPECT_TRUE((message[0] >= 'A' && message[0] <= 'Z') || message[0] == '-') << message;
    EXPECT_EQ(message.back(), '.') << message;
  }
}

// A report written with --out appears under its name only when complete: a
// write that fails part way (a file-size limit here, as a full disk would)
// leaves the report that was there before.
TEST(CommandLine, AReportFileAppearsOnlyWhenComplete) {
  Ledger l;
  l.sql(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
      "INSERT INTO members (id, first_name, last_name, active, created_at, updated_at) "
      "SELECT 'm' || i, 'Member' || i, 'Surname' || i, 1, 'c', 'u' FROM n");
  fs::path out = l.dir.path / "members.csv";
  std::ofstream(out) << "the report of last week\n";
  const std::string db = l.s().db_path.string();
  l.state.reset();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16384, 16384};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(SF_RPC_BINARY, SF_RPC_BINARY, "report", "members", "--csv", "--out", out.c_str(), "--db",
            db.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(slurp(out), "the report of last week\n");
  for (const auto& e : fs::directory_iterator(l.dir.path))
    EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();

  // Without the limit the whole report replaces the old one.
  auto r = run_program({"report", "members", "--csv", "--out", out.string(), "--db", db}, "");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string written = slurp(out);
  EXPECT_TRUE(written.starts_with("Member,Household")) << written.substr(0, 80);
  EXPECT_NE(written.find("Member1499 Surname1499"), std::string::npos);
}

// Reads what the program writes on the terminal until `text` shows (its
// prompt), for at most `seconds`.
std::string read_until(int master, const std::string& text, int seconds = 20) {
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

// Waits for the program to end, reading what it still writes meanwhile so
// that it never blocks on the terminal.
int wait_draining(pid_t pid, int master) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[256];
      if (::read(master, buf, sizeof buf) < 0) ::usleep(10000);
    }
  }
  return status;
}

// Ctrl-C (and the other signals that end a program from its terminal) at a
// PIN or password prompt gives the terminal back with its echo on.
TEST(CommandLine, LeavingASecretsPromptGivesTheTerminalBack) {
  Books b;
  std::string backup = b.at("b.json");
  std::ofstream(backup) << "{}";
  struct Case {
    std::vector<std::string> args;
    const char* prompt;
    const char* keys;  // typed at the prompt; empty: a signal sent instead
    int signal;
  } cases[] = {
      {{"restore", backup, "--db", b.db()}, "Administrator PIN: ", "\x03", SIGINT},
      {{"restore", backup, "--db", b.db()}, "Administrator PIN: ", "\x1c", SIGQUIT},
      {{"export", "--out", b.at("sealed.json"), "--encrypt", "--db", b.db()},
       "Backup password: ",
       "\x03",
       SIGINT},
      {{"export", "--out", b.at("sealed.json"), "--encrypt", "--db", b.db()},
       "Backup password: ",
       "",
       SIGTERM},
      {{"export", "--out", b.at("sealed.json"), "--encrypt", "--db", b.db()},
       "Backup password: ",
       "",
       SIGHUP},
  };
  for (const Case& c : cases) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::string> argv_s = {SF_RPC_BINARY};
      argv_s.insert(argv_s.end(), c.args.begin(), c.args.end());
      std::vector<char*> argv;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // The terminal as the program found it, seen through a descriptor of our own.
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    std::string seen = read_until(master, c.prompt);
    ASSERT_NE(seen.find(c.prompt), std::string::npos) << seen;
    termios asking{};
    ASSERT_EQ(::tcgetattr(slave, &asking), 0);
    EXPECT_FALSE(asking.c_lflag & ECHO) << "the secret would be shown";
    if (*c.keys)
      ASSERT_EQ(::write(master, c.keys, 1), 1);
    else
      ::kill(pid, c.signal);
    int status = wait_draining(pid, master);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.prompt << " status " << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << c.prompt << " signal " << c.signal;
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.prompt << " signal " << c.signal;
    ::close(slave);
    ::close(master);
  }
  EXPECT_FALSE(fs::exists(b.at("sealed.json")));
}

// A sealed export asks for its password twice on the terminal, and asks
// before it uses a short one.
TEST(CommandLine, ASealedExportAsksForThePasswordTwice) {
  Books b;
  struct Step {
    const char* wait;  // shown by the program
    const char* type;  // then typed
  };
  struct Case {
    std::vector<Step> steps;
    int status;
    bool written;
  } cases[] = {
      {{{"Backup password: ", "correct horse battery\n"},
        {"The same password again: ", "correct horse battery\n"}},
       0,
       true},
      {{{"Backup password: ", "correct horse battery\n"}, {"The same password again: ", "correct horse\n"}},
       1,
       false},
      {{{"Backup password: ", "9letters!\n"},
        {"The same password again: ", "9letters!\n"},
        {"[y/N] ", "n\n"}},
       1,
       false},
      {{{"Backup password: ", "9letters!\n"},
        {"The same password again: ", "9letters!\n"},
        {"[y/N] ", "y\n"}},
       0,
       true},
      {{{"Backup password: ", "short\n"}}, 1, false},
  };
  for (const Case& c : cases) {
    fs::path out = b.dir.path / "sealed.json";
    fs::remove(out);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(SF_RPC_BINARY, SF_RPC_BINARY, "export", "--out", out.c_str(), "--encrypt", "--db",
              b.db().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (const Step& step : c.steps) {
      std::string seen = read_until(master, step.wait);
      ASSERT_NE(seen.find(step.wait), std::string::npos) << seen;
      ASSERT_EQ(::write(master, step.type, std::strlen(step.type)),
                static_cast<ssize_t>(std::strlen(step.type)));
    }
    int status = wait_draining(pid, master);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.steps[0].type << " " << status;
    EXPECT_EQ(fs::exists(out), c.written) << c.steps.back().type;
    if (c.written) {
      EXPECT_NE(slurp(out).find("\"shepherdfolio-desktop-backup-encrypted\""), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// A ledger kept private while locked shows its giving on the command line
// only to a run that gives the PIN; one that is not private needs none.
TEST(CommandLine, APrivateLedgerNeedsThePinForReads) {
  Books b;
  std::ofstream(b.at("pin")) << "246810\n";
  std::ofstream(b.at("wrong")) << "135790\n";
  const std::string db = b.db();
  b.sql("INSERT INTO ledger_settings (key, value) VALUES ('privacy.private_while_locked', 'true')");
  const std::string refused =
      "shepherdfolio: This ledger is private while locked: give --pin-file F, or run on a terminal to type "
      "the "
      "administrator PIN.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error, when it is told
  } cases[] = {
      {{"report", "members", "--db", db}, 1, refused},
      {{"report", "gifts", "--from", "2024-01-01", "--to", "2024-12-31", "--db", db}, 1, refused},
      {{"export", "--out", b.at("b.json"), "--db", db}, 1, refused},
      {{"report", "members", "--pin-file", b.at("wrong"), "--db", db}, 1, "shepherdfolio: Invalid PIN.\n"},
      {{"report", "members", "--pin-file", b.at("pin"), "--db", db}, 0, ""},
      {{"export", "--out", b.at("b.json"), "--pin-file", b.at("pin"), "--db", db}, 0, ""},
  };
  for (const Case& c : cases) {
    auto r = run_program(c.args, "");
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.err) << c.args[0];
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_TRUE(fs::exists(b.at("b.json")));
  b.sql("UPDATE ledger_settings SET value = 'false' WHERE key = 'privacy.private_while_locked'");
  EXPECT_EQ(run_program({"report", "members", "--db", db}, "").status, 0);
}

}  // namespace
