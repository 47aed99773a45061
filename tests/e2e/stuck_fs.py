"""An empty FUSE file system whose statfs answers can be held back, as a yanked disk, a hard NFS
mount or a stuck sshfs holds them.

usage: stuck_fs.py MOUNT_POINT CONTROL_DIRECTORY

While CONTROL_DIRECTORY/hang exists, every statfs waits; removing it releases them. Each statfs
appends a line to CONTROL_DIRECTORY/asked as it arrives. Only statfs ever waits: listing the
directory and looking it up answer at once."""

import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

BLOCK_SIZE = 4096
# 4.096 GB in all, 1.024 GB available: "3.1  /  4.1 GB", "75.0%".
BLOCKS = 1_000_000
AVAILABLE = 250_000


class StuckFs(Operations):
    def __init__(self, control):
        self.hang = os.path.join(control, "hang")
        self.asked = os.path.join(control, "asked")

    def getattr(self, path, fh=None):
        if path != "/":
            raise FuseOSError(errno.ENOENT)
        now = time.time()
        return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now,
                "st_mtime": now, "st_ctime": now}

    def readdir(self, path, fh):
        return [".", ".."]

    def statfs(self, path):
        with open(self.asked, "a") as f:
            f.write("statfs\n")
        while os.path.exists(self.hang):
            time.sleep(0.05)
        return {"f_bsize": BLOCK_SIZE, "f_frsize": BLOCK_SIZE, "f_blocks": BLOCKS,
                "f_bfree": AVAILABLE, "f_bavail": AVAILABLE, "f_namemax": 255}


if __name__ == "__main__":
    mount_point, control = sys.argv[1], sys.argv[2]
    FUSE(StuckFs(control), mount_point, foreground=True, nothreads=False, fsname="velmo-stuck")
