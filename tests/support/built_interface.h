#pragma once

#include <gtk/gtk.h>

#include "support/gref_ptr.h"
#include "window/ui_resources.h"

namespace velmo::testing_support {

// The window's widgets as the program builds them, never shown. The window is destroyed with it.
class BuiltInterface {
 public:
  BuiltInterface() = default;
  BuiltInterface(const BuiltInterface&) = delete;
  BuiltInterface& operator=(const BuiltInterface&) = delete;
  ~BuiltInterface() {
    if (GObject* window = gtk_builder_get_object(builder_.get(), "window_main"))
      gtk_widget_destroy(GTK_WIDGET(window));
  }

  GtkBuilder* get() const { return builder_.get(); }

 private:
  GRefPtr<GtkBuilder> builder_ = interface_builder();
};

}  // namespace velmo::testing_support
