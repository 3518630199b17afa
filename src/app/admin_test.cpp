// The administration a treasurer needs: the PIN changed, a forgotten PIN
// reset with the recovery code, the church renamed, the session locked after
// a time without activity (with a clock the test moves), and the ledger kept
// private while locked.
#include <gtest/gtest.h>

#include <regex>

#include "app/bridge.h"
#include "app/session.h"
#include "lib/auth.h"
#include "lib/json_reader.h"
#include "lib/test_util.h"

using testutil::err;
using testutil::ok;

namespace {

using namespace std::chrono_literals;

constexpr const char* kUnlockToChange = "Unlock with your admin PIN to make changes.";

// A set-up ledger (PIN 246810) whose clock the test moves.
struct Church : testutil::Ledger {
  Instant now = Instant(std::chrono::sys_days{std::chrono::year{2025} / 3 / 2}) + 9h;
  Church() : testutil::Ledger(false) {
    state->clock = [this] { return now; };
    testutil::ok(s(), "setup_church", R"({"name":"Grace Chapel","adminPin":"246810"})");
  }
  std::string code_from(const std::string& reply) {
    auto doc = json::parse(reply);
    EXPECT_TRUE(doc);
    auto v = doc ? json::root(*doc).find("recovery_code") : std::nullopt;
    return v ? v->string() : "";
  }
  bool unlocks(const std::string& pin) {
    auto r = bridge::call(s(), "unlock_session", "{\"adminPin\":\"" + pin + "\"}");
    return r.has_value();
  }
  bool open() { return commands::require_write(s()).has_value(); }
};

}  // namespace

TEST(Admin, ThePinIsChangedOnlyWithTheCurrentOne) {
  Church c;
  std::string hash = c.text("SELECT admin_pin_hash FROM church_profile");
  struct {
    const char* args;
    const char* message;
  } refusals[] = {
      {R"({"currentPin":"135790","newPin":"987654"})", "The current PIN is not right; nothing was changed."},
      {R"({"currentPin":"246810","newPin":"98765"})", "PIN must be at least 6 characters."},
      {R"({"currentPin":"","newPin":"987654"})", "The current PIN is not right; nothing was changed."},
  };
  for (const auto& r : refusals) EXPECT_EQ(err(c.s(), "change_pin", r.args), r.message) << r.args;
  EXPECT_EQ(c.text("SELECT admin_pin_hash FROM church_profile"), hash);

  EXPECT_EQ(ok(c.s(), "change_pin", R"({"currentPin":"246810","newPin":"987654"})"), "null");
  EXPECT_FALSE(c.unlocks("246810"));
  EXPECT_TRUE(c.unlocks("987654"));
  std::string now = c.text("SELECT admin_pin_hash FROM church_profile");
  EXPECT_TRUE(now.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(now.find("987654"), std::string::npos);
}

TEST(Admin, TheChurchIsRenamedWithAnOpenSession) {
  Church c;
  EXPECT_EQ(err(c.s(), "rename_church", R"({"name":"  \t "})"), "Enter a church name.");
  EXPECT_EQ(ok(c.s(), "rename_church", R"({"name":"  Grace Fellowship "})"), "null");
  EXPECT_EQ(c.text("SELECT name FROM church_profile"), "Grace Fellowship");
  ok(c.s(), "lock_session");
  EXPECT_EQ(err(c.s(), "rename_church", R"({"name":"Other"})"), kUnlockToChange);
  EXPECT_EQ(c.text("SELECT name FROM church_profile"), "Grace Fellowship");
}

// The code is shown once and kept only as a hash; with it a forgotten PIN is
// replaced, the session opens, and the code is renewed (the old one is spent).
TEST(Admin, AForgottenPinIsResetWithTheRecoveryCodeWhichIsThenRenewed) {
  Church c;
  ok(c.s(), "lock_session");
  EXPECT_EQ(err(c.s(), "reset_pin_with_recovery_code",
                R"({"recoveryCode":"AAAAA-AAAAA-AAAAA-AAAAA","newPin":"111111"})"),
            "No recovery code was made for this ledger, so a forgotten PIN cannot be reset; a backup "
            "restored into a "
            "new ledger is the way back.");
  EXPECT_EQ(err(c.s(), "new_recovery_code", R"({"adminPin":"000000"})"),
            "The PIN is not right; no code was made.");
  std::string code = c.code_from(ok(c.s(), "new_recovery_code", R"({"adminPin":"246810"})"));
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-Z]{5}(-[0-9A-Z]{5}){3}"))) << code;
  std::string stored = c.text("SELECT value FROM ledger_settings WHERE key = 'local.recovery_code_hash'");
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  EXPECT_EQ(c.text("SELECT COUNT(*) FROM ledger_settings WHERE value LIKE '%" + code.substr(0, 5) + "%'"),
            "0");
  EXPECT_FALSE(c.open());

  std::string hash = c.text("SELECT admin_pin_hash FROM church_profile");
  EXPECT_EQ(err(c.s(), "reset_pin_with_recovery_code",
                R"({"recoveryCode":"00000-00000-00000-00000","newPin":"111111"})"),
            "This recovery code is not the one made for this ledger; check it and try again.");
  EXPECT_EQ(
      err(c.s(), "reset_pin_with_recovery_code", "{\"recoveryCode\":\"" + code + "\",\"newPin\":\"111\"}"),
      "PIN must be at least 6 characters.");
  EXPECT_EQ(c.text("SELECT admin_pin_hash FROM church_profile"), hash);
  EXPECT_FALSE(c.open());

  // Typed loosely (lower case, blanks for hyphens): still the code.
  std::string loose = code;
  for (char& ch : loose)
    ch = ch == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string renewed = c.code_from(ok(c.s(), "reset_pin_with_recovery_code",
                                       "{\"recoveryCode\":\"" + loose + "\",\"newPin\":\"111111\"}"));
  EXPECT_NE(renewed, code);
  EXPECT_TRUE(c.open());
  EXPECT_EQ(commands::require_write(c.s()).value(), "admin");
  EXPECT_FALSE(c.unlocks("246810"));
  EXPECT_TRUE(c.unlocks("111111"));
  // The old code is spent; the new one works.
  EXPECT_EQ(
      err(c.s(), "reset_pin_with_recovery_code", "{\"recoveryCode\":\"" + code + "\",\"newPin\":\"222222\"}"),
      "This recovery code is not the one made for this ledger; check it and try again.");
  c.code_from(ok(c.s(), "reset_pin_with_recovery_code",
                 "{\"recoveryCode\":\"" + renewed + "\",\"newPin\":\"222222\"}"));
  EXPECT_TRUE(c.unlocks("222222"));
  EXPECT_EQ(
      ok(c.s(), "get_settings"),
      R"({"church_name":"Grace Chapel","idle_lock_minutes":15,"private_while_locked":false,"recovery_code_made":true})");
}

