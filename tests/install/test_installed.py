"""The tree that `cmake --install` made under VELMO_PREFIX: its files, valid, and the program
it holds running on the virtual display."""

import os
import subprocess
import sys
import tempfile
import unittest

import launch

PREFIX = os.environ.get("VELMO_PREFIX", "")
DESKTOP_ENTRIES = ["share/applications/org.velmo.Velmo.desktop",
                   "share/velmo/org.velmo.Velmo-autostart.desktop"]
METAINFO = "share/metainfo/org.velmo.Velmo.metainfo.xml"
MAN_PAGE = "share/man/man1/velmo.1.gz"


def installed(path):
    return os.path.join(PREFIX, path)


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True, env=env)


class Files(unittest.TestCase):
    def test_every_file_in_its_place_and_nothing_for_all_users(self):
        for path in ["bin/velmo", METAINFO, MAN_PAGE, "share/doc/velmo/LICENSE"] + DESKTOP_ENTRIES:
            with self.subTest(path):
                self.assertTrue(os.path.isfile(installed(path)))
        self.assertTrue(os.access(installed("bin/velmo"), os.X_OK))
        # An autostart entry under etc/xdg would start velmo for every user of the machine.
        self.assertFalse(os.path.exists(installed("etc")))

    def test_desktop_entries_are_clean(self):
        for path in DESKTOP_ENTRIES:
            with self.subTest(path):
                result = run("desktop-file-validate", installed(path))
                self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_metainfo_is_clean(self):
        # --strict fails on anything but pedantic hints.
        result = run("appstreamcli", "validate", "--no-net", "--strict", installed(METAINFO))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_metainfo_launches_the_installed_desktop_entry(self):
        # validate-tree also reads the desktop entry its <launchable> names.
        result = run("appstreamcli", "validate-tree", "--no-net", "--strict", PREFIX)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_man_page_formats_without_warnings(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        result = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", installed(MAN_PAGE),
                     env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class Launch(unittest.TestCase):
    def test_installed_binary_maps_its_window(self):
        launch.assert_window_maps(installed("bin/velmo"))


class StripAndUninstall(unittest.TestCase):
    """`cmake --install --strip` into a prefix of its own, then the uninstall target."""

    def test_strip_leaves_no_symbols_and_uninstall_every_file(self):
        build = os.environ["VELMO_BUILD"]
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"],
                           check=True, capture_output=True)
            program = os.path.join(prefix, "bin/velmo")
            description = run("file", "-b", program).stdout.strip()
            self.assertTrue(description.endswith(", stripped"), description)
            subprocess.run(["cmake", "--build", build, "--target", "uninstall"], check=True,
                           capture_output=True)
            left = [os.path.join(folder, name) for folder, _, names in os.walk(prefix)
                    for name in names]
            self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
