/*
 * Writes a file through a temporary neighbour and renames it into place. The order is open(), then
 * any number of write() and write_at() calls, then commit(). The members fd_ and tmp_ record what
 * is still to be cleaned up: the destructor closes the one and unlinks the other, so error paths
 * simply return.
 */
#include "lib/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

// write() may take only part of the bytes or be interrupted by a signal, so the loop continues
// with whatever is left.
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

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

std::expected<void, std::string> ReplacingFile::open(const fs::path& path) {
  target_ = path;
  folder_ = path.parent_path();
  // A bare name such as report.csv has no parent, and an empty path could not be opened as a
  // folder later.
  if (folder_.empty()) folder_ = ".";
  std::string name = (folder_ / (path.filename().string() + ".partial-XXXXXX")).string();
  // mkostemp replaces the X characters inside name itself; tmp_ gets the name only after success,
  // so the destructor never unlinks a file that was not made.
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    // Saved at once, because building the message may change errno.
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::unexpected("File not found: " + folder_.string());
    return std::unexpected("Cannot write to the folder " + folder_.string() + ": " + reason(err));
  }
  tmp_ = std::move(name);
  return {};
}

std::expected<void, std::string> ReplacingFile::failed(int err) {
  return std::unexpected("Cannot write " + target_.string() + ": " + reason(err));
}

std::expected<void, std::string> ReplacingFile::write(std::string_view bytes) {
  if (!write_all(fd_, bytes)) return failed(errno);
  size_ += bytes.size();
  return {};
}

std::expected<void, std::string> ReplacingFile::write_at(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    // pwrite leaves the file position alone, so a later write() still continues where the last one
    // ended. size_ is not changed either.
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

std::expected<void, std::string> ReplacingFile::commit() {
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(fd_) != 0) return failed(errno);
  int f = fd_;
  // Cleared before closing, so that the destructor does not close the same number again if close
  // reports an error.
  fd_ = -1;
  if (::close(f) != 0) return failed(errno);
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return failed(errno);
  tmp_.clear();
  // The rename itself is made durable by flushing the folder.
  int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or flushed is not reported as a failure: the target already
  // holds the new file.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes) {
  ReplacingFile f;
  if (auto r = f.open(path); !r) return r;
  if (auto r = f.write(bytes); !r) return r;
  return f.commit();
}
