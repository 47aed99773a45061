#include "window/accessible_layout.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "support/fatal.h"
#include "support/gref_ptr.h"
#include "util.h"

namespace velmo::accessible_layout {
namespace {

using Accessibles = std::vector<GRefPtr<AtkObject>>;

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> result;
  gtk_container_foreach(
      GTK_CONTAINER(container),
      [](GtkWidget* child, gpointer data) {
        static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
      },
      &result);
  return result;
}

// A grid keeps its newest child first, so its own order is the reverse of the definition's.
std::vector<GtkWidget*> cells_by_row(GtkWidget* grid) {
  std::vector<std::tuple<int, int, GtkWidget*>> cells;
  for (GtkWidget* child : children(grid)) {
    int column = 0;
    int row = 0;
    gtk_container_child_get(GTK_CONTAINER(grid), child, "left-attach", &column, "top-attach", &row,
                            nullptr);
    cells.emplace_back(row, column, child);
  }
  std::sort(cells.begin(), cells.end());
  std::vector<GtkWidget*> result;
  for (const auto& cell : cells)
    result.push_back(std::get<2>(cell));
  return result;
}

void set_parent_once(AtkObject* child, AtkObject* parent) {
  if (atk_object_peek_parent(child) != parent)
    atk_object_set_parent(child, parent);
}

AtkObject* ref_at(const Accessibles& accessibles, gint index) {
  if (index < 0 || static_cast<std::size_t>(index) >= accessibles.size())
    return nullptr;
  return ATK_OBJECT(g_object_ref(accessibles[index].get()));
}

// One row of a table laid out in columns: its cells sit in different column boxes, so no widget
// stands for it.
struct VelmoTableRow {
  AtkObject parent_instance;
  Accessibles* cells;
  gint index;
};
struct VelmoTableRowClass {
  AtkObjectClass parent_class;
};

void velmo_table_row_component_init(AtkComponentIface* iface);

G_DEFINE_TYPE_WITH_CODE(VelmoTableRow, velmo_table_row, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, velmo_table_row_component_init))

VelmoTableRow* table_row(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, velmo_table_row_get_type(), VelmoTableRow);
}

void velmo_table_row_init(VelmoTableRow* row) {
  row->cells = new Accessibles();
}

void table_row_finalize(GObject* object) {
  delete table_row(object)->cells;
  G_OBJECT_CLASS(velmo_table_row_parent_class)->finalize(object);
}

gint table_row_get_n_children(AtkObject* object) {
  return static_cast<gint>(table_row(object)->cells->size());
}

AtkObject* table_row_ref_child(AtkObject* object, gint index) {
  return ref_at(*table_row(object)->cells, index);
}

gint table_row_get_index_in_parent(AtkObject* object) {
  return table_row(object)->index;
}

// Shown where its cells are, so that a screen reader's review of the screen finds it.
AtkStateSet* table_row_ref_state_set(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(velmo_table_row_parent_class)->ref_state_set(object);
  for (const GRefPtr<AtkObject>& cell : *table_row(object)->cells) {
    GRefPtr<AtkStateSet> cell_states = adopt_gref(atk_object_ref_state_set(cell.get()));
    for (AtkStateType state : {ATK_STATE_VISIBLE, ATK_STATE_SHOWING})
      if (atk_state_set_contains_state(cell_states.get(), state))
        atk_state_set_add_state(states, state);
  }
  return states;
}

void table_row_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                           AtkCoordType coord_type) {
  gint left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (const GRefPtr<AtkObject>& cell : *table_row(component)->cells) {
    gint cell_x = 0, cell_y = 0, cell_width = 0, cell_height = 0;
    atk_component_get_extents(ATK_COMPONENT(cell.get()), &cell_x, &cell_y, &cell_width,
                              &cell_height, coord_type);
    if (cell_width <= 0 || cell_height <= 0)
      continue;
    left = any ? std::min(left, cell_x) : cell_x;
    top = any ? std::min(top, cell_y) : cell_y;
    right = any ? std::max(right, cell_x + cell_width) : cell_x + cell_width;
    bottom = any ? std::max(bottom, cell_y + cell_height) : cell_y + cell_height;
    any = true;
  }
  *x = left;
  *y = top;
  *width = right - left;
  *height = bottom - top;
}

void velmo_table_row_component_init(AtkComponentIface* iface) {
  iface->get_extents = table_row_get_extents;
}

void velmo_table_row_class_init(VelmoTableRowClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = table_row_finalize;
  AtkObjectClass* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->get_n_children = table_row_get_n_children;
  atk_class->ref_child = table_row_ref_child;
  atk_class->get_index_in_parent = table_row_get_index_in_parent;
  atk_class->ref_state_set = table_row_ref_state_set;
}

// Every grid's accessible object: its children in reading order, or, for a table laid out in
// columns, its rows.
struct VelmoGridAccessible {
  GtkContainerAccessible parent_instance;
  Accessibles* rows;  // null unless the grid reads as rows
};
struct VelmoGridAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

G_DEFINE_TYPE(VelmoGridAccessible, velmo_grid_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)

VelmoGridAccessible* grid_accessible(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, velmo_grid_accessible_get_type(), VelmoGridAccessible);
}

void velmo_grid_accessible_init(VelmoGridAccessible*) {}

void grid_accessible_finalize(GObject* object) {
  delete grid_accessible(object)->rows;
  G_OBJECT_CLASS(velmo_grid_accessible_parent_class)->finalize(object);
}

// The cells' own index in their parent follows the parent's children once that parent is set.
void grid_accessible_initialize(AtkObject* object, gpointer widget) {
  ATK_OBJECT_CLASS(velmo_grid_accessible_parent_class)->initialize(object, widget);
  for (GtkWidget* child : children(GTK_WIDGET(widget)))
    set_parent_once(gtk_widget_get_accessible(child), object);
}

