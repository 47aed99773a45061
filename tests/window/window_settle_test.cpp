#include "window/window_settle.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "main_loop.h"

namespace velmo {
namespace {

using testing_support::run_until;

// A fixed-size window as velmo's: not resizable, one box holding a label.
class SettledWindow : public testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 100);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    label_ = GTK_LABEL(gtk_label_new("12.5%"));
    gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(label_));
    gtk_container_add(GTK_CONTAINER(window_), box);
    settle_window(GTK_WINDOW(window_));
    g_signal_connect(window_, "check-resize",
                     G_CALLBACK(+[](GtkContainer*, gpointer data) { ++*static_cast<int*>(data); }),
                     &window_layouts_);
    gtk_widget_show_all(window_);
    g_signal_connect(gdk_window_get_frame_clock(gtk_widget_get_window(window_)), "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }),
                     &frames_);
    EXPECT_TRUE(run_until([this] { return frames_ > 0; }));
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  // Sets the text, runs the loop until a frame has shown it, and then a while longer for
  // whatever that frame asked for.
  void show(const char* text) {
    int before = frames_;
    gtk_label_set_text(label_, text);
    EXPECT_TRUE(run_until([&] { return frames_ > before; }));
    gint64 settled = g_get_monotonic_time() + G_USEC_PER_SEC / 5;
    run_until([settled] { return g_get_monotonic_time() >= settled; });
  }

  GtkWidget* window_ = nullptr;
  GtkLabel* label_ = nullptr;
  int window_layouts_ = 0;
  int frames_ = 0;
};

TEST_F(SettledWindow, ANewTextOfTheSameSizeLeavesTheWindowAlone) {
  show("12.5%");
  int before = window_layouts_;
  show("17.5%");  // digits are as wide as one another
  EXPECT_EQ(window_layouts_, before);
}

TEST_F(SettledWindow, TheWindowStillFollowsAContentThatOutgrowsIt) {
  int width = gtk_widget_get_allocated_width(window_);
  show("a text far wider than the two hundred pixels of the window's default width");
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_allocated_width(window_) > width; }));
  EXPECT_GE(gtk_widget_get_allocated_width(window_),
            gtk_widget_get_allocated_width(GTK_WIDGET(label_)));
}

}  // namespace
}  // namespace velmo
