#!/bin/sh
# Process 1 of fresh network, mount and PID namespaces: veth pairs and tmpfs file systems under
# the names the test chose, a steady flood of frames over some of them, then velmo. All of it
# dies with the namespaces.
#   VELMO_PAIRS   lines "interface peer": a veth pair, both ends up
#   VELMO_MOUNTS  lines "size fill path": a tmpfs of that size at path (below /media), holding a
#                 file of fill bytes
#   VELMO_FLOOD   "interface bytes ...", sent ten times a second
set -eu

# This namespace's interfaces in /sys/class/net, and none of its own traffic but the test's.
mount -t sysfs velmo-sys /sys
for conf in default all; do
  file=/proc/sys/net/ipv6/conf/$conf/disable_ipv6
  if [ -w "$file" ]; then echo 1 >"$file"; fi
done
printf '%s\n' "$VELMO_PAIRS" | while read -r name peer; do
  [ -n "$name" ] || continue
  ip link add name "$name" type veth peer name "$peer"
  ip link set dev "$name" up
  ip link set dev "$peer" up
done

# A tmpfs over /media makes room for the mount points without creating anything in the host's
# tree.
mount -t tmpfs -o size=1m velmo-media /media
printf '%s\n' "$VELMO_MOUNTS" | while read -r size fill path; do
  [ -n "$size" ] || continue
  case $path in
    /media/*) ;;
    *) echo "$path is not below /media" >&2; exit 1 ;;
  esac
  mkdir -p "$path"
  mount -t tmpfs -o "size=$size" velmo-data "$path"
  head -c "$fill" /dev/zero >"$path/fill"
done

if [ -n "${VELMO_FLOOD:-}" ]; then
  # shellcheck disable=SC2086  # one word per name and count
  /usr/bin/python3 "$VELMO_E2E_DIR/send_frames.py" --every 0.1 $VELMO_FLOOD &
fi
exec "$VELMO_BINARY"
