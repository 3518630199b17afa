// The command table as a whole: what each access makes dispatch do, and the
// table's JSON description.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/bridge.h"
#include "app/command_table_json.h"
#include "lib/json_reader.h"
#include "lib/test_util.h"

namespace {

constexpr const char* kUnlockToChange = "Unlock with your admin PIN to make changes.";
constexpr const char* kUnlockToImport = "Unlock with admin PIN to import.";

// Arguments that pass decoding for `cmd`: every required key with a value of
// its kind, optional keys left out.
std::string decodable_args(const bridge::Command& cmd) {
  std::string out = "{";
  for (const bridge::ArgSpec& a : cmd.args) {
    const char* value = nullptr;
    switch (a.kind) {
      case bridge::ArgKind::Text: value = "\"x\""; break;
      case bridge::ArgKind::Int64:
      case bridge::ArgKind::Int32: value = "1"; break;
      case bridge::ArgKind::Bool: value = "true"; break;
      case bridge::ArgKind::Texts:
      case bridge::ArgKind::Records: value = "[]"; break;
      case bridge::ArgKind::OptText:
      case bridge::ArgKind::OptInt64: break;
    }
    if (!value) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(a.key) + "\":" + value;
  }
  return out + "}";
}

std::string ledger_snapshot(AppState& s) {
  return testutil::query_text(
      s,
      "SELECT (SELECT COUNT(*) FROM members) || '/' || (SELECT COUNT(*) FROM households) || '/' || "
      "(SELECT COUNT(*) FROM funds) || '/' || (SELECT COUNT(*) FROM pledges) || '/' || "
      "(SELECT COUNT(*) FROM contributions) || '/' || (SELECT COUNT(*) FROM contribution_audit) || '/' || "
      "(SELECT COUNT(*) FROM backup_import_log)");
}

// Every command that changes the ledger is refused while the session is
// locked, with its own message, and changes nothing. The loop covers any
// command added to the table later.
TEST(CommandTable, EveryWriteIsRefusedWhileLocked) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  std::string before = ledger_snapshot(*state);
  int writes = 0;
  for (const bridge::Command& c : bridge::command_table()) {
    if (c.access == bridge::Access::Write) {
      ++writes;
      EXPECT_EQ(testutil::err(*state, c.name, decodable_args(c)), kUnlockToChange) << c.name;
      // The write check comes before the database lock: a broken lock is not reached.
      state->db.broken = true;
      EXPECT_EQ(testutil::err(*state, c.name, decodable_args(c)), kUnlockToChange) << c.name;
      state->db.broken = false;
    } else if (c.access == bridge::Access::ReplaceLedger) {
      ++writes;
      EXPECT_EQ(testutil::err(*state, c.name, decodable_args(c)), kUnlockToImport) << c.name;
    }
  }
  EXPECT_EQ(writes, 28);
  // The automatic backups' set-up and turning off take their own locks and
  // make the same check first.
  for (const char* name : {"set_up_auto_backup", "turn_off_auto_backup"}) {
    const bridge::Command* c = bridge::find_command(name);
    ASSERT_TRUE(c);
    EXPECT_EQ(testutil::err(*state, c->name, decodable_args(*c)), kUnlockToChange) << c->name;
  }
  EXPECT_EQ(ledger_snapshot(*state), before);
}

