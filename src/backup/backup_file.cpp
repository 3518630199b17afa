/*
 * Connects the ledger's streaming export and its import to files on disk. An export pushes pieces
 * through a small callback into a replacing file and commits it last, so an early return on an
 * error or cancellation leaves an earlier backup in place. A restore reads the file whole, lets
 * its content and the password decide between the plain and the sealed route, and hands the text
 * to the matching import.
 */
#include "backup/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/backup_verify.h"
#include "lib/clock.h"

namespace backup {

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  // Negative means nothing to close. A copy would close the same descriptor again, so keep it a
  // single local.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path, Progress* progress) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::unexpected("File not found: " + path.string());
    return std::unexpected("Cannot read " + path.string() + ": " + reason(err));
  }
  std::string out;
  struct stat st {};
  // The size is a hint for the reservation and the progress total; the loop below reads until end
  // of file whatever it says.
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
    if (progress) progress->start(Phase::Reading, Unit::Bytes, static_cast<uint64_t>(st.st_size));
  }
  // A folder opens read-only; reading it fails with EISDIR below.
  char buf[1 << 16];
  for (;;) {
    if (progress && progress->cancelled()) return std::unexpected(std::string(kCancelled));
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived: try again, passing the cancel check
      // on the way.
      if (errno == EINTR) continue;
      return std::unexpected("Cannot read " + path.string() + ": " + reason(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (progress) progress->advance(static_cast<uint64_t>(n));
  }
  return out;
}

std::expected<uint64_t, std::string> export_backup_file(db::Db& db, const fs::path& path,
                                                        const std::optional<std::string>& password,
                                                        Progress* progress) {
  if (password && password->size() < kMinPasswordBytes)
    return std::unexpected(std::string("Backup password must be at least 8 characters."));
  auto name = church_name_for_export(db);
  if (!name) return std::unexpected(name.error());
  ReplacingFile f;
  if (auto r = f.open(path); !r) return std::unexpected(r.error());
  auto to_file = [&f](std::string_view piece) { return f.write(piece); };
  if (password) {
    if (auto r = stream_encrypted_export(db, *name, *password, to_file, progress); !r)
      return std::unexpected(r.error());
  } else {
    if (progress) {
      auto rows = count_ledger_rows(db);
      if (!rows) return std::unexpected(rows.error());
      progress->start(Phase::Writing, Unit::Rows, *rows);
    }
    DesktopBackup head{std::string(kFormat), kVersion, now_iso(), *name, {}, {}};
    DocumentSink sink{to_file};
    auto doc = stream_export(db, head, false, sink, progress);
    if (!doc) return std::unexpected(doc.error());
    // Must come before the commit, or the file would appear under its name without its checksum.
    if (auto r = f.write_at(doc->checksum_at, doc->checksum); !r) return std::unexpected(r.error());
  }
  // The last point at which cancelling still keeps the old backup; the commit below puts the new
  // one in its place.
  if (progress && progress->cancelled()) return std::unexpected(std::string(kCancelled));
  if (auto r = f.commit(); !r) return std::unexpected(r.error());
  return f.size();
}

std::expected<RestoredRows, std::string> restore_backup_file(db::Db& db, const fs::path& path,
                                                             const std::optional<std::string>& password,
                                                             bool replace, const BeforeWrite& before_write,
                                                             Progress* progress) {
  auto text = read_file(path, progress);
  if (!text) return std::unexpected(text.error());
  RestoredRows rows;
  // The file's own kind decides: a plain backup needs no password, a sealed
  // one cannot do without.
  BackupKind kind = detect_backup_kind(*text);
  if (kind == BackupKind::Sealed && !password) return std::unexpected(std::string(kSealedNeedsPassword));
  // Text not recognized as plain takes this route when there is a password and so gets the sealed
  // import's messages; without one, text that is not sealed goes to parse_backup.
  if (password && kind != BackupKind::Plain) {
    // Works inside the text's own buffer, so nothing after this call may rely on its content.
    auto r = import_encrypted_backup_in_place(db, *text, *password, replace, before_write, progress, &rows);
    if (!r) return std::unexpected(r.error());
    return rows;
  }
  auto doc = parse_backup(*text, progress);
  if (!doc) return std::unexpected(doc.error());
  rows = rows_of(*doc);
  auto r = import_parsed_backup(db, *doc, replace, before_write, progress);
  if (!r) return std::unexpected(r.error());
  return rows;
}

}  // namespace backup
