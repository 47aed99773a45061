"""What a bar or a graph should look like pixel by pixel, and how a screenshot compares with it.

A model maps a pixel (column, row) of a component's image to the interval its white coverage
must lie in: 0 is the window's background, 1 opaque white. Pixels of the drawing area outside
the image are background."""

import machine

# The window's background: dark grey 0.15 at alpha 0.5 over what lies beneath.
GREY = 0.15 * 255
# Cairo's antialiasing samples a pixel on a grid; a fractional edge lands within this.
TOLERANCE = 0.12
HISTORY_LENGTH = 500


def _clamp(value):
    return min(1.0, max(0.0, value))


def _outline(width, height, column, row):
    return row in (0, height - 1) or column in (0, width - 1)


def bar_model(width, height, low, high=None):
    """A bar showing a fraction known to lie within [low, high]."""
    high = low if high is None else high

    def coverage(column, row):
        if _outline(width, height, column, row):
            return 1.0, 1.0
        return _clamp(width * low - column), _clamp(width * high - column)

    return coverage


def graph_model(width, height, samples, maximum):
    """A graph whose newest samples are `samples`, newest first; None marks one not known, and
    so does every sample older than the list."""
    ring = min(width, HISTORY_LENGTH)
    lines = ring - 2 if ring > 2 else 1

    def line_length(j):
        if j >= lines:
            return 0.0
        if j >= len(samples) or samples[j] is None:
            return None
        return samples[j] / maximum * height if maximum else 0.0

    def coverage(column, row):
        if _outline(width, height, column, row):
            return 1.0, 1.0
        # Each sample's 2-px line covers the column under its centre and the one left of it.
        lengths = [line_length(j) for j in (width - 2 - column, width - 1 - column) if j >= 0]
        if None in lengths:
            return 0.0, 1.0
        top = height - max(lengths, default=0.0)
        value = _clamp(row + 1 - top)
        return value, value

    return coverage


def blank_model(column, row):
    return 0.0, 0.0


class Area:
    """A drawing area in a screenshot: `extents` from the accessibility tree, the image of
    `width` × `height` painted at its top-left corner."""

    def __init__(self, shot, extents, width, height, beneath_x):
        self.shot = shot
        self.x, self.y, self.allocated_width, self.allocated_height = extents
        self.width, self.height = width, height
        self.beneath_x = beneath_x

    def coverage(self, column, row):
        x, y = self.x + column, self.y + row
        beneath = sum(self.shot.pixel(self.beneath_x, y)) / 3
        background = GREY * 0.5 + beneath * 0.5
        return (sum(self.shot.pixel(x, y)) / 3 - background) / (255 - background)

    def mismatches(self, model, tolerance=TOLERANCE):
        """(column, row, expected interval, measured) for every pixel off the model."""
        wrong = []
        for row in range(max(self.allocated_height, self.height)):
            for column in range(max(self.allocated_width, self.width)):
                inside = column < self.width and row < self.height
                low, high = model(column, row) if inside else (0.0, 0.0)
                measured = self.coverage(column, row)
                if not low - tolerance <= measured <= high + tolerance:
                    wrong.append((column, row, (round(low, 2), round(high, 2)), round(measured, 2)))
        return wrong

    def fill_width(self, row):
        """How much of the row is white left of the right edge's outline, in pixels."""
        return sum(_clamp(self.coverage(column, row)) for column in range(self.width - 1))

    def column_height(self, column):
        """How many pixels of the column are white, counted up from the bottom edge, with the
        topmost partial pixel as a fraction."""
        total = 0.0
        for row in range(self.height - 1, -1, -1):
            value = _clamp(self.coverage(column, row))
            total += value
            if value < 1 - TOLERANCE:
                break
        return total


def describe(wrong, limit=8):
    return f"{len(wrong)} pixels off, first {wrong[:limit]}"


# Every component of the window: interface id → (image width, height, accessible name, kind),
# kind being "bar", "percent" (a graph scaled to 100) or "bytes" (scaled to its largest sample).
COMPONENTS = {
    "drawing_area_cpu_percent_bar": (500, 6, "CPU load", "bar"),
    "cpu_graph": (500, 100, "CPU load history", "percent"),
    **{f"cpu{i}_bar": (120, 6, f"Core {i + 1} load", "bar") for i in range(8)},
    **{f"cpu{i}_graph": (120, 50, f"Core {i + 1} load history", "percent") for i in range(8)},
    "memory_usage_bar": (500, 6, "Memory used", "bar"),
    "memory_graph": (500, 50, "Memory used history", "percent"),
    "ethernet_upload_graph": (248, 50, f"{machine.WIRED} upload", "bytes"),
    "ethernet_download_graph": (248, 50, f"{machine.WIRED} download", "bytes"),
    "wifi_upload_graph": (248, 50, f"{machine.WIRELESS} upload", "bytes"),
    "wifi_download_graph": (248, 50, f"{machine.WIRELESS} download", "bytes"),
    "disk_root_bar": (500, 6, "/ used", "bar"),
    "disk_data_bar": (500, 6, f"{machine.DATA_MOUNT} used", "bar"),
}


def shape_model(area):
    """A graph as its own measured column heights would draw it: white from the bottom edge up
    to the height, nothing above. Off it are pixels no sample line can have drawn."""
    heights = [area.column_height(c) for c in range(area.width)]

    def coverage(column, row):
        if _outline(area.width, area.height, column, row):
            return 1.0, 1.0
        value = _clamp(row + 1 - (area.height - heights[column]))
        return value, value

    return coverage
