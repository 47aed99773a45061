"""How legible a label is in a screenshot: the contrast (WCAG 2) between its text and what lies
behind it."""

import collections


def luminance(rgb):
    def linear(channel):
        c = channel / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = map(linear, rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(first, second):
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def label_look(shot, extents):
    """(background, ink) of a label's area: its most common colour, and the colour that stands
    out most from it (the core of a glyph's stroke, where antialiasing leaves full colour)."""
    x, y, width, height = extents
    pixels = [shot.pixel(column, row)
              for row in range(y, y + height) for column in range(x, x + width)]
    background = collections.Counter(pixels).most_common(1)[0][0]
    ink = max(pixels, key=lambda p: abs(luminance(p) - luminance(background)))
    return background, ink
