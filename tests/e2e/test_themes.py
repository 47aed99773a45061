"""The real program under the themes users choose, over a mid-grey desktop: the figures stay
legible on the window's dark background, and the grey captions look as they do by default."""

import os
import subprocess
import unittest

import accessible_tree
import contrast
import machine
import own_desktop
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]
DESKTOP = "#808080"
# GTK_THEME values; None is the default setup. The last names no installed theme.
THEMES = (None, "Adwaita", "Adwaita:dark", "HighContrast", "HighContrastInverse",
          "NoSuchTheme")
# Texts in the window's text colour: the panels' figures and the section titles.
FIGURES = accessible_tree.PANEL_LABELS + (
    "label_process", "label_cpu", "label_ram", "label_network", "label_disk")
CAPTIONS = ("Kernel: ", "Uptime: ", "Temperature: ", "CPU usage", "PID", "Name", "Up: ",
            "Down: ", machine.DATA_MOUNT)
WCAG_AA = 4.5


def captions(node, found):
    """The caption labels under `node`, by text."""
    for child in node:
        if child.getRoleName() == "label" and child.name in CAPTIONS:
            found.setdefault(child.name, child)
        captions(child, found)
    return found


def look(theme):
    """({backgrounds}, {figure id: ratio}, {caption: ratio}) of the program under `theme`."""
    env = dict(os.environ)
    if theme is not None:
        env["GTK_THEME"] = theme
    process = xdisplay.start(BINARY, env)
    try:
        own_desktop.wait_for_client("velmo", process)
        app = accessible_tree.find_application("velmo")
        widgets = accessible_tree.identified(app, UI)
        caption_nodes = captions(app, {})
        texts = accessible_tree.texts(widgets, FIGURES)

        # The first frames may still be on their way to the compositor: wait for inked labels.
        def measure():
            shot = xdisplay.Screenshot()
            figures = {id: contrast.label_look(shot, accessible_tree.extents(widgets[id]))
                       for id in FIGURES if texts[id].strip()}
            grey = {text: contrast.label_look(shot, accessible_tree.extents(node))
                    for text, node in caption_nodes.items()}
            inked = all(ink != bg for bg, ink in [*figures.values(), *grey.values()])
            return (figures, grey) if inked else None

        figures, grey = poll(measure, what=f"inked labels under {theme}")
        backgrounds = {bg for bg, _ in [*figures.values(), *grey.values()]}
        return (backgrounds,
                {id: contrast.ratio(*colours) for id, colours in figures.items()},
                {text: contrast.ratio(*colours) for text, colours in grey.items()})
    finally:
        xdisplay.stop(process)


class Themes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = own_desktop.Desktop().start()
        cls.addClassCleanup(cls.desktop.stop)
        subprocess.run(["xsetroot", "-solid", DESKTOP], check=True)
        cls.looks = {theme: look(theme) for theme in THEMES}

    def test_every_caption_is_found(self):
        _, _, grey = self.looks[None]
        self.assertEqual(sorted(grey), sorted(CAPTIONS))

    def test_labels_lie_on_the_window_background(self):
        # Dark grey 0.15 at half opacity over the mid-grey desktop.
        for theme, (backgrounds, _, _) in self.looks.items():
            with self.subTest(theme=theme):
                self.assertEqual(backgrounds, {(83, 83, 83)})

    def test_figures_reach_wcag_aa(self):
        for theme, (_, figures, _) in self.looks.items():
            with self.subTest(theme=theme):
                faint = {id: round(r, 2) for id, r in figures.items() if r < WCAG_AA}
                self.assertEqual(faint, {})
                self.assertGreater(len(figures), len(FIGURES) // 2)

    def test_captions_keep_their_default_contrast(self):
        _, _, default = self.looks[None]
        for theme, (_, _, grey) in self.looks.items():
            with self.subTest(theme=theme):
                for text, r in grey.items():
                    self.assertAlmostEqual(r, default[text], delta=0.1, msg=text)


if __name__ == "__main__":
    suite.main()
