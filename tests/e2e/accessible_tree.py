"""The running program as assistive technology sees it, with each accessible object named by
the identifier it has in the interface definition."""

import xml.etree.ElementTree as ET

import pyatspi
from gi.repository import GLib

from polling import poll


def find_application(name, timeout=20.0):
    def found():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.name == name and app.childCount > 0:
                    return app
            except GLib.Error:
                continue  # an application that ended since the registry listed it
        return None

    return poll(found, timeout, f"an accessible application {name}", interval=0.2)


def _packing(element, name):
    value = element.find(f"packing/property[@name='{name}']")
    return int(value.text) if value is not None else 0


def _children_in_tree_order(element):
    """The <child> objects of an interface element in the order the program exposes them:
    packing order for boxes, by row and then column for grids."""
    children = [c for c in element.findall("child") if c.find("object") is not None]
    if element.get("class") == "GtkGrid":
        children.sort(key=lambda c: (_packing(c, "top-attach"), _packing(c, "left-attach")))
    return [c.find("object") for c in children]


def identified(app, ui_path):
    """Maps every identifier of the interface definition to its accessible object."""
    window_element = ET.parse(ui_path).getroot().find("object")
    frames = [child for child in app if child.getRoleName() == "frame"]
    if len(frames) != 1:
        raise AssertionError(f"expected one frame, found {len(frames)}")
    found = {}

    def walk_children(element, node, elements):
        if len(elements) != node.childCount:
            raise AssertionError(f"{element.get('class')} {element.get('id')}: "
                                 f"{len(elements)} children defined, {node.childCount} exposed")
        for child_element, child_node in zip(elements, node):
            walk(child_element, child_node)

    def walk(element, node):
        if element.get("id"):
            found[element.get("id")] = node
        elements = _children_in_tree_order(element)
        if node.getRoleName() == "table":
            # A grid of column boxes reads as rows: row i holds the i-th label of each column.
            columns = [_children_in_tree_order(column) for column in elements]
            rows = list(zip(*columns))
            if len(rows) != node.childCount:
                raise AssertionError(f"table: {len(rows)} rows defined, {node.childCount} exposed")
            for row, row_node in zip(rows, node):
                walk_children(element, row_node, list(row))
        else:
            walk_children(element, node, elements)

    walk(window_element, frames[0])
    return found


def text(node):
    return node.queryText().getText(0, -1)


def extents(node):
    """(x, y, width, height) on the screen."""
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


# The labels the panels write, by interface id.
PANEL_LABELS = (
    "label_kernel_version", "label_uptime", "label_temperature",
    "process_percent1", "process_percent2", "process_percent3", "pid1", "pid2", "pid3",
    "process_name1", "process_name2", "process_name3",
    "label_cpu_percent",
    "label_memory_used", "label_memory_total", "label_memory_free", "label_memory_percent",
    "label_ethernet_up_speed", "label_ethernet_down_speed",
    "label_wifi_up_speed", "label_wifi_down_speed",
    "label_disk_root", "label_disk_root_percent", "label_disk_data", "label_disk_data_percent",
)


def texts(widgets, ids=PANEL_LABELS):
    return {id: text(widgets[id]) for id in ids}


def label_texts(node):
    """The texts of every label at and below `node`, in tree order."""
    found = [text(node)] if node.getRoleName() == "label" else []
    for child in node:
        found += label_texts(child)
    return found
