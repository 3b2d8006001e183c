#!/usr/bin/env bash
# Measures a backup of the generated tree by Tessaly and by what users would pick instead, each step a
# whole process under /usr/bin/time -v (wall time, CPU time, peak memory), with a cold page cache
# where we may drop it (root). Writes the table to $WORK/results.md and prints it
# (bench/backup/README.md keeps the figures of record).
#
#   bench/backup/run-bench.sh [--scale S] [--work DIR] [--build DIR] [--only tessaly] [--rounds N]
#
# --scale 1 is the 1 GB tree; 0.05 about 50 MB. --work defaults to /var/tmp/tessaly-bench (it needs
# about eight times the tree's size). --build is the Release build holding app/services/Tessaly and
# app/setup/tessaly-setup (default build/bench). --only tessaly leaves restic and borg out. --rounds N
# runs the whole sequence N times, each on a new tree and new storages, and tables each row's median
# wall and CPU time and its highest peak (runs of well under a second vary much between rounds).
#
# Tessaly runs as a user drives it: tessaly-setup writes one job ("Bench") into a job list of its own
# (HOME and TESSALY_ROOT below the work folder, one pair per storage; the encrypted storage's
# password comes from TESSALY_PASSWORD), and each step is one run of the headless program. Every
# restore is compared with the source (scripts/compare-trees.py): a wrong restore is a failed row,
# never a fast one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scale=1
work=/var/tmp/tessaly-bench
build="$repo/build/bench"
only=""
rounds=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
tessaly="$build/app/services/Tessaly"
setup="$build/app/setup/tessaly-setup"

rm -rf "$work"
mkdir -p "$work"
mkdir -p "$work/rounds"
src="$work/src"
export RESTIC_PASSWORD=bench-password BORG_PASSPHRASE=bench-password
export BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes BORG_RELOCATED_REPO_ACCESS_IS_OK=yes
others=1
[[ $only == tessaly ]] && others=0

# Each measured process runs at a higher priority where we may raise it (root), so that other work on
# the machine disturbs every program's rows alike and less.
boost=()
[[ $(id -u) -eq 0 ]] && boost=(nice -n -10)

cold() {
  sync
  if [[ $(id -u) -eq 0 ]]; then echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true; fi
}

# measure <tool> <step> <command...>: one row of wall s, CPU s, peak KiB, and the load average of the
# minute before (other work on the machine disturbs a row). Returns the command's failure.
measure() {
  local tool=$1 step=$2; shift 2
  cold
  local out="$work/time.txt" load
  load=$(cut -d' ' -f1 /proc/loadavg)
  if ! "${boost[@]}" /usr/bin/time -v -o "$out" "$@" >"$work/last.log" 2>&1; then
    echo "FAILED: $tool $step ($*)" >&2
    tail -20 "$work/last.log" >&2
    printf '%s\t%s\tfailed\t\t\t%s\n' "$tool" "$step" "$load" >>"$results"
    return 1
  fi
  # (awk, not python: right after the cache was dropped a python start reads for seconds)
  awk -v tool="$tool" -v step="$step" -v load="$load" -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, part, ":"); wall = 0
                                 for (i = 1; i <= n; i++) wall = wall * 60 + part[i] }
    /User time \(seconds\)/ { cpu += $2 }
    /System time \(seconds\)/ { cpu += $2 }
    /Maximum resident set size/ { peak = $2 }
    END { printf "%s\t%s\t%.2f\t%.2f\t%d\t%s\n", tool, step, wall, cpu, peak, load }' "$out" >>"$results"
}

# fail_last <reason>: turns the last row into a failed one (a restore that differs from its source).
fail_last() {
  python3 - "$results" "$1" <<'PY'
import sys
rows = open(sys.argv[1]).read().splitlines()
cells = rows[-1].split("\t")
rows[-1] = "\t".join(cells[:2] + ["failed", "", "", cells[5] if len(cells) > 5 else "", sys.argv[2]])
open(sys.argv[1], "w").write("\n".join(rows) + "\n")
PY
}

# --- Tessaly: one job list, one storage and one restore target per mode
have_tessaly=0
backup_now=0
verify=0
if [[ -x "$tessaly" && -x "$setup" ]]; then
  have_tessaly=1
  usage=$("$tessaly" 2>&1 || true)
  [[ $usage == *-backup-now* ]] && backup_now=1
  [[ $usage == *-verify* ]] && verify=1
fi
modes=(plain password)

# The environment of a mode's Tessaly programs, as a command prefix: its own HOME and TESSALY_ROOT,
# and for set-up of the encrypted storage its password.
tessaly_env() {
  local mode=$1
  tenv=(env HOME="$work/tessaly-$mode/home" TESSALY_ROOT="$work/tessaly-$mode/root")
  [[ $mode == password ]] && tenv+=(TESSALY_PASSWORD=bench-password)
  return 0
}

tessaly_setup_command() {
  local mode=$1
  mkdir -p "$work/tessaly-$mode/home" "$work/tessaly-$mode/root"
  tessaly_env "$mode"
  tsetup=("${tenv[@]}" "$setup" --name Bench --source "$src" --storage "$work/tessaly-$mode/storage")
}

