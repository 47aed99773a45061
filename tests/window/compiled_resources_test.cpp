/*
 * Compares the interface definition and style sheet the program provides with their source files,
 * read from VELMO_RESOURCE_DIR at run time. The interface comparison is skipped unless the build
 * uses the default machine names.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "machine.h"
#include "support/gref_ptr.h"
#include "window/ui_resources.h"

namespace velmo {
namespace {

std::string source_file(const char* name) {
  std::ifstream file(std::string(VELMO_RESOURCE_DIR) + "/" + name, std::ios::binary);
  // A file that can't be opened fails the test by name, yet the function goes on and returns an
  // empty string.
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The view borrows the bytes' memory, so it must not outlive the last reference to them.
std::string_view text_of(const GRefPtr<GBytes>& bytes) {
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &length));
  return {data, length};
}

bool built_for_the_default_machine() {
  return std::string_view(machine::wired_interface) == "enp3s0" &&
         std::string_view(machine::wireless_interface) == "wlp5s0" &&
         std::string_view(machine::data_mount_point) == "/media/quil/data";
}

TEST(CompiledResources, InterfaceDefinitionIsTheSourceFileWithTheDefaultNames) {
  if (!built_for_the_default_machine())
    GTEST_SKIP() << "built for other interfaces or another data file system";
  EXPECT_EQ(text_of(interface_definition()), source_file("velmo.ui"));
}

TEST(CompiledResources, StyleSheetIsTheSourceFile) {
  EXPECT_EQ(text_of(style_sheet()), source_file("style.css"));
}

}  // namespace
}  // namespace velmo
