/*
 * Gives tests a directory that stands in for the file system root, so that code taking a root path
 * reads made-up /proc and /sys files. Tests write files by relative path, pass c_str() to the code
 * under test, and write again to simulate time passing.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace velmo::testing_support {

// A kernel file tree in a fresh temporary directory, removed with the object.
class FakeRoot {
 public:
  FakeRoot() {
    // mkdtemp() replaces the X's in place, so it needs a writable buffer, which then holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-root-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~FakeRoot() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the directory while the other object still uses it.
  FakeRoot(const FakeRoot&) = delete;
  FakeRoot& operator=(const FakeRoot&) = delete;

  const char* c_str() const { return path_.c_str(); }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Writes `contents` to `relative`, creating the directories on the way.
  void write(std::string_view relative, std::string_view contents) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // Truncating makes a second write replace the old contents. The stream closes on return, so a
    // reader then finds the whole text.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  void make_directory(std::string_view relative) const {
    std::filesystem::create_directories(path_ / relative);
  }
  void remove(std::string_view relative) const { std::filesystem::remove_all(path_ / relative); }

 private:
  std::filesystem::path path_;
};

}  // namespace velmo::testing_support
