#!/usr/bin/env bash
# A crash right after a reported save. Each operation saves over a table on an XFS file system of its
# own, which is then shut down at once (xfs_io's "shutdown -f": what reached the journal stays, what
# was only cached is lost, as after a power cut). After the remount the table must be the one that the
# operation reported as saved, byte for byte: replaced through a temporary file, and written in place
# by nobody in a read-only folder. Needs root, a loop device and xfsprogs; skipped (77) otherwise.
# Usage: crash_test.sh <operation_runner>
set -euo pipefail
runner=$(realpath "$1")
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to mount a file system"
command -v mkfs.xfs >/dev/null && command -v xfs_io >/dev/null || skip "needs xfsprogs"

work=$(mktemp -d)
chmod 0755 "$work"
disk=$work/disk
cleanup() {
  if mountpoint -q "$disk"; then umount "$disk"; fi
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s 320M "$work/xfs.img"
mkfs.xfs -q "$work/xfs.img" 2>/dev/null || skip "cannot make an XFS file system here"
mkdir "$disk"
mount -o loop "$work/xfs.img" "$disk" 2>/dev/null || skip "cannot mount a loop device here"
chmod 0755 "$disk"

element_table() {
  printf '#Si\n#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n#14\t28.0855\t2.33\t0\n#E(eV)\tf1\tf2\n'
  awk 'BEGIN { for (k = 0; k < 20000; ++k) printf "%d\t1.5\t%d\n", 10 + k, 2 + k % 7 }'
}

failures=0
for operation in transform compound condensing; do
  for where in replaced in-place; do
    # The same names on the crashing disk and in the folder of the expected table, since the title
    # lines show them.
    expected=$work/expected
    rm -rf "$expected" "${disk:?}/tables"
    for folder in "$expected" "$disk"; do
      mkdir -p "$folder/tables"
      element_table >"$folder/tables/in.cff"
      printf '#old table\n' >"$folder/tables/out.db"
    done
    (cd "$expected" && "$runner" "$operation" tables/in.cff tables/out.db >/dev/null)
    as_nobody=()
    if [ "$where" = in-place ]; then
      chmod 0666 "$disk/tables/out.db"
      chmod 0555 "$disk/tables"
      as_nobody=(--as-nobody)
    fi
    sync
    log=$(cd "$disk" && "$runner" "${as_nobody[@]}" "$operation" tables/in.cff tables/out.db)
    xfs_io -x -c "shutdown -f" "$disk" || skip "cannot shut the XFS file system down here"
    umount "$disk"
    mount -o loop "$work/xfs.img" "$disk"
    if cmp -s "$expected/tables/out.db" "$disk/tables/out.db"; then
      echo "$operation, $where: the saved table survived the crash ($(stat -c %s "$disk/tables/out.db") bytes)"
    else
      echo "$operation, $where: after the crash the table holds $(stat -c %s "$disk/tables/out.db") bytes," \
        "not the $(stat -c %s "$expected/tables/out.db") that were reported saved; the log said:"
      echo "$log"
      failures=$((failures + 1))
    fi
    chmod 0755 "$disk/tables"
  done
done
echo "$((6 - failures)) passed, $failures failed"
((failures == 0))
