// What a backup file holds, told from its text when a restore fails, so that
// the message can say what to do: a sealed backup given to the plain restore,
// or a plain one given to the sealed restore.
#pragma once

#include <string_view>

namespace app {

enum class BackupKind {
  Plain,   // "format": "shepherdfolio-desktop-backup" with a "data" object
  Sealed,  // "format": "shepherdfolio-desktop-backup-encrypted" with "ciphertext_b64"
  Other,   // anything else (not JSON, another format, a damaged file)
};

// Parses `text` whole: meant for the failing path of a restore only.
BackupKind backup_kind(std::string_view text);

}  // namespace app
