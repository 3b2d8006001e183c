#!/usr/bin/env bash
# Measures a backup of the generated tree by Tessaly and by what users would pick instead, each step a
# whole process under /usr/bin/time -v (wall time, CPU time, peak memory), with a cold page cache
# where we may drop it (root). Writes the table to bench/backup/README.md's results section and to
# $WORK/results.md.
#
#   bench/backup/run-bench.sh [--scale S] [--work DIR] [--tessaly PATH]
#
# --scale 1 is the 1 GB tree; 0.05 about 50 MB. --work defaults to /var/tmp/tessaly-bench (it needs
# about four times the tree's size). --tessaly is the headless program (default: the Release build's).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scale=1
work=/var/tmp/tessaly-bench
tessaly="$repo/build/bench/app/tessaly-cli"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --tessaly) tessaly=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

rm -rf "$work"
mkdir -p "$work"
src="$work/src"
python3 "$here/gen-tree.py" "$src" --scale "$scale"
tree_bytes=$(du -sb "$src" | cut -f1)
results="$work/results.tsv"
: >"$results"
export RESTIC_PASSWORD=bench-password BORG_PASSPHRASE=bench-password
export BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes BORG_RELOCATED_REPO_ACCESS_IS_OK=yes

cold() {
  sync
  if [[ $(id -u) -eq 0 ]]; then echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true; fi
}

# measure <tool> <step> <command...>: one row of wall s, CPU s, peak KiB
measure() {
  local tool=$1 step=$2; shift 2
  cold
  local out="$work/time.txt"
  if ! /usr/bin/time -v -o "$out" "$@" >"$work/last.log" 2>&1; then
    echo "FAILED: $tool $step ($*)" >&2
    tail -20 "$work/last.log" >&2
    printf '%s\t%s\tfailed\t\t\n' "$tool" "$step" >>"$results"
    return 0
  fi
  python3 - "$out" "$tool" "$step" >>"$results" <<'PY'
import sys, re
t = open(sys.argv[1]).read()
def get(key):
    return re.search(re.escape(key) + r":\s*(.+)", t).group(1).strip()
wall = get("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
secs = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall)))
cpu = float(get("User time (seconds)")) + float(get("System time (seconds)"))
print(f"{sys.argv[2]}\t{sys.argv[3]}\t{secs:.2f}\t{cpu:.2f}\t{int(get('Maximum resident set size (kbytes)'))}")
PY
}

# --- first copies and backups of the unchanged tree
measure "cp -a" first cp -a "$src" "$work/cp"
measure rsync first rsync -a "$src/" "$work/rsync/"
measure rsync no-change rsync -a "$src/" "$work/rsync/"
restic_repo="$work/restic"
measure restic init restic init --repo "$restic_repo" -q
measure restic first restic backup --repo "$restic_repo" -q "$src"
measure restic no-change restic backup --repo "$restic_repo" -q "$src"
borg_repo="$work/borg"
measure borg init borg init --encryption=repokey "$borg_repo"
measure borg first borg create "$borg_repo::first" "$src"
measure borg no-change borg create "$borg_repo::second" "$src"
have_tessaly=0
if [[ -x "$tessaly" ]]; then
  have_tessaly=1
  for mode in plain password; do
    extra=()
    [[ $mode == password ]] && extra=(--password bench-password)
    store="$work/tessaly-$mode"
    measure "Tessaly ($mode)" first "$tessaly" backup --source "$src" --storage "$store" "${extra[@]}"
    measure "Tessaly ($mode)" no-change "$tessaly" backup --source "$src" --storage "$store" "${extra[@]}"
  done
fi

# --- one percent of the files changed
python3 "$here/gen-tree.py" "$src" --change 1
measure rsync after-change rsync -a "$src/" "$work/rsync/"
measure restic after-change restic backup --repo "$restic_repo" -q "$src"
measure borg after-change borg create "$borg_repo::third" "$src"
if [[ $have_tessaly == 1 ]]; then
  for mode in plain password; do
    extra=()
    [[ $mode == password ]] && extra=(--password bench-password)
    store="$work/tessaly-$mode"
    measure "Tessaly ($mode)" after-change "$tessaly" backup --source "$src" --storage "$store" "${extra[@]}"
    measure "Tessaly ($mode)" verify "$tessaly" verify --storage "$store" "${extra[@]}"
    measure "Tessaly ($mode)" restore "$tessaly" restore --storage "$store" --target "$work/restored-$mode" "${extra[@]}"
  done
fi

# --- checks with data, and restores
measure restic check restic check --repo "$restic_repo" --read-data -q
measure restic restore restic restore latest --repo "$restic_repo" --target "$work/restic-restored" -q
measure borg check borg check --verify-data "$borg_repo"
mkdir -p "$work/borg-restored"
(cd "$work/borg-restored" && measure borg restore borg extract "$borg_repo::third")
measure "cp -a" restore cp -a "$work/cp" "$work/cp-back"

python3 "$here/table.py" "$results" "$tree_bytes" "$scale" >"$work/results.md"
cat "$work/results.md"
[[ $have_tessaly == 1 ]] || echo "Tessaly rows skipped: $tessaly is not built (make bench builds it)."