// A backup carries the ledger's records and settings, never who may change
// the ledger: restored over another ledger, it brings neither its PIN nor its
// recovery code (both stay on the machine that made them), while its privacy
// setting travels and is followed at once.
TEST(Admin, ARestoredBackupBringsNeitherItsPinNorItsRecoveryCode) {
  Church a;
  std::string a_code = a.code_from(ok(a.s(), "new_recovery_code", R"({"adminPin":"246810"})"));
  ok(a.s(), "change_pin", R"({"currentPin":"246810","newPin":"135790"})");
  ok(a.s(), "create_member", R"({"firstName":"Ann","lastName":"Lee"})");
  ok(a.s(), "set_security_settings", R"({"idleLockMinutes":20,"privateWhileLocked":true})");
  std::string backup = ok(a.s(), "export_backup");
  EXPECT_EQ(backup.find("recovery"), std::string::npos);
  EXPECT_EQ(backup.find("$argon2id$"), std::string::npos);

  Church b;  // PIN 246810
  std::string b_code = b.code_from(ok(b.s(), "new_recovery_code", R"({"adminPin":"246810"})"));
  std::string b_pin_hash = b.text("SELECT admin_pin_hash FROM church_profile");
  std::string b_code_hash =
      b.text("SELECT value FROM ledger_settings WHERE key = 'local.recovery_code_hash'");
  ok(b.s(), "import_backup", "{\"backupJson\":" + backup + ",\"replace\":true}");
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM members WHERE first_name = 'Ann'"), "1");
  EXPECT_EQ(b.text("SELECT admin_pin_hash FROM church_profile"), b_pin_hash);
  EXPECT_EQ(b.text("SELECT value FROM ledger_settings WHERE key = 'local.recovery_code_hash'"), b_code_hash);

  // The restored privacy is followed without a restart.
  ok(b.s(), "lock_session");
  EXPECT_EQ(err(b.s(), "list_members"), bridge::kPrivateWhileLocked);
  EXPECT_EQ(
      ok(b.s(), "get_settings"),
      R"({"church_name":"Grace Chapel","idle_lock_minutes":20,"private_while_locked":true,"recovery_code_made":true})");
  // a's PIN and a's code do not open b; b's own still do.
  EXPECT_FALSE(b.unlocks("135790"));
  EXPECT_EQ(err(b.s(), "reset_pin_with_recovery_code",
                "{\"recoveryCode\":\"" + a_code + "\",\"newPin\":\"111111\"}"),
            "This recovery code is not the one made for this ledger; check it and try again.");
  EXPECT_EQ(b.text("SELECT admin_pin_hash FROM church_profile"), b_pin_hash);
  EXPECT_TRUE(b.unlocks("246810"));
  ok(b.s(), "lock_session");
  b.code_from(ok(b.s(), "reset_pin_with_recovery_code",
                 "{\"recoveryCode\":\"" + b_code + "\",\"newPin\":\"111111\"}"));
  EXPECT_TRUE(b.unlocks("111111"));
}

