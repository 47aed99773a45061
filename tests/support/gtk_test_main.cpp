// Test entry point for suites that build real widgets: GTK needs the virtual display first.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Listing builds no widget, so CTest finds the tests without a display too.
  if (GTEST_FLAG_GET(list_tests))
    return RUN_ALL_TESTS();
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "No display: run the tests inside scripts/with-display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
