#pragma once

#include <gtk/gtk.h>

#include "support/gref_ptr.h"

namespace velmo {

// The compiled-in interface definition and style sheet, exactly as they stand in resources/
// but for the captions that name the machine's interfaces and data file system.
GRefPtr<GBytes> interface_definition();
GRefPtr<GBytes> style_sheet();
// The interface definition built, its widgets not yet shown.
GRefPtr<GtkBuilder> interface_builder();

}  // namespace velmo
