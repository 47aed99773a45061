#pragma once

// Shared by the fuzz targets: an invariant check that stops the run in every build (libFuzzer's,
// and the replay of the kept inputs under GCC), the input split into readings, and a fake kernel
// tree for the parsers that are reached only through a SystemStats handle.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace velmo::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte: one reading of a file per piece, so that one input can hold
// a reading and the one after it. Kernel text holds no NUL, so nothing is lost.
inline std::vector<std::string_view> readings(std::string_view input, std::size_t most) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < most) {
    std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos)
      break;
    pieces.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  pieces.push_back(input);
  return pieces;
}

// A kernel tree in a fresh directory, in memory when /dev/shm is there: the targets that go
// through files write one per execution. Left for the process's lifetime, removed at exit.
class FuzzTree {
 public:
  FuzzTree() {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? "/dev/shm"
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "velmo-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~FuzzTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzTree(const FuzzTree&) = delete;
  FuzzTree& operator=(const FuzzTree&) = delete;

  const char* c_str() const { return path_.c_str(); }

  void write(std::string_view relative, std::string_view contents) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, contents.data(), contents.size()) ==
               static_cast<ssize_t>(contents.size()));
    ::close(fd);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velmo::fuzz