# One backup of the job. Two generations never share a second (the later waits for the next one),
# which no user meets but back-to-back steps would: each backup starts in a second of its own.
tessaly_backup() {
  local mode=$1 step=$2
  sleep 1
  tessaly_env "$mode"
  if [[ $backup_now == 1 ]]; then
    measure "Tessaly ($mode)" "$step" "${tenv[@]}" "$tessaly" -backup-now Bench || true
  else
    # Without -backup-now, set-up makes the job due again and the scheduler's first pass runs it.
    tessaly_setup_command "$mode"
    "${tsetup[@]}" >/dev/null
    measure "Tessaly ($mode)" "$step" "${tenv[@]}" "$tessaly" -headless-once || true
  fi
}

tessaly_restore() {
  local mode=$1 target="$work/restored-$mode"
  rm -rf "$target"
  mkdir -p "$target"
  tessaly_env "$mode"
  if measure "Tessaly ($mode)" restore "${tenv[@]}" "$tessaly" -restore-newest Bench "$target"; then
    # The restore keeps the source's path below the target.
    if ! python3 "$repo/scripts/compare-trees.py" "$src" "$target$src" >"$work/compare-$mode.txt" 2>&1; then
      echo "FAILED: Tessaly ($mode) restore differs from the source:" >&2
      head -20 "$work/compare-$mode.txt" >&2
      fail_last "restore differs from the source"
    fi
  fi
  rm -rf "$target"
}

# One round: a new tree, every program's steps, the rows in $results.
one_round() {
  find "$work" -mindepth 1 -maxdepth 1 ! -name rounds -exec rm -rf {} +
  python3 "$here/gen-tree.py" "$src" --scale "$scale"
  tree_bytes=$(du -sb "$src" | cut -f1)
  : >"$results"

  # --- first copies and backups of the unchanged tree
  measure "cp -a" first cp -a "$src" "$work/cp" || true
  # The fair anchor of a backup that reports success only once its files are on the disk.
  measure "cp -a then sync" first bash -c 'cp -a "$1" "$2" && sync -f "$2"' _ "$src" "$work/cp-sync" || true
  rm -rf "$work/cp-sync"
  measure rsync first rsync -a "$src/" "$work/rsync/" || true
  measure rsync no-change rsync -a "$src/" "$work/rsync/" || true
  if [[ $others == 1 ]]; then
    restic_repo="$work/restic"
    measure restic init restic init --repo "$restic_repo" -q || true
    measure restic first restic backup --repo "$restic_repo" -q "$src" || true
    measure restic no-change restic backup --repo "$restic_repo" -q "$src" || true
    borg_repo="$work/borg"
    measure borg init borg init --encryption=repokey "$borg_repo" || true
    measure borg first borg create "$borg_repo::first" "$src" || true
    measure borg no-change borg create "$borg_repo::second" "$src" || true
  fi
  if [[ $have_tessaly == 1 ]]; then
    for mode in "${modes[@]}"; do
      tessaly_setup_command "$mode"
      measure "Tessaly ($mode)" init "${tsetup[@]}" || true
      # The new job is due at once: the scheduler's first pass runs it.
      if [[ $backup_now == 1 ]]; then
        measure "Tessaly ($mode)" first "${tenv[@]}" "$tessaly" -backup-now Bench || true
      else
        measure "Tessaly ($mode)" first "${tenv[@]}" "$tessaly" -headless-once || true
      fi
      tessaly_backup "$mode" no-change
    done
  fi

  # --- one percent of the files changed
  python3 "$here/gen-tree.py" "$src" --change 1
  measure rsync after-change rsync -a "$src/" "$work/rsync/" || true
  if [[ $others == 1 ]]; then
    measure restic after-change restic backup --repo "$restic_repo" -q "$src" || true
    measure borg after-change borg create "$borg_repo::third" "$src" || true
  fi
  if [[ $have_tessaly == 1 ]]; then
    for mode in "${modes[@]}"; do
      tessaly_backup "$mode" after-change
      if [[ $verify == 1 ]]; then
        tessaly_env "$mode"
        measure "Tessaly ($mode)" verify "${tenv[@]}" "$tessaly" -verify Bench || true
      fi
      tessaly_restore "$mode"
    done
  fi

  # --- checks with data, and restores
  if [[ $others == 1 ]]; then
    measure restic check restic check --repo "$restic_repo" --read-data -q || true
    measure restic restore restic restore latest --repo "$restic_repo" --target "$work/restic-restored" -q || true
    measure borg check borg check --verify-data "$borg_repo" || true
    mkdir -p "$work/borg-restored"
    (cd "$work/borg-restored" && measure borg restore borg extract "$borg_repo::third") || true
  fi
  measure "cp -a" restore cp -a "$work/cp" "$work/cp-back" || true
}

all=()
for ((round = 1; round <= rounds; round++)); do
  results="$work/rounds/$round.tsv"
  all+=("$results")
  echo "== round $round of $rounds" >&2
  one_round
done
python3 "$here/table.py" --tree-bytes "$tree_bytes" --scale "$scale" "${all[@]}" >"$work/results.md"
cat "$work/results.md"
[[ $have_tessaly == 1 ]] || echo "Tessaly rows skipped: $tessaly is not built (make bench-backup builds it)."
[[ $have_tessaly == 0 || $verify == 1 ]] || echo "Tessaly verify rows skipped: this Tessaly has no -verify."