// The session locks after the idle minutes without activity; activity is any
// command but the polls of long work. Once locked that way it stays locked.
TEST(Admin, TheSessionLocksAfterTheIdleMinutesWithoutActivity) {
  Church c;  // set-up opened the session at 09:00
  c.now += 14min;
  ok(c.s(), "list_funds");  // activity at 09:14
  c.now += 15min;           // 09:29: exactly the idle minutes since
  EXPECT_TRUE(c.open());
  c.now += 1s;
  for (int i = 0; i < 3; ++i) ok(c.s(), "work_progress");  // polls are not activity
  EXPECT_FALSE(c.open());
  EXPECT_EQ(err(c.s(), "create_fund", R"({"name":"Roof"})"), kUnlockToChange);
  // Later activity does not open it again; the bootstrap state says locked.
  ok(c.s(), "note_activity");
  c.now += 1min;
  EXPECT_FALSE(c.open());
  EXPECT_NE(ok(c.s(), "get_bootstrap_state").find("\"session_unlocked\":false"), std::string::npos);
  EXPECT_TRUE(commands::lock_if_expired(c.s()));  // the window is told, once
  EXPECT_FALSE(commands::lock_if_expired(c.s()));

  // Unlocked again: the window's own check locks it once the time runs out.
  EXPECT_TRUE(c.unlocks("246810"));
  c.now += 10min;
  EXPECT_FALSE(commands::lock_if_expired(c.s()));
  ok(c.s(), "note_activity");  // the page reports typing
  c.now += 15min;
  EXPECT_FALSE(commands::lock_if_expired(c.s()));
  c.now += 1ms;
  EXPECT_TRUE(commands::lock_if_expired(c.s()));
  EXPECT_FALSE(commands::lock_if_expired(c.s()));
  EXPECT_FALSE(c.open());

  // The page's polls (the progress of long work, the automatic backups'
  // status, asked every second or two) do not hold the lock off.
  EXPECT_TRUE(c.unlocks("246810"));
  for (int minute = 0; minute < 15; ++minute) {
    c.now += 1min;
    ok(c.s(), "work_progress");
    ok(c.s(), "auto_backup_status");
  }
  c.now += 1ms;
  EXPECT_TRUE(commands::lock_if_expired(c.s()));

  // A setting of its own: 5 minutes, or 0 for never (the eight hours still end it).
  EXPECT_TRUE(c.unlocks("246810"));
  EXPECT_EQ(err(c.s(), "set_security_settings", R"({"idleLockMinutes":1441,"privateWhileLocked":false})"),
            "Lock after must be from 0 (never) to 1440 minutes.");
  EXPECT_EQ(err(c.s(), "set_security_settings", R"({"idleLockMinutes":-1,"privateWhileLocked":false})"),
            "Lock after must be from 0 (never) to 1440 minutes.");
  ok(c.s(), "set_security_settings", R"({"idleLockMinutes":5,"privateWhileLocked":false})");
  c.now += 5min + 1s;
  EXPECT_FALSE(c.open());
  EXPECT_TRUE(c.unlocks("246810"));
  ok(c.s(), "set_security_settings", R"({"idleLockMinutes":0,"privateWhileLocked":false})");
  c.now += 7h;
  EXPECT_TRUE(c.open());
  EXPECT_FALSE(commands::lock_if_expired(c.s()));
  c.now += 1h + 1s;  // past the eight hours of the unlock
  EXPECT_TRUE(commands::lock_if_expired(c.s()));
  EXPECT_EQ(c.text("SELECT value FROM ledger_settings WHERE key = 'lock.idle_minutes'"), "0");
}

