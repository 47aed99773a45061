"""Makes a fresh tree for the installation tests: `prefix BUILD BINARY DIR` installs the build
under DIR; `deb BUILD BINARY DIR` packs it into DIR with CPack."""

import os
import shutil
import subprocess
import sys


def main(kind, build, binary, directory):
    if not os.access(binary, os.X_OK):
        sys.exit(f"{binary} is not built")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    if kind == "prefix":
        command = ["cmake", "--install", build, "--prefix", directory]
    else:
        command = ["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                   "-B", directory]
    subprocess.run(command, check=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
