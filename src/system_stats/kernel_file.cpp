/*
 * Owns descriptors and reads whole files through one growing buffer that starts at 4096 bytes.
 * KeptFile tries its open descriptor first, falls back to opening by path, and keeps the new
 * descriptor only on procfs and within the descriptor budget. The spans returned point into the
 * KernelFile's buffer, so the next read through the same KernelFile overwrites or moves them.
 */
#include "system_stats/kernel_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "system_stats/descriptors.h"

namespace velmo::system_stats::detail {

namespace {

constexpr std::size_t initial_size = 4096;
// No file we read comes near this; a larger one is hostile and counts as unreadable.
constexpr std::size_t maximum_size = std::size_t{64} << 20;

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and go on holding its number.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

RootDirectory::RootDirectory(const char* path) : path_(path) {}

int RootDirectory::get() {
  if (fd_.get() < 0) {
    int fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    fd_ = UniqueFd(fd < 0 ? fd : move_high(fd));
  }
  return fd_.get();
}

bool is_transient(int error) {
  // EBADF is what openat gives for a relative path while the root handle is still -1.
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EBADF;
}

UniqueFd open_directory(int dir_fd, const char* path) {
  return UniqueFd(::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool on_procfs(int fd) {
  struct statfs status;
  return ::fstatfs(fd, &status) == 0 && status.f_type == PROC_SUPER_MAGIC;
}

bool may_keep_descriptors() {
  return stat_file_budget() > 0;
}

std::optional<std::span<char>> KeptFile::read(int dir_fd, KernelFile& file) {
  if (fd_.get() >= 0) {
    if (std::optional<std::span<char>> bytes = file.read_again(fd_.get()))
      return bytes;
    // The kept descriptor failed, so it is closed and the path gets one fresh try within the same
    // call.
    fd_ = UniqueFd();
  }
  UniqueFd fd(::openat(dir_fd, path_, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::nullopt;
  std::optional<std::span<char>> bytes = file.read_again(fd.get());
  // Once the file is known to be elsewhere, later reads skip the file system check and the
  // descriptor closes on return.
  if (!bytes || elsewhere_)
    return bytes;
  elsewhere_ = !on_procfs(fd.get());
  // Moving the descriptor leaves `bytes` intact, since they lie in the KernelFile's buffer.
  if (!elsewhere_ && may_keep_descriptors())
    fd_ = UniqueFd(move_high(fd.release()));
  return bytes;
}

std::optional<std::span<char>> KernelFile::read(int dir_fd, const char* path) {
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::nullopt;
  return read_fd(fd.get(), false);
}

std::optional<std::span<char>> KernelFile::read_to_end(int dir_fd, const char* path) {
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::nullopt;
  return read_fd(fd.get(), true);
}

std::optional<std::span<char>> KernelFile::read_again(int fd) {
  return pread_whole(fd);
}

std::optional<std::span<char>> KernelFile::pread_whole(int fd) {
  if (buffer_.empty())
    buffer_.resize(initial_size);
  for (;;) {
    ssize_t got = ::pread(fd, buffer_.data(), buffer_.size(), 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    auto filled = static_cast<std::size_t>(got);
    // Only a short read proves the end was reached. A file of exactly 4096 bytes fills the first
    // buffer and is read again with 8192.
    if (filled < buffer_.size())
      return std::span<char>(buffer_.data(), filled);
    if (buffer_.size() >= maximum_size)
      return std::nullopt;
    buffer_.resize(buffer_.size() * 2);
  }
}

std::optional<std::span<char>> KernelFile::read_fd(int fd, bool to_end) {
  if (buffer_.empty())
    buffer_.resize(initial_size);
  std::size_t filled = 0;
  for (;;) {
    ssize_t got = ::read(fd, buffer_.data() + filled, buffer_.size() - filled);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
    // To the end, only a read of 0 bytes finishes. The space asked for is never 0 itself, because
    // a full buffer is grown or refused before the next read.
    if (got == 0 || (!to_end && filled < buffer_.size()))
      return std::span<char>(buffer_.data(), filled);
    if (filled < buffer_.size())
      continue;
    // Full: the file may be longer. Read it again from the start into a larger buffer rather
    // than stitch two reads together, so that the figures come from one snapshot.
    if (buffer_.size() >= maximum_size)
      return std::nullopt;
    buffer_.resize(buffer_.size() * 2);
    // Only the single-read mode rewinds. With `to_end` the resize keeps the bytes so far, and the
    // next read appends after them from the current file offset.
    if (!to_end) {
      if (::lseek(fd, 0, SEEK_SET) < 0)
        return std::nullopt;
      filled = 0;
    }
  }
}

}  // namespace velmo::system_stats::detail
