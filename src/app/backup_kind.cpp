/*
 * Tells a plain backup from a sealed one by the format name in its JSON, and accepts either only
 * when its content is there with the right type.
 */
#include "app/backup_kind.h"

#include "backup/backup_document.h"
#include "backup/backup_encrypted.h"
#include "lib/json_reader.h"

namespace app {

BackupKind backup_kind(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return BackupKind::Other;
  json::Value top = json::root(*doc);
  if (!top.is_object()) return BackupKind::Other;
  auto format = top.find("format");
  if (!format || !format->is_string()) return BackupKind::Other;
  std::string f = format->string();
  if (f == backup::kFormat) {
    // A known format name without its content falls through to Other.
    auto data = top.find("data");
    if (data && data->is_object()) return BackupKind::Plain;
  } else if (f == backup::kEncryptedFormat) {
    auto sealed = top.find("ciphertext_b64");
    if (sealed && sealed->is_string()) return BackupKind::Sealed;
  }
  return BackupKind::Other;
}

}  // namespace app
