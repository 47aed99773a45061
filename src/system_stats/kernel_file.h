#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::system_stats::detail {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// An O_PATH handle of the directory every kernel path is opened relative to. While it can't be
// opened the handle is -1, so that every read fails instead of the program; it is tried again at
// each use, since running out of descriptors once must not blind a panel for good.
class RootDirectory {
 public:
  RootDirectory() = default;
  explicit RootDirectory(const char* path);
  int get();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd fd_;
};

// `path` below `dir_fd` opened for listing; -1 on failure, with errno set.
UniqueFd open_directory(int dir_fd, const char* path);
// A failure to open that says nothing of the file itself (no descriptor or memory to spare, no
// root yet): worth trying again later.
bool is_transient(int error);

// Reads kernel files into one buffer reused from read to read, so that reading allocates only
// while the buffer still grows to the largest file.
class KernelFile {
 public:
  // The whole of `path` below `dir_fd` with ONE read(2): procfs files of a single record and
  // sysfs attributes come whole from one read. Absent when the file can't be opened or read.
  // Valid until the next read.
  std::optional<std::span<char>> read(int dir_fd, const char* path);
  // As read(), but reads until end of file: a seq_file of many records (/proc/mounts) hands out
  // no more than its own page-sized buffer per read(2), however large ours is.
  std::optional<std::span<char>> read_to_end(int dir_fd, const char* path);
  // The whole of an open file from offset 0, with one pread(2): a file kept open and read again
  // each refresh costs one system call instead of three.
  std::optional<std::span<char>> read_again(int fd);

 private:
  std::optional<std::span<char>> read_fd(int fd, bool to_end);
  std::optional<std::span<char>> pread_whole(int fd);
  std::vector<char> buffer_;
};

// A procfs file opened once and read again from offset 0, for which the kernel makes a fresh
// snapshot: one system call a read instead of three. Anything else (a test's tree, a file bound
// over a procfs one) is opened afresh at each read, so that a file replaced or removed reads as
// such; so is everything while the descriptor limit leaves no room to keep files.
class KeptFile {
 public:
  explicit KeptFile(const char* path) : path_(path) {}
  // `path` below `dir_fd`, whole, as KernelFile::read_again gives it; absent when unreadable.
  std::optional<std::span<char>> read(int dir_fd, KernelFile& file);
  // Found, at a read that succeeded, not to be on procfs.
  bool elsewhere() const { return elsewhere_; }

 private:
  const char* path_;
  UniqueFd fd_;
  bool elsewhere_ = false;  // found not to be on procfs, and so never kept
};

// True when the open file lives on procfs, whose files and directories cannot be replaced.
bool on_procfs(int fd);
// Whether descriptors may be kept at all under the current soft limit.
bool may_keep_descriptors();

inline std::string_view as_text(std::span<const char> bytes) {
  return {bytes.data(), bytes.size()};
}

}  // namespace velmo::system_stats::detail
