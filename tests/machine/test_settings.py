"""Configures the project with interface names and data mount points that cannot work: each
stops the configure with a message naming its setting; the names at the limits configure."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["VELMO_SOURCE_DIR"]
CMAKE = os.environ.get("VELMO_CMAKE", "cmake")
GOOD = {"VELMO_WIRED_INTERFACE": "eth0", "VELMO_WIRELESS_INTERFACE": "wlan0",
        "VELMO_DATA_MOUNT": "/home"}

REJECTED = [
    ("VELMO_WIRED_INTERFACE", "", 'VELMO_WIRED_INTERFACE is "": an interface name needs at '
                                  "least one byte"),
    ("VELMO_WIRED_INTERFACE", "enp3s0f1np1abcde", "at most 15 bytes long, this one is 16"),
    # Eight two-byte characters: bytes count, not characters.
    ("VELMO_WIRELESS_INTERFACE", "éééééééé", "at most 15 bytes long, this one is 16"),
    ("VELMO_WIRELESS_INTERFACE", "wl/p5s0", "VELMO_WIRELESS_INTERFACE is \"wl/p5s0\": an "
                                            "interface name holds no '/'"),
    ("VELMO_WIRELESS_INTERFACE", "wl p5s0", "holds no whitespace"),
    ("VELMO_WIRED_INTERFACE", "enp\t3s0", "holds no whitespace"),
    ("VELMO_WIRED_INTERFACE", "eth0:1", "holds no ':'"),
    ("VELMO_WIRED_INTERFACE", "..", '"." and ".." are not interface names'),
    ("VELMO_WIRED_INTERFACE", "eth\x1b0", "VELMO_WIRED_INTERFACE holds a control character"),
    ("VELMO_WIRED_INTERFACE", b"eth\xff", "VELMO_WIRED_INTERFACE is not valid UTF-8"),
    ("VELMO_WIRELESS_INTERFACE", "eth0", "VELMO_WIRED_INTERFACE and VELMO_WIRELESS_INTERFACE "
                                         'are both "eth0"'),
    ("VELMO_DATA_MOUNT", "media/data", 'VELMO_DATA_MOUNT is "media/data": a mount point is an '
                                       "absolute path"),
    ("VELMO_DATA_MOUNT", "", "a mount point is an absolute path"),
    ("VELMO_DATA_MOUNT", "/", "/ has a row of its own"),
    ("VELMO_DATA_MOUNT", "/media/data/", "does not end in '/'"),
    ("VELMO_DATA_MOUNT", "/media//data", 'no empty, "." or ".." parts'),
    ("VELMO_DATA_MOUNT", "/media/../data", 'no empty, "." or ".." parts'),
    ("VELMO_DATA_MOUNT", "/media/data\n", "a control character"),
    ("VELMO_DATA_MOUNT", b"/media/\xc3\x28", "not valid UTF-8"),
]

# At the limits: 15 bytes, multi-byte characters, XML's and C's special characters, a space.
ACCEPTED = {"VELMO_WIRED_INTERFACE": "enp3s0f1np1abcd",
            "VELMO_WIRELESS_INTERFACE": 'wé&<"\'\\?',
            "VELMO_DATA_MOUNT": "/media/quil/My Disk.d/..x"}


def define(setting, value):
    return (b"-D" if isinstance(value, bytes) else "-D") + (
        setting.encode() + b"=" + value if isinstance(value, bytes) else f"{setting}={value}")


class Settings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="velmo-settings.")
        cls.addClassCleanup(shutil.rmtree, cls.build, ignore_errors=True)

    def configure(self, settings):
        # Without tests and benchmarks; a failed configure still keeps the compilers it found.
        command = [CMAKE, "-S", SOURCE, "-B", self.build, "-DVELMO_BUILD_TESTS=OFF",
                   "-DVELMO_BUILD_BENCHMARKS=OFF"]
        command += [define(setting, value) for setting, value in settings.items()]
        result = subprocess.run(command, capture_output=True)
        return result.returncode, " ".join(result.stderr.decode(errors="replace").split())

    def test_a_value_that_cannot_work_stops_the_configure(self):
        for setting, value, message in REJECTED:
            with self.subTest(setting=setting, value=value):
                status, errors = self.configure({**GOOD, setting: value})
                self.assertNotEqual(status, 0)
                self.assertIn(message, errors)

    def test_values_at_the_limits_configure(self):
        status, errors = self.configure(ACCEPTED)
        self.assertEqual(status, 0, errors)
        with open(os.path.join(self.build, "src", "machine.h"), encoding="utf-8") as header:
            # In the literal: \" for the quote, \\ for the backslash, \? for the question mark.
            self.assertIn(r'"wé&<\"' "'" r'\\\? upload"', header.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
