/*
 * Fetches the interface definition and the style sheet from the resources compiled into the
 * program, and builds the widgets from the first. Both go through one lookup, which treats a
 * missing resource as fatal.
 */
#include "window/ui_resources.h"

#include <string>

#include "support/fatal.h"
#include "support/gunique_ptr.h"

extern "C" {
#include "velmo_resources.h"
}

namespace velmo {
namespace {

GRefPtr<GBytes> lookup(const char* name) {
  GErrorSlot error;
  std::string path = std::string("/org/velmo/Velmo/") + name;
  GBytes* bytes = g_resource_lookup_data(velmo_get_resource(), path.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
  if (!bytes)
    fatal(std::string("Missing resource ") + path + ": " + error.get()->message);
  // The lookup hands over a reference of its own, so it is adopted, not added to.
  return adopt_gref(bytes);
}

}  // namespace

GRefPtr<GBytes> interface_definition() {
  return lookup("velmo.ui");
}
GRefPtr<GBytes> style_sheet() {
  return lookup("style.css");
}

GRefPtr<GtkBuilder> interface_builder() {
  GRefPtr<GBytes> definition = interface_definition();
  gsize length = 0;
  // `text` points into the bytes of `definition`, which therefore has to live until the builder
  // has parsed them.
  const auto* text = static_cast<const gchar*>(g_bytes_get_data(definition.get(), &length));
  return adopt_gref(gtk_builder_new_from_string(text, static_cast<gssize>(length)));
}

}  // namespace velmo
