"""The machine velmo is built for unless told otherwise: the wired and wireless interfaces and
the data file system it watches. Suites name them from here."""

WIRED = "enp3s0"
WIRELESS = "wlp5s0"
DATA_MOUNT = "/media/quil/data"
