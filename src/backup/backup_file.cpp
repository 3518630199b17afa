#include "backup/backup_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"

namespace backup {

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::unexpected("File not found: " + path.string());
    return std::unexpected("Cannot read " + path.string() + ": " + reason(err));
  }
  std::string out;
  // A folder opens read-only; reading it fails with EISDIR below.
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Cannot read " + path.string() + ": " + reason(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmp = (folder / (path.filename().string() + ".partial-XXXXXX")).string();
  Fd f{::mkstemp(tmp.data())};
  if (f.fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::unexpected("File not found: " + folder.string());
    return std::unexpected("Cannot write to the folder " + folder.string() + ": " + reason(err));
  }
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected("Cannot write " + path.string() + ": " + reason(err));
  };
  // mkstemp makes the file readable by its owner only, which suits a ledger's backup.
  if (!write_all(f.fd, bytes)) return fail(errno);
  if (::fsync(f.fd) != 0) return fail(errno);
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // The rename itself is made durable by flushing the folder.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) (void)::fsync(dir.fd);
  return {};
}

std::expected<uint64_t, std::string> export_backup_file(db::Db& db, const fs::path& path,
                                                        const std::optional<std::string>& password) {
  auto name = church_name_for_export(db);
  if (!name) return std::unexpected(name.error());
  auto text = password ? export_encrypted_backup(db, *name, *password) : export_backup(db, *name);
  if (!text) return std::unexpected(text.error());
  if (auto w = write_file_replacing(path, *text); !w) return std::unexpected(w.error());
  return text->size();
}

std::expected<void, std::string> restore_backup_file(db::Db& db, const fs::path& path,
                                                     const std::optional<std::string>& password, bool replace,
                                                     const BeforeWrite& before_write) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  if (password) return import_encrypted_backup(db, *text, *password, replace, before_write);
  auto doc = parse_backup(*text);
  if (!doc) return std::unexpected(doc.error());
  return import_parsed_backup(db, *doc, replace, before_write);
}

}  // namespace backup