// Which commands change the ledger, and which of the two messages each gives.
TEST(CommandTable, AccessOfEachCommand) {
  std::set<std::string> write, replace, session;
  for (const bridge::Command& c : bridge::command_table()) {
    if (c.access == bridge::Access::Write) write.insert(c.name);
    if (c.access == bridge::Access::ReplaceLedger) replace.insert(c.name);
    if (c.access == bridge::Access::Session) session.insert(c.name);
  }
  EXPECT_EQ(write, (std::set<std::string>{"create_household",
                                          "rename_household",
                                          "create_member",
                                          "update_member",
                                          "create_pledge",
                                          "record_contribution",
                                          "correct_contribution",
                                          "void_contribution",
                                          "import_online_backup",
                                          "create_fund",
                                          "rename_fund",
                                          "set_fund_order",
                                          "delete_fund",
                                          "update_pledge",
                                          "delete_pledge",
                                          "merge_members",
                                          "post_contribution_batch",
                                          "set_statement_settings",
                                          "import_online_file",
                                          "save_batch_draft",
                                          "discard_batch_draft",
                                          "set_security_settings",
                                          "rename_church",
                                          "set_auto_backup_options"}));
  EXPECT_EQ(replace, (std::set<std::string>{"import_backup", "import_backup_encrypted", "restore_backup_file",
                                            "put_back_safety_copy"}));
  // Session access takes no lock: the progress of long work and its Cancel
  // answer while that work holds the database, and the automatic backups'
  // commands answer while a restore holds it. The PIN's own commands (a
  // change, a recovery code, a reset) prove who asks with the PIN or the code,
  // and take their locks themselves.
  EXPECT_EQ(session, (std::set<std::string>{
                         "setup_church", "lock_session", "work_progress", "cancel_work", "note_activity",
                         "change_pin", "new_recovery_code", "reset_pin_with_recovery_code",
                         "auto_backup_status", "set_up_auto_backup", "enter_auto_backup_password",
                         "turn_off_auto_backup", "run_auto_backup_now", "cancel_auto_backup"}));
}

// Reading needs no session: with it locked no read command asks for the PIN,
// and those without required arguments succeed.
TEST(CommandTable, ReadsNeedNoSession) {
  testutil::TempDir dir;
  auto state = testutil::open_ledger(dir);
  ASSERT_TRUE(state);
  // export_backup_file and save_year_end_pdf write their file ("x") here.
  std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  int reads = 0;
  for (const bridge::Command& c : bridge::command_table()) {
    if (c.access != bridge::Access::Read) continue;
    ++reads;
    bridge::Reply r = bridge::call(*state, c.name, decodable_args(c));
    if (!r) {
      EXPECT_NE(r.error(), kUnlockToChange) << c.name;
      EXPECT_NE(r.error(), kUnlockToImport) << c.name;
    }
    bool required = false;
    for (const bridge::ArgSpec& a : c.args)
      required |= a.kind != bridge::ArgKind::OptText && a.kind != bridge::ArgKind::OptInt64;
    if (!required) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? std::string() : r.error());
    }
  }
  std::filesystem::current_path(was);
  EXPECT_EQ(reads, 34);
}

TEST(CommandTable, JsonDescribesEveryCommandAndArgument) {
  std::string text = bridge::command_table_json();
  auto doc = json::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto commands = json::root(*doc).find("commands");
  ASSERT_TRUE(commands && commands->is_array());
  const auto& table = bridge::command_table();
  size_t i = 0;
  for (json::Value c : commands->elements()) {
    ASSERT_LT(i, table.size());
    EXPECT_EQ(c.find("name")->string(), table[i].name);
    EXPECT_EQ(c.find("access")->string(), bridge::access_name(table[i].access));
    size_t n = 0;
    for (json::Value a : c.find("args")->elements()) {
      ASSERT_LT(n, table[i].args.size()) << table[i].name;
      EXPECT_EQ(a.find("key")->string(), table[i].args[n].key);
      ++n;
    }
    EXPECT_EQ(n, table[i].args.size()) << table[i].name;
    ++i;
  }
  EXPECT_EQ(i, table.size());
  // One entry in full, and the kinds the others use.
  EXPECT_NE(text.find(R"({"name":"record_contribution","access":"write","args":[)"
                      R"({"key":"memberId","kind":"text","optional":false},)"
                      R"({"key":"fundId","kind":"text","optional":false},)"
                      R"({"key":"amountCents","kind":"int64","optional":false},)"
                      R"({"key":"giftDate","kind":"text","optional":false},)"
                      R"({"key":"method","kind":"text","optional":false},)"
                      R"({"key":"memo","kind":"text","optional":true},)"
                      R"({"key":"pledgeId","kind":"text","optional":true}]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"key":"year","kind":"int32","optional":false})"), std::string::npos);
  EXPECT_NE(text.find(R"({"key":"limit","kind":"int64","optional":true})"), std::string::npos);
  EXPECT_NE(text.find(R"({"name":"import_backup","access":"replace_ledger","args":[)"
                      R"({"key":"backupJson","kind":"text","optional":false},)"
                      R"({"key":"replace","kind":"bool","optional":false}]})"),
            std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"commands":[{"name":"get_bootstrap_state","access":"read","args":[]},)"));
}

}  // namespace
