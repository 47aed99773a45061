"""The Debian package that CPack made in VELMO_DEB_DIR: its name, fields and files, and, in CI
only, installing it with apt-get and running what it installed."""

import glob
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

import launch

DEB_DIR = os.environ["VELMO_DEB_DIR"]
VERSION = os.environ["VELMO_VERSION"]
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this test


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def the_package():
    debs = glob.glob(os.path.join(DEB_DIR, "*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


class Contents(unittest.TestCase):
    def test_file_name_has_version_and_architecture(self):
        architecture = run("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(the_package()), f"velmo_{VERSION}_{architecture}.deb")

    def test_fields(self):
        deb = the_package()
        for field, expected in [("Package", "velmo"), ("Version", VERSION), ("Section", "utils")]:
            with self.subTest(field):
                self.assertEqual(run("dpkg-deb", "--field", deb, field).strip(), expected)

    def test_depends_on_the_libraries_it_links(self):
        depends = run("dpkg-deb", "--field", the_package(), "Depends")
        names = [alternative.split()[0] for item in depends.split(",")
                 for alternative in item.split("|")]
        for library in ["libgtk-3-0", "libglib2.0-0", "libc6"]:
            with self.subTest(library):
                self.assertIn(library, names, depends)

    def test_holds_program_entry_metainfo_and_manual_under_usr(self):
        listing = run("dpkg-deb", "--contents", the_package())
        paths = {line.split()[-1] for line in listing.splitlines()}
        for path in ["./usr/bin/velmo", "./usr/share/applications/org.velmo.Velmo.desktop",
                     "./usr/share/metainfo/org.velmo.Velmo.metainfo.xml",
                     "./usr/share/man/man1/velmo.1.gz",
                     "./usr/share/velmo/org.velmo.Velmo-autostart.desktop"]:
            with self.subTest(path):
                self.assertIn(path, paths)
        self.assertFalse([p for p in paths if p.startswith("./etc/")], listing)

    def test_changelog_names_this_version(self):
        with tempfile.TemporaryDirectory() as tree:
            run("dpkg-deb", "--extract", the_package(), tree)
            with gzip.open(os.path.join(tree, "usr/share/doc/velmo/changelog.gz"), "rt") as f:
                latest = f.readline()
        self.assertTrue(latest.startswith(f"velmo ({VERSION}) "), latest)


class Lintian(unittest.TestCase):
    def test_no_errors_or_warnings(self):
        # Lintian's default level shows errors and warnings; infos and pedantic tags stay hidden.
        # Not `run`: lintian exits non-zero on the tags this should show.
        output = subprocess.run(["lintian", the_package()], capture_output=True, text=True).stdout
        tags = [line for line in output.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual(tags, [], output)

    @unittest.skipUnless(os.environ.get("VELMO_HARDENED") == "ON",
                         "a sanitizer build is not hardened")
    def test_hardened(self):
        # Lintian shows these only as infos.
        tags = ["hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-relro"]
        output = subprocess.run(["lintian", "--display-info", "--tags", ",".join(tags),
                                 the_package()], capture_output=True, text=True).stdout
        self.assertEqual(output, "")


class AptInstall(unittest.TestCase):
    def test_installs_runs_and_removes(self):
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        # Another apt, or the machine's own updates, may hold the package database: wait.
        apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"]
        subprocess.run([*apt, "install", the_package()], check=True, env=env)
        try:
            launch.assert_window_maps("/usr/bin/velmo")
        finally:
            subprocess.run([*apt, "remove", "velmo"], check=True, env=env)
        self.assertFalse(os.path.exists("/usr/bin/velmo"))


if __name__ == "__main__":
    if "AptInstall" in sys.argv[1:] and not (os.environ.get("CI") and os.geteuid() == 0):
        print("installs a system package: runs only as root with CI set")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv, verbosity=2)
