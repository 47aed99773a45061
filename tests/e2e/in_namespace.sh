#!/bin/sh
# Process 1 of fresh PID and mount namespaces: lays the fake kernel files over the ones velmo
# reads, starts the test's own processes, then velmo. Every mount here dies with the namespace.
set -eu
fake=$VELMO_FAKE_ROOT

# After --mount-proc, so that these cover files of the fresh /proc.
for file in stat meminfo uptime; do
  mount --bind "$fake/proc/$file" "/proc/$file"
done
# Not every machine has each class (a virtual one may lack hwmon); a tmpfs over /sys/class
# gives velmo these three and nothing else of it.
mount -t tmpfs -o size=1m velmo-class /sys/class
for dir in net hwmon thermal; do
  mkdir "/sys/class/$dir"
  mount --bind "$fake/sys/class/$dir" "/sys/class/$dir"
done

data=$VELMO_DATA_MOUNT
if mountpoint -q "$data"; then
  umount -l "$data"
fi
if [ -n "${VELMO_DATA_SIZE:-}${VELMO_DATA_FS:-}" ]; then
  # A tmpfs over the nearest existing parent makes room for the mount point without creating
  # anything in the host's tree.
  if [ ! -d "$data" ]; then
    parent=$(dirname "$data")
    while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
    if [ "$parent" = / ]; then
      echo "no directory above $data to make room in" >&2
      exit 1
    fi
    mount -t tmpfs -o size=1m velmo-media "$parent"
    mkdir -p "$data"
  fi
fi
if [ -n "${VELMO_DATA_SIZE:-}" ]; then
  mount -t tmpfs -o "size=$VELMO_DATA_SIZE" velmo-data "$data"
fi
if [ -n "${VELMO_DATA_FS:-}" ]; then
  # A FUSE file system of the test's own, served from here until the namespace ends.
  /usr/bin/python3 "$VELMO_E2E_DIR/$VELMO_DATA_FS" "$data" "$fake/data_fs" &
  tries=0
  until mountpoint -q "$data"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 $! 2>/dev/null; then
      echo "$VELMO_DATA_FS did not mount $data" >&2
      exit 1
    fi
    sleep 0.1
  done
fi

if [ -s "$fake/helpers" ]; then
  while read -r name duty; do
    /usr/bin/python3 "$VELMO_E2E_DIR/busy_process.py" "$name" "$duty" "$fake/pids/$name" &
  done <"$fake/helpers"
fi

if [ -n "${VELMO_ALONE:-}" ]; then
  exec "$VELMO_BINARY"
fi
"$VELMO_BINARY" &
wait $!
