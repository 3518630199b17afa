// The online-edition import: a preview that only reads, and the import, a
// ledger write under the write check with the database locked throughout.
//
// The file commands read the export from a file (`file`: a path here; the
// window's shell puts the path of the file the user chose in place of the
// page's token); the import runs on a worker and reports to AppState::work.
// Every import, merging or replacing, copies the ledger into its safety
// folder first (kept when the import changed it).
#include "app/bridge.h"
#include "backup/backup_file.h"
#include "backup/safety_copies.h"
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

struct FileArgs {
  std::string file;
};
struct ImportFileArgs {
  std::string file;
  bool replace = false;
};

Reply preview_file(Context& c, const FileArgs& a) {
  auto text = backup::read_file(a.file);
  if (!text) return std::unexpected(text.error());
  auto r = online_import::preview_online_import(*c.db(), *text);
  if (!r) return std::unexpected(r.error());
  return online_import::to_json(*r);
}

Reply import_file(Context& c, const ImportFileArgs& a) {
  Progress& work = c.state.work;
  work.cancel.store(false);
  auto text = backup::read_file(a.file, &work);
  auto finish = [&work](Reply r) {
    work.start(Phase::Idle, Unit::Rows, 0);
    return r;
  };
  if (!text) return finish(std::unexpected(text.error()));
  work.start(Phase::Checking, Unit::Rows, 0);
  auto preview = online_import::preview_online_import(*c.db(), *text);
  if (!preview) return finish(std::unexpected(preview.error()));
  if (work.cancelled()) return finish(std::unexpected(std::string(kCancelled)));
  backup::SafetyCopyGuard guard(*c.db(), c.state.db_path, c.state.clock, &work);
  const uint64_t rows =
      preview->households + preview->people + preview->funds + preview->contributions + preview->pledges;
  auto copy_then_write = [&]() -> std::expected<void, std::string> {
    if (auto made = guard.make(a.replace ? backup::kOpImportReplace : backup::kOpImportMerge); !made)
      return made;
    work.start(Phase::Writing, Unit::Rows, rows);
    return {};
  };
  auto r =
      online_import::import_online_backup(*c.db(), *text, a.replace, c.state.clock, &work, copy_then_write);
  if (!r) return finish(std::unexpected(r.error()));
  guard.settle();
  return finish(online_import::to_json(*r));
}

const Command kOnlineImportCommands[] = {
    command<PreviewArgs>("preview_online_import", Access::Read, {{"backupJson", &PreviewArgs::backup_json}},
                         [](Context& c, const PreviewArgs& a) -> Reply {
                           auto r = online_import::preview_online_import(*c.db(), a.backup_json);
                           if (!r) return std::unexpected(r.error());
                           return online_import::to_json(*r);
                         }),
    command<ImportArgs>(
        "import_online_backup", Access::Write,
        {{"backupJson", &ImportArgs::backup_json}, {"replace", &ImportArgs::replace}},
        [](Context& c, const ImportArgs& a) -> Reply {
          backup::SafetyCopyGuard guard(*c.db(), c.state.db_path, c.state.clock);
          auto r = online_import::import_online_backup(
              *c.db(), a.backup_json, a.replace, c.state.clock, nullptr,
              guard.before_write(a.replace ? backup::kOpImportReplace : backup::kOpImportMerge));
          if (!r) return std::unexpected(r.error());
          guard.settle();
          return online_import::to_json(*r);
        }),
    command<FileArgs>("preview_online_import_file", Access::Read, {{"file", &FileArgs::file}}, preview_file),
    command<ImportFileArgs>("import_online_file", Access::Write,
                            {{"file", &ImportFileArgs::file}, {"replace", &ImportFileArgs::replace}},
                            import_file, nullptr, true),
};

}  // namespace

std::span<const Command> online_import_commands() { return kOnlineImportCommands; }

}  // namespace bridge
