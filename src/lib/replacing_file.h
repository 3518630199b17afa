// Writing a user's file so that it appears under its name only when complete:
// backups, reports, statements as PDF. A file that was there before is either
// left untouched or replaced whole, never by a part of the new one.
//
// Writing goes to a temporary file beside the target ("NAME.partial-XXXXXX"
// in the same folder, readable by its owner only), which is flushed to disk
// (fsync) and then renamed over the target; the folder is flushed too. A
// failed write (disk full, a file-size limit, a folder that cannot be
// written) or a writer dropped before commit() removes the temporary file.
//
// Messages (PATH and FOLDER as given, REASON the system's text):
//   "File not found: FOLDER"                   the folder is missing
//   "Cannot write to the folder FOLDER: REASON"  the temporary file cannot be made
//   "Cannot write PATH: REASON"                writing, flushing or renaming failed
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// A file being written under its temporary name beside `target`. Destroyed
// before commit(), it removes the temporary file and the target is untouched.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  std::expected<void, std::string> open(const std::filesystem::path& target);
  std::expected<void, std::string> write(std::string_view bytes);
  std::expected<void, std::string> write_at(uint64_t offset, std::string_view bytes);
  // Flushes, renames over the target and flushes the folder.
  std::expected<void, std::string> commit();

  // Bytes written by write() so far.
  uint64_t size() const { return size_; }
  // The temporary file's path while it exists (empty before open and after commit).
  const std::string& temporary_path() const { return tmp_; }

 private:
  std::expected<void, std::string> failed(int err);

  std::filesystem::path target_, folder_;
  std::string tmp_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// `bytes` as the whole of the file `path`, through a ReplacingFile.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes);
