#pragma once

#include <gtk/gtk.h>

namespace velmo {

inline constexpr const char* application_id = "org.velmo.Velmo";

// Creates the application, runs it with the process arguments and returns GApplication's
// exit status; under a limit of open files too low to work, fails at once instead.
int run(int argc, char** argv);

void setup_css();
void build_ui(GtkApplication* application);
void set_visual(GtkWidget* window);

}  // namespace velmo
