// The commands of the automatic backups off this disk (app/auto_backups.h).
//
// None of them waits for the database while a restore or an export holds it
// for long, except those that change the settings: auto_backup_status
// answers from what it read last, and the backup itself runs on the runner's
// own thread. Setting up, changing and turning off need the PIN session;
// running a backup, entering the password for this run and reading the
// status do not (an export needs none either). `folder` is a path here; the
// window's shell puts the path of the folder the user chose in place of the
// page's token.
#include "app/auto_backups.h"
#include "app/bridge.h"
#include "lib/json_writer.h"

namespace bridge {

namespace {

struct NoArgs {};
struct SetUpArgs {
  std::string folder;
  std::string password;
  bool remember = false;
};
struct PasswordArgs {
  std::string password;
  bool remember = false;
};
struct OptionsArgs {
  int32_t keep = 0;
  int32_t warn_days = 0;
};

Reply note_or(const std::expected<std::string, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  JsonWriter w;
  w.begin_object();
  w.field("note", r->empty() ? std::nullopt : std::optional<std::string>(*r));
  w.end_object();
  return w.out;
}

Reply null_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string("null");
}

Check options_rules(const OptionsArgs& a) { return auto_backup::check_options(a.keep, a.warn_days); }

const Command kAutoBackupCommands[] = {
    // The page asks for the status every second or two: a poll, not a sign
    // that someone is at the window (it must not hold the idle lock off).
    poll(keeps_members(command<NoArgs>(
        "auto_backup_status", Access::Session, {},
        [](Context& c, const NoArgs&) -> Reply { return auto_backup::status_json(c.state); }))),
    keeps_members(command<SetUpArgs>("set_up_auto_backup", Access::Session,
                                     {{"folder", &SetUpArgs::folder},
                                      {"password", &SetUpArgs::password},
                                      {"remember", &SetUpArgs::remember}},
                                     [](Context& c, const SetUpArgs& a) {
                                       return note_or(
                                           auto_backup::set_up(c.state, a.folder, a.password, a.remember));
                                     })),
    keeps_members(
        command<PasswordArgs>("enter_auto_backup_password", Access::Session,
                              {{"password", &PasswordArgs::password}, {"remember", &PasswordArgs::remember}},
                              [](Context& c, const PasswordArgs& a) {
                                return note_or(auto_backup::enter_password(c.state, a.password, a.remember));
                              })),
    keeps_members(command<OptionsArgs>(
        "set_auto_backup_options", Access::Write,
        {{"keep", &OptionsArgs::keep}, {"warnDays", &OptionsArgs::warn_days}},
        [](Context& c, const OptionsArgs& a) {
          return null_or(auto_backup::set_options(c.db(), c.state, a.keep, a.warn_days));
        },
        options_rules)),
    keeps_members(
        command<NoArgs>("turn_off_auto_backup", Access::Session, {},
                        [](Context& c, const NoArgs&) { return null_or(auto_backup::turn_off(c.state)); })),
    keeps_members(
        command<NoArgs>("run_auto_backup_now", Access::Session, {},
                        [](Context& c, const NoArgs&) { return null_or(auto_backup::start_now(c.state)); })),
    keeps_members(command<NoArgs>("cancel_auto_backup", Access::Session, {},
                                  [](Context& c, const NoArgs&) -> Reply {
                                    auto_backup::cancel(c.state);
                                    return std::string("null");
                                  })),
};

}  // namespace

std::span<const Command> auto_backup_commands() { return kAutoBackupCommands; }

}  // namespace bridge
