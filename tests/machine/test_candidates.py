"""scripts/candidates over a fake /sys/class/net and mount table: which interfaces and file
systems it offers, and the command it prints."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["VELMO_SOURCE_DIR"], "scripts", "candidates")

# name: (has a device, marks, operstate)
INTERFACES = {
    "lo": (False, [], "unknown"),
    "eth1": (True, [], "down"),
    "enp3s0": (True, [], "up"),
    "wlp2s0": (True, ["wireless/"], "dormant"),
    "wlan0": (True, ["phy80211"], "up"),
    "br0": (True, ["bridge/"], "up"),
    "veth7": (False, [], "up"),
    "docker0": (False, ["bridge/"], "up"),
}
MOUNTS = """/dev/sda2 / ext4 rw 0 0
proc /proc proc rw 0 0
/dev/sda1 /boot/efi vfat rw 0 0
tmpfs /run tmpfs rw 0 0
/dev/loop3 /snap/core/1 squashfs ro 0 0
/dev/sdb1 /media/quil/My\\040Disk ext4 rw 0 0
/dev/sda2 /etc/hostname ext4 rw 0 0
/dev/sdc1 /srv/data xfs rw 0 0
"""


class Candidates(unittest.TestCase):
    def tree(self, interfaces, mounts, directories):
        root = tempfile.mkdtemp(prefix="velmo-candidates.")
        self.addCleanup(shutil.rmtree, root)
        for name, (device, marks, state) in interfaces.items():
            path = os.path.join(root, "sys/class/net", name)
            os.makedirs(path)
            with open(os.path.join(path, "operstate"), "w") as f:
                f.write(state + "\n")
            for entry in marks + (["device"] if device else []):
                if entry.endswith("/"):
                    os.mkdir(os.path.join(path, entry))
                else:
                    os.symlink("/nowhere", os.path.join(path, entry))
        os.makedirs(os.path.join(root, "proc/self"))
        with open(os.path.join(root, "proc/self/mounts"), "w") as f:
            f.write(mounts)
        for directory in directories:
            os.makedirs(os.path.join(root, directory))
        os.makedirs(os.path.join(root, "etc"), exist_ok=True)
        open(os.path.join(root, "etc/hostname"), "w").close()
        return root

    def run_on(self, root):
        result = subprocess.run([SCRIPT, "--root", root], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_offers_the_devices_interfaces_and_disks_beside_root(self):
        root = self.tree(INTERFACES, MOUNTS,
                         ["boot/efi", "snap/core/1", "media/quil/My Disk", "srv/data"])
        self.assertEqual(self.run_on(root), [
            "Wired interfaces:    enp3s0 eth1",
            "Wireless interfaces: wlan0 wlp2s0",
            "File systems:        /boot/efi '/media/quil/My Disk' /srv/data",
            "",
            "To build velmo for this machine and start it (make deb takes the same settings):",
            "  make run WIRED=enp3s0 WIRELESS=wlan0 DATA='/media/quil/My Disk'",
        ])

    def test_leaves_out_what_the_machine_lacks(self):
        root = self.tree({"lo": (False, [], "unknown"), "eth0": (True, [], "up")},
                         "/dev/sda2 / ext4 rw 0 0\n", [])
        self.assertEqual(self.run_on(root)[-2:], [
            "  make run WIRED=eth0",
            "(WIRELESS, DATA left at the default: none found here)",
        ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
