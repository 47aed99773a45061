/*
 * Wraps GTK styling, label text and byte formatting, and attaches to a GObject, under fixed keys,
 * what several setups need: the process listing as a borrowed pointer, the /proc/stat share as
 * builder-owned data handed out in copies.
 */
#include "util.h"

#include <cstring>

#include "support/gunique_ptr.h"
#include "support/label_text.h"
#include "support/owned_data.h"

namespace velmo {

void add_screen_style(const char* text, gssize length, guint priority) {
  GRefPtr<GtkCssProvider> provider = adopt_gref(gtk_css_provider_new());
  GErrorSlot error;
  if (!gtk_css_provider_load_from_data(provider.get(), text, length, error.out()))
    fatal(std::string("Failed to load CSS: ") + (error ? error.get()->message : ""));
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen)
    fatal("Error initializing gtk css provider.");
  // The screen takes its own reference, so the provider outlives the one dropped at return.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()), priority);
}

void set_label_text(GtkLabel* label, const char* text) {
  if (std::strcmp(gtk_label_get_text(label), text) != 0)
    gtk_label_set_text(label, text);
}

namespace {
constexpr char process_listing_key[] = "velmo-process-listing";
}  // namespace

void hand_process_listing(GObject* holder, system_stats::ProcessListing* listing) {
  // No destroy function is given, so the entry going away leaves the listing alive.
  g_object_set_data(holder, process_listing_key, listing);
}

system_stats::ProcessListing* process_listing(GObject* holder) {
  return static_cast<system_stats::ProcessListing*>(g_object_get_data(holder, process_listing_key));
}

system_stats::ProcStatShare proc_stat_share(GtkBuilder* builder, const char* root) {
  static constexpr char key[] = "velmo-proc-stat";
  auto* shared =
      static_cast<system_stats::ProcStatShare*>(g_object_get_data(G_OBJECT(builder), key));
  if (shared && shared->root() == root)
    return *shared;
  shared = make_owned_data<system_stats::ProcStatShare>(root).data;
  // Only the latest root's share is kept: asking for "/", another root, then "/" again makes
  // three. Copies given out before a replacement keep their readings through the shared pointer.
  g_object_set_data_full(G_OBJECT(builder), key, shared,
                         OwnedData<system_stats::ProcStatShare>::destroy);
  return *shared;
}

std::string pretty_bytes(std::uint64_t bytes) {
  LabelText text;
  text.append_pretty_bytes(bytes);
  return std::string(text.view());
}

}  // namespace velmo
