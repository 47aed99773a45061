/*
 * Creates GTK labels with a known starting text, so tests can spot untouched ones, and copies out
 * their current text.
 */
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "support/gref_ptr.h"

namespace velmo::testing_support {

inline GRefPtr<GtkLabel> new_label() {
  return GRefPtr<GtkLabel>(GTK_LABEL(gtk_label_new("placeholder")));
}

inline std::string text_of(const GRefPtr<GtkLabel>& label) {
  return gtk_label_get_text(label.get());
}

}  // namespace velmo::testing_support
