# SPDX-License-Identifier: ISC
# boards.sh -- the benchmark boards, shared by the benchmark scripts
# shellcheck shell=bash
# The benchmark boards, shared by bench/run.sh and bench/emulated.sh (sourced, not run).
#
#   make_boards DIR        creates the boards in DIR and sets boards (their names, in order)
#                          and label (name -> "0 B", "1 MiB", "4 GiB")
#   check_bulletins DIR COMMAND...
#                          runs COMMAND board.cfg in each board's directory and checks that
#                          every run succeeds and writes the bulletin its log must give; on a
#                          failure says why and returns 1
#
# Each board is DIR/NAME with its own board.cfg, board/callers.log and out/: 0 B (empty, the
# bulletin lists no caller), 1 MiB (whole caller entries, every fourth the sysop, whom the
# configuration excludes, blank padding in front) and 4 GiB (sparse, its last 64 KiB the last
# 64 KiB of the 1 MiB log; left out where no sparse file can be made).

# Writes caller entries in the board software's layout until the next one would pass $2 bytes;
# every fourth caller is the sysop, whom the configuration excludes.
write_entries() {
  awk -v limit="$2" 'BEGIN {
    split("TED NAKAMURA|ZEKE MORROW|CARLA DIAZ|DAVE OKONKWO|MARY KOWALSKI|VIC TORRES|" \
          "NINA BERGSTROM|SUSAN LEE|LINDA PARRISH|RAY CASTELLANO|HANK PETERS|GUEST", names, "|")
    split("300|1200|2400|9600|14400", bauds, "|")
    total = 0
    for (n = 0; ; n++) {
      minute = (n * 37) % 1440
      day = 1 + int(n / 40) % 28
      entry = sprintf("CALLER #%6d\r\n  %s called at %02d:%02d on 12-%02d-26 using %s baud\r\n" \
                      "   Logged off after %d minutes\r\n",
                      1000 + n, n % 4 == 1 ? "SYSOP" : names[1 + n % 12], int(minute / 60), minute % 60, day,
                      bauds[1 + n % 5], 1 + (n * 7) % 59)
      if (total + length(entry) > limit) break
      printf "%s", entry
      total += length(entry)
    }
  }' > "$1"
}

# Creates board $2 in directory $1 with its own configuration file, board directory and output
# directory.
make_board() {
  mkdir -p "$1/$2/board" "$1/$2/out"
  printf 'out/LASTTEN\r\nboard\r\nBenchmark Board\r\ncls\r\nSYSOP\r\n' > "$1/$2/board.cfg"
}

make_boards() {
  local dir=$1 mebibyte=1048576 block=65536 padding
  make_board "$dir" empty
  : > "$dir/empty/board/callers.log"

  make_board "$dir" 1mib
  write_entries "$dir/entries" $mebibyte
  # Blank padding in front of the whole entries makes the log exactly 1 MiB.
  padding=$((mebibyte - $(stat -c %s "$dir/entries")))
  { head -c "$padding" /dev/zero | tr '\0' ' '; cat "$dir/entries"; } > "$dir/1mib/board/callers.log"
  rm "$dir/entries"

  boards=(empty 1mib)
  make_board "$dir" 4gib
  if truncate -s $((4 * 1024 * mebibyte - block)) "$dir/4gib/board/callers.log" 2>/dev/null &&
     tail -c $block "$dir/1mib/board/callers.log" >> "$dir/4gib/board/callers.log" 2>/dev/null; then
    boards+=(4gib)
  else
    echo "cannot create a sparse 4 GiB file in $dir: that board is skipped"
    rm -rf "$dir/4gib"
  fi
  declare -gA label=([empty]="0 B" [1mib]="1 MiB" [4gib]="4 GiB")
}

check_bulletins() {
  local dir=$1 board
  shift
  for board in "${boards[@]}"; do
    if ! (cd "$dir/$board" && "$@" board.cfg > /dev/null); then
      echo "quillmar failed on the ${label[$board]} board" >&2
      return 1
    fi
  done
  local filler=" Not enough info since user maintenance"
  if [ "$(grep -cF -- "$filler" "$dir/empty/out/LASTTEN.bbs")" != 10 ] ||
     [ "$(grep -c ' called ' "$dir/1mib/out/LASTTEN.bbs")" != 10 ] ||
     grep -qF -e "$filler" -e SYSOP "$dir/1mib/out/LASTTEN.bbs"; then
    echo "unexpected bulletin contents: the 0 B board must list no caller, the 1 MiB board ten" \
         "callers other than the sysop" >&2
    return 1
  fi
  if [ -d "$dir/4gib" ] && ! cmp -s "$dir/1mib/out/LASTTEN.bbs" "$dir/4gib/out/LASTTEN.bbs"; then
    echo "the 4 GiB board (same final bytes as the 1 MiB board) gave another bulletin" >&2
    return 1
  fi
}