// Private while locked: every read that shows giving is refused while the
// session is locked; the bootstrap state, the unlock and the settings answer.
TEST(Admin, APrivateLedgerShowsNoGivingWhileLocked) {
  Church c;
  ok(c.s(), "create_member", R"({"firstName":"Ann","lastName":"Lee"})");
  ok(c.s(), "set_security_settings", R"({"idleLockMinutes":15,"privateWhileLocked":true})");
  std::string members = ok(c.s(), "list_members");  // open: shown
  ok(c.s(), "lock_session");
  std::string boot = ok(c.s(), "get_bootstrap_state");
  EXPECT_NE(boot.find("\"session_unlocked\":false"), std::string::npos) << boot;
  EXPECT_TRUE(boot.ends_with(",\"private_while_locked\":true}")) << boot;
  ok(c.s(), "get_settings");

  // Every read of the table but the few that show no giving, its arguments
  // well formed (every required key with a value of its kind).
  std::set<std::string> answered;
  for (const bridge::Command& cmd : bridge::command_table()) {
    if (cmd.access != bridge::Access::Read) continue;
    std::string args = "{";
    for (const bridge::ArgSpec& a : cmd.args) {
      const char* value = nullptr;
      switch (a.kind) {
        case bridge::ArgKind::Text: value = "\"x\""; break;
        case bridge::ArgKind::Int64:
        case bridge::ArgKind::Int32: value = "2025"; break;
        case bridge::ArgKind::Bool: value = "false"; break;
        case bridge::ArgKind::Texts:
        case bridge::ArgKind::Records: value = "[]"; break;
        case bridge::ArgKind::OptText:
        case bridge::ArgKind::OptInt64: break;
      }
      if (value) args += std::string(args.size() > 1 ? "," : "") + "\"" + a.key + "\":" + value;
    }
    auto r = bridge::call(c.s(), cmd.name, args + "}");
    if (r || r.error() != bridge::kPrivateWhileLocked) answered.insert(cmd.name);
  }
  EXPECT_EQ(answered, (std::set<std::string>{"get_bootstrap_state", "get_settings", "unlock_session"}));
  EXPECT_EQ(err(c.s(), "list_members"), bridge::kPrivateWhileLocked);
  EXPECT_EQ(err(c.s(), "financial_summary", R"({"fromDate":"2025-01-01","toDate":"2025-12-31"})"),
            bridge::kPrivateWhileLocked);

  EXPECT_TRUE(c.unlocks("246810"));
  EXPECT_EQ(ok(c.s(), "list_members"), members);
  // Off again: a locked ledger shows its lists, as it always did.
  ok(c.s(), "set_security_settings", R"({"idleLockMinutes":15,"privateWhileLocked":false})");
  ok(c.s(), "lock_session");
  EXPECT_EQ(ok(c.s(), "list_members"), members);
}

// Through `shepherdfolio rpc`, as a script would: the PIN changed, a code
// made and used, the private setting followed.
TEST(Admin, ThroughTheRpcProgram) {
  testutil::TempDir dir;
  std::string db = (dir.path / "church.sqlite").string();
  // One request a run, as set-up and the PIN's commands answer from a worker;
  // `unlock_first`: a PIN to unlock with before it.
  auto one = [&](const std::string& cmd, const std::string& args, const std::string& unlock_first = "") {
    std::string input;
    if (!unlock_first.empty())
      input += R"({"id":0,"cmd":"unlock_session","args":{"adminPin":")" + unlock_first + "\"}}\n";
    input += R"({"id":1,"cmd":")" + cmd + R"(","args":)" + args + "}\n";
    auto run = testutil::run_rpc({"--db", db}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.lines.empty() ? std::string() : run.lines.back();
  };
  EXPECT_EQ(one("setup_church", R"({"name":"Grace","adminPin":"246810"})"), R"({"id":1,"result":null})");
  std::smatch m;
  std::string made = one("new_recovery_code", R"({"adminPin":"246810"})");
  ASSERT_TRUE(std::regex_match(
      made, m, std::regex(R"re(\{"id":1,"result":\{"recovery_code":"([0-9A-Z-]{23})"\}\})re")))
      << made;
  std::string code = m[1];
  EXPECT_EQ(one("change_pin", R"({"currentPin":"246810","newPin":"135790"})"), R"({"id":1,"result":null})");
  EXPECT_EQ(one("set_security_settings", R"({"idleLockMinutes":15,"privateWhileLocked":true})", "135790"),
            R"({"id":1,"result":null})");
  // A new process starts locked: private reads are refused; the old PIN is
  // gone; the code resets the PIN and opens the session for what follows.
  EXPECT_EQ(one("list_members", "{}"),
            std::string(R"({"id":1,"error":")") + bridge::kPrivateWhileLocked + "\"}");
  EXPECT_EQ(one("unlock_session", R"({"adminPin":"246810"})"), R"({"id":1,"error":"Invalid PIN."})");
  EXPECT_TRUE(one("reset_pin_with_recovery_code", R"({"recoveryCode":")" + code + R"(","newPin":"999999"})")
                  .starts_with(R"({"id":1,"result":{"recovery_code":")"));
  EXPECT_EQ(one("list_members", "{}", "999999"), R"({"id":1,"result":[]})");
}