gint grid_accessible_get_n_children(AtkObject* object) {
  if (const Accessibles* rows = grid_accessible(object)->rows)
    return static_cast<gint>(rows->size());
  return ATK_OBJECT_CLASS(velmo_grid_accessible_parent_class)->get_n_children(object);
}

AtkObject* grid_accessible_ref_child(AtkObject* object, gint index) {
  if (const Accessibles* rows = grid_accessible(object)->rows)
    return ref_at(*rows, index);
  GtkWidget* grid = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  if (!grid)
    return nullptr;
  std::vector<GtkWidget*> cells = cells_by_row(grid);
  if (index < 0 || static_cast<std::size_t>(index) >= cells.size())
    return nullptr;
  AtkObject* child = gtk_widget_get_accessible(cells[index]);
  set_parent_once(child, object);
  return ATK_OBJECT(g_object_ref(child));
}

void velmo_grid_accessible_class_init(VelmoGridAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = grid_accessible_finalize;
  AtkObjectClass* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->initialize = grid_accessible_initialize;
  atk_class->get_n_children = grid_accessible_get_n_children;
  atk_class->ref_child = grid_accessible_ref_child;
}

// The process table is a row of column boxes, each a caption over its values; it reads as a
// header row and one row per process.
void read_by_rows(GtkWidget* grid) {
  std::vector<std::vector<GtkWidget*>> columns;
  std::size_t row_count = 0;
  for (GtkWidget* column : cells_by_row(grid)) {
    columns.push_back(children(column));
    row_count = std::max(row_count, columns.back().size());
  }
  AtkObject* table = gtk_widget_get_accessible(grid);
  auto rows = std::make_unique<Accessibles>();
  for (std::size_t r = 0; r < row_count; ++r) {
    GRefPtr<AtkObject> row =
        adopt_gref(ATK_OBJECT(g_object_new(velmo_table_row_get_type(), nullptr)));
    table_row(row.get())->index = static_cast<gint>(r);
    atk_object_set_role(row.get(), ATK_ROLE_TABLE_ROW);
    atk_object_set_parent(row.get(), table);
    for (const std::vector<GtkWidget*>& column : columns) {
      if (r >= column.size())
        continue;
      AtkObject* cell = gtk_widget_get_accessible(column[r]);
      set_parent_once(cell, row.get());
      table_row(row.get())->cells->emplace_back(cell);
    }
    rows->push_back(std::move(row));
  }
  // Before the window is shown no one has read the grid, so no children-changed is due.
  delete std::exchange(grid_accessible(table)->rows, rows.release());
  atk_object_set_role(table, ATK_ROLE_TABLE);
}

bool is_caption(GtkWidget* widget) {
  return GTK_IS_LABEL(widget) &&
         gtk_style_context_has_class(gtk_widget_get_style_context(widget), "grey");
}

// A value's caption is the grey label that opens its line: the first cell of its grid row, the
// first label of its horizontal box, or the head of its column box.
GtkWidget* caption_of(GtkWidget* value) {
  GtkWidget* parent = gtk_widget_get_parent(value);
  GtkWidget* first = nullptr;
  if (GTK_IS_GRID(parent)) {
    int row = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), value, "top-attach", &row, nullptr);
    first = gtk_grid_get_child_at(GTK_GRID(parent), 0, row);
  } else if (GTK_IS_BOX(parent)) {
    std::vector<GtkWidget*> siblings = children(parent);
    first = siblings.empty() ? nullptr : siblings.front();
  }
  return first != value && is_caption(first) ? first : nullptr;
}

void label_by_caption(GtkWidget* value, GtkWidget* caption) {
  AtkObject* value_accessible = gtk_widget_get_accessible(value);
  AtkObject* caption_accessible = gtk_widget_get_accessible(caption);
  atk_object_add_relationship(caption_accessible, ATK_RELATION_LABEL_FOR, value_accessible);
  atk_object_add_relationship(value_accessible, ATK_RELATION_LABELLED_BY, caption_accessible);
}

void lay_out(GtkWidget* widget) {
  if (GTK_IS_GRID(widget) && !G_TYPE_CHECK_INSTANCE_TYPE(gtk_widget_get_accessible(widget),
                                                         velmo_grid_accessible_get_type()))
    fatal("A grid's accessible object was made before its reading order was set.");
  if (GTK_IS_LABEL(widget) && !is_caption(widget))
    if (GtkWidget* caption = caption_of(widget))
      label_by_caption(widget, caption);
  if (GTK_IS_CONTAINER(widget))
    for (GtkWidget* child : children(widget))
      lay_out(child);
}

}  // namespace

void setup(GtkBuilder* builder) {
  // GTK makes a widget's accessible object from its class's accessible type when it is first
  // asked for, so every grid gets ours as long as this comes first.
  // See doc/ARCHITECTURE.md#grid-accessible.
  gpointer grid_class = g_type_class_ref(GTK_TYPE_GRID);
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(grid_class),
                                       velmo_grid_accessible_get_type());
  g_type_class_unref(grid_class);
  GRefPtr<GtkApplicationWindow> window = get_widget<GtkApplicationWindow>("window_main", builder);
  lay_out(GTK_WIDGET(window.get()));
  // pid1 sits in the table's PID column box.
  GRefPtr<GtkLabel> pid = get_widget<GtkLabel>("pid1", builder);
  GtkWidget* table = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(pid.get())));
  if (!GTK_IS_GRID(table))
    fatal("The process table is not a grid of column boxes.");
  read_by_rows(table);
}

}  // namespace velmo::accessible_layout
