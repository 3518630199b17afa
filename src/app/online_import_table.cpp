// The online-edition import: a preview that only reads, and the import, a
// ledger write under the write check with the database locked throughout.
#include "app/bridge.h"
#include "online_import/online_import.h"

namespace bridge {

namespace {

struct PreviewArgs {
  std::string backup_json;
};
struct ImportArgs {
  std::string backup_json;
  bool replace = false;
};

const Command kOnlineImportCommands[] = {
    command<PreviewArgs>("preview_online_import", Access::Read, {{"backupJson", &PreviewArgs::backup_json}},
                         [](Context& c, const PreviewArgs& a) -> Reply {
                           auto r = online_import::preview_online_import(*c.db(), a.backup_json);
                           if (!r) return std::unexpected(r.error());
                           return online_import::to_json(*r);
                         }),
    command<ImportArgs>("import_online_backup", Access::Write,
                        {{"backupJson", &ImportArgs::backup_json}, {"replace", &ImportArgs::replace}},
                        [](Context& c, const ImportArgs& a) -> Reply {
                          auto r = online_import::import_online_backup(*c.db(), a.backup_json, a.replace,
                                                                       c.state.clock);
                          if (!r) return std::unexpected(r.error());
                          return online_import::to_json(*r);
                        }),
};

}  // namespace

std::span<const Command> online_import_commands() { return kOnlineImportCommands; }

}  // namespace bridge
