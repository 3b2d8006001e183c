#!/usr/bin/env bash
# Measures a backup of the generated tree by Tessaly and by what users would pick instead, each step a
# whole process under /usr/bin/time -v (wall time, CPU time, peak memory), with a cold page cache
# where we may drop it (root). Writes the table to $WORK/results.md and prints it
# (bench/backup/README.md keeps the figures of record).
#
#   bench/backup/run-bench.sh [--scale S] [--work DIR] [--build DIR] [--only tessaly] [--rounds N]
#                             [--servers all|none|<kind>,<kind>...] [--shape normal|many]
#                             [--journal auto|on|off] [--flushes on|off]
#
# --scale 1 is the 1 GB tree; 0.05 about 50 MB. --shape many makes many small files instead (scale 1:
# 1,000,000 files in 10,000 folders, about 5 GB on the disk). --work defaults to /var/tmp/tessaly-bench (it needs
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
#
# --servers adds rows per server storage (default all the kinds of tessaly-run-server): the same
# pristine tree backed up to that server, started as `make run STORAGE=<kind>` starts it, plain and
# with a password, each step with the server's own CPU time (its processes, from /proc) and the
# requests it answered, from its own log (server_requests; the table divides them by the tree's
# items); beside them
# the tree copied up and back with a plain client in the same run (swift upload/download for Swift,
# one curl process over kept connections for a cloud stand-in, lftp mirror for FTP and WebDAV,
# sftp -b for SFTP, cp -a onto a mount of the share (links left out), rsync -a over ssh for zvf).
#
# --journal on (auto: when run as root and the volume program is built) puts the tree on a
# loop-mounted ext4 volume whose changes this build's wardend records (tessaly-journal-volume, the
# tests' fixtures) and adds the rows "Tessaly (journal)": a job whose runs after the first replay the
# change journal and scan only the folders it names, beside the full-scan rows of the same tree
# (plain and password, whose runs find no journal). A journal row whose run did not scan
# incrementally is a failed row, with the reason the run log gives.
#
# --flushes on (the default, where strace is installed) adds one more round after the timed ones, whose
# steps run under strace to count their flushes; only that column is taken from it (see measure).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scale=1
work=/var/tmp/tessaly-bench
build="$repo/build/bench"
only=""
rounds=1
servers=all
shape=normal
journal=auto
flushes=on
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --servers) servers=$2; shift 2 ;;
    --shape) shape=$2; shift 2 ;;
    --journal) journal=$2; shift 2 ;;
    --flushes) flushes=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
tessaly="$build/app/services/Tessaly"
setup="$build/app/setup/tessaly-setup"
journal_volume="$build/tests/support/tessaly-journal-volume"
if [[ $journal == auto ]]; then
  journal=off
  [[ $(id -u) -eq 0 && -x $journal_volume ]] && journal=on
fi
if [[ $journal == on && ( $(id -u) -ne 0 || ! -x $journal_volume ) ]]; then
  echo "--journal on needs root and $journal_volume (make bench-backup builds it)" >&2
  exit 2
fi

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

# The flushes a step asks the kernel for (fsync, fdatasync, syncfs, sync; not sync_file_range, which
# only starts write-back), counted by strace in every process the step starts, in a round of their own
# after the timed rounds (flushtrace is set only then). Only those calls stop the process
# (--seccomp-bpf), yet following every thread a many-threaded program starts (-f) still triples its
# wall time and CPU, while a single-threaded client's stay as they were: timed under strace, the ratios
# would be the tracer's. Without strace, or with --flushes off, the column stays empty.
flushtrace=()
count_flushes=0
[[ $flushes == on ]] && command -v strace >/dev/null 2>&1 && count_flushes=1

# measure <tool> <step> <command...>: one row of wall s, CPU s, peak KiB, the load average of the
# minute before (other work on the machine disturbs a row), and (ninth cell) the flushes the step
# made. Returns the command's failure.
measure() {
  local tool=$1 step=$2; shift 2
  cold
  local out="$work/time.txt" load flushes=""
  load=$(cut -d' ' -f1 /proc/loadavg)
  rm -f "$work/flushes.txt"
  if ! "${boost[@]}" /usr/bin/time -v -o "$out" "${flushtrace[@]}" "$@" >"$work/last.log" 2>&1; then
    echo "FAILED: $tool $step ($*)" >&2
    tail -20 "$work/last.log" >&2
    printf '%s\t%s\tfailed\t\t\t%s\n' "$tool" "$step" "$load" >>"$results"
    return 1
  fi
  if [[ ${#flushtrace[@]} -gt 0 ]]; then
    flushes=0
    [[ -f $work/flushes.txt ]] && flushes=$(awk '$NF == "total" { n = $4 } END { print n + 0 }' "$work/flushes.txt")
  fi
  # (awk, not python: right after the cache was dropped a python start reads for seconds)
  awk -v tool="$tool" -v step="$step" -v load="$load" -v flushes="$flushes" -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, part, ":"); wall = 0
                                 for (i = 1; i <= n; i++) wall = wall * 60 + part[i] }
    /User time \(seconds\)/ { cpu += $2 }
    /System time \(seconds\)/ { cpu += $2 }
    /Maximum resident set size/ { peak = $2 }
    END { printf "%s\t%s\t%.2f\t%.2f\t%d\t%s\t\t\t%s\n", tool, step, wall, cpu, peak, load, flushes }' \
    "$out" >>"$results"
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
  # The switches the program knows, read from the program file: started without one it runs the
  # application loop on the real home folder and never ends.
  grep -qa -- -backup-now "$tessaly" && backup_now=1
  grep -qa -- -verify "$tessaly" && verify=1
fi
modes=(plain password)
[[ $journal == on ]] && modes+=(journal)

# The environment of a mode's Tessaly programs, as a command prefix: its own HOME and TESSALY_ROOT,
# and for set-up of the encrypted storage its password.
tessaly_env() {
  local mode=$1
  tenv=(env HOME="$work/tessaly-$mode/home" TESSALY_ROOT="$work/tessaly-$mode/root")
  [[ $mode == password ]] && tenv+=(TESSALY_PASSWORD=bench-password)
  # The flushes' cost: the plain job with every flush skipped (platform/filesync.h; bench only).
  [[ $mode == noflush ]] && tenv+=(TESSALY_BENCH_NO_FLUSH=1)
  # The journal's runs share wardend's root (its journal folder) and reach it at its ports.
  [[ $mode == journal ]] && tenv+=("${journal_env[@]}")
  return 0
}

# The scan mode of the newest run of a mode ("incremental scan", or the full scan and the line before
# it that says why), from its run log.
scan_mode() {
  local mode=$1 log
  log=$(ls -t "$work/tessaly-$mode/home/Library/Logs/Quorvel"/* 2>/dev/null | head -n 1)
  [[ -n $log ]] || { echo "no run log"; return; }
  if [[ $(grep -a 'scan mode: ' "$log" | tail -n 1) == *"incremental scan"* ]]; then
    echo "incremental scan"
  else
    echo "full scan: $(grep -a -i -m 3 'journal\|monitor event\|full scan' "$log" | tr '\n' ' ' | cut -c1-200)"
  fi
}

# The journal volume of a round: a loop mount whose changes wardend records (sets journal_mount and
# journal_env); stop_journal_volume ends both.
journal_process=""
start_journal_volume() {
  local folder="$work/tessaly-journal" megabytes
  mkdir -p "$folder/home" "$folder/root"
  # Room for the tree, with inodes for every file (mkfs gives one per 16 KiB on a large image): sparse.
  megabytes=$(python3 -c 'import sys; s = float(sys.argv[1]); many = sys.argv[2] == "many"
print(int(max(128, (s * 6000 if many else s * 1500) + 64, s * 1e6 * 1.3 / 64 if many else 0)))' "$scale" "$shape")
  mkfifo -m 600 "$folder/stop"
  exec 7<>"$folder/stop"
  "$journal_volume" --megabytes "$megabytes" --wardend "$build/daemon/wardend" --root "$folder/root" \
      --home "$folder/home" --log "$work/wardend.log" <"$folder/stop" >"$folder/out" 2>&1 7>&- &
  journal_process=$!
  until grep -qx ready "$folder/out" 2>/dev/null; do
    if ! kill -0 "$journal_process" 2>/dev/null; then
      echo "FAILED: the journal volume: $(cat "$folder/out")" >&2
      exec 7>&-
      journal_process=""
      return 1
    fi
    sleep 0.1
  done
  journal_mount=$(sed -n 's/^mount: //p' "$folder/out")
  read -r -a journal_env <<<"$(sed -n 's/^env: //p' "$folder/out")"
}
stop_journal_volume() {
  [[ -n $journal_process ]] || return 0
  exec 7>&-
  wait "$journal_process" 2>/dev/null || true
  journal_process=""
}
trap stop_journal_volume EXIT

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
    if measure "Tessaly ($mode)" "$step" "${tenv[@]}" "$tessaly" -backup-now Bench && [[ $mode == journal ]]; then
      local scan
      scan=$(scan_mode journal)
      echo "Tessaly (journal) $step: $scan" >&2
      [[ $scan == "incremental scan" ]] || fail_last "$scan"
    fi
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
  src="$work/src"
  if [[ $journal == on ]]; then
    stop_journal_volume
    start_journal_volume || exit 1
    src="$journal_mount/src"
    echo "the tree lies on $journal_mount, recorded by wardend (log: $work/wardend.log)" >&2
  fi
  python3 "$here/gen-tree.py" "$src" --scale "$scale" --shape "$shape"
  tree_bytes=$(du -sb "$src" | cut -f1)
  # The items a backup stores (files, folders, links; the top folder too): the requests' divisor.
  tree_items=$(find "$src" | wc -l)
  : >"$results"
  # The server rows back up the same tree, before its change.
  [[ ${#server_kinds[@]} -eq 0 ]] || cp -a "$src" "$work/pristine"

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
    # The plain first backup once more without flushes, beside "cp -a" and "cp -a then sync".
    tessaly_setup_command noflush
    "${tsetup[@]}" >/dev/null
    if [[ $backup_now == 1 ]]; then
      measure "Tessaly (noflush)" first "${tenv[@]}" "$tessaly" -backup-now Bench || true
    else
      measure "Tessaly (noflush)" first "${tenv[@]}" "$tessaly" -headless-once || true
    fi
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
  rm -rf "$work/cp" "$work/cp-back" "$work/rsync"
  server_rows
  stop_journal_volume
}

# --- server storages: rows per kind of tessaly-run-server, each step's server CPU time beside it
run_server="$build/tests/support/tessaly-run-server"
wardend="$build/daemon/wardend"
server_kinds=()
if [[ $servers != none && -x $run_server ]]; then
  if [[ $servers == all ]]; then
    mapfile -t server_kinds < <("$run_server" --list)
  else
    IFS=, read -r -a server_kinds <<<"$servers"
  fi
fi
server_pid="" server_kind="" server_folder=""

# The CPU seconds the server's processes used so far: its main process with the children it reaped,
# and every live descendant.
server_cpu() {
  local pid=$1
  python3 - "$pid" <<'PY'
import os, sys
top = int(sys.argv[1])
ticks = os.sysconf("SC_CLK_TCK")
parents = {}
for name in os.listdir("/proc"):
    if name.isdigit():
        try:
            fields = open(f"/proc/{name}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(name)] = (int(fields[1]), sum(int(v) for v in fields[11:15]))
total, todo = 0, [top]
while todo:
    pid = todo.pop()
    if pid in parents:
        total += parents[pid][1]
        todo += [child for child, (parent, _) in parents.items() if parent == pid]
print(f"{total / ticks:.2f}")
PY
}

# server_requests: the requests the running server has answered so far, from its own account of them:
# apache2's access log (WebDAV), vsftpd's "FTP command:" lines, Swift's request log (the proxy's test
# filter), the stand-in's request log (Drive, Cloud Storage, Dropbox), smbd's profile counts of SMB2
# requests (switched on as the server starts). Prints nothing for a kind without such an account:
# wardend (zvf) logs no request, and sshd's SFTP subsystem writes its log to the session's error
# stream, which reaches the client, not sshd's log file.
server_requests() {
  local log
  log=$(sed -n 's/^server log: //p' "$server_folder/out" 2>/dev/null | head -n 1)
  [[ -n $log ]] || return 0
  case $server_kind in
    webdav | webdavs | gdrive | gcs | dropbox) [[ ! -f $log ]] || wc -l <"$log" ;;
    ftp) grep -ac 'FTP command: ' "$log" || true ;;
    swift | swifts) [[ ! -f $(dirname "$log")/requests.log ]] || wc -l <"$(dirname "$log")/requests.log" ;;
    smb)
      # SMB2's per-request counters ("smb2_<request>_count: n", smbstatus --profile), all requests summed.
      { smbstatus -s "$server_folder/server/smb.conf" --profile 2>/dev/null || true; } |
        awk -F: '$1 ~ /^smb2_.*_count$/ { n += $2; seen = 1 } END { if (seen) print n + 0 }' ;;
  esac
  return 0
}

# measure_server <tool> <step> <command...>: measure, with the server's CPU seconds during the step as
# the row's eighth cell, while logins_from names a run-log folder (Tessaly's rows) the logins the
# step's run log records ("Logged in to the: ...") as its tenth, and the requests the server answered
# during the step (server_requests) as its eleventh.
logins_from=""
measure_server() {
  local before after rc=0 logins="" log requests_before requests_after
  before=$(server_cpu "$server_pid")
  requests_before=$(server_requests || true)
  measure "$@" || rc=1
  after=$(server_cpu "$server_pid")
  requests_after=$(server_requests || true)
  if [[ -n $logins_from ]]; then
    log=$(ls -t "$logins_from"/* 2>/dev/null | head -n 1)
    [[ -n $log ]] && logins=$(grep -ac 'Logged in to the' "$log")
  fi
  python3 - "$results" "$before" "$after" "$logins" "$requests_before" "$requests_after" <<'PY'
import sys
rows = open(sys.argv[1]).read().splitlines()
cells = rows[-1].split("\t")
cells += [""] * (11 - len(cells))
requests = str(int(sys.argv[6]) - int(sys.argv[5])) if sys.argv[5] and sys.argv[6] else ""
rows[-1] = "\t".join(cells[:7] + [f"{float(sys.argv[3]) - float(sys.argv[2]):.2f}"] + cells[8:9] + [sys.argv[4], requests])
open(sys.argv[1], "w").write("\n".join(rows) + "\n")
PY
  return $rc
}

# start_server <kind> <folder> <mode>: the kind's server with the job "Bench" of the tree copy
# $work/srv-src in the folder's own job list; sets server_pid and the server_* facts.
start_server() {
  local kind=$1 folder=$2 mode=$3
  mkdir -p "$folder/home" "$folder/root" "$folder/client"
  mkfifo -m 600 "$folder/stop"
  exec 8<>"$folder/stop"
  local password=""
  [[ $mode == password ]] && password=bench-password
  HOME="$folder/home" TESSALY_ROOT="$folder/root" TESSALY_PASSWORD="$password" "$run_server" --kind "$kind" \
      --folder "$folder/server" --name Bench --source "$work/srv-src" --wardend "$wardend" \
      --client-netrc "$folder/client/.netrc" <"$folder/stop" >"$folder/out" 2>&1 8>&- &
  server_process=$!
  until grep -qx ready "$folder/out" 2>/dev/null; do
    if ! kill -0 "$server_process" 2>/dev/null; then
      echo "FAILED: the $kind server: $(cat "$folder/out")" >&2
      exec 8>&-
      return 1
    fi
    sleep 0.1
  done
  server_pid=$(sed -n 's/^server pid: //p' "$folder/out")
  server_kind=$kind server_folder=$folder
  # smbd counts the requests of each kind only once asked to (smbcontrol's "profile count").
  if [[ $kind == smb ]]; then
    smbcontrol -s "$folder/server/smb.conf" "$server_pid" profile count >/dev/null 2>&1 ||
      echo "smbd keeps no request counts (smbcontrol profile count failed): its rows have none" >&2
  fi
  server_address=$(sed -n 's/^server address: //p' "$folder/out")
  server_path=$(sed -n 's/^server path: //p' "$folder/out")
  server_user=$(awk 'NR == 1 { print $4 }' "$folder/client/.netrc")
}

stop_server() {
  exec 8>&-
  wait "$server_process" 2>/dev/null || true
  server_pid=""
}

# The plain client's rows for the running server of this kind: the pristine tree up, and back.
plain_client_rows() {
  local kind=$1 folder=$2 tool back="$work/plain-back"
  rm -rf "$back"
  case $kind in
    ftp | webdav | webdavs)
      local scheme=ftp
      [[ $kind == webdav ]] && scheme=http
      [[ $kind == webdavs ]] && scheme=https
      tool="lftp ($kind)"
      # The login goes from the 0600 netrc into 0600 command files, never into an argument; the test
      # authority's certificate is not this client's to trust.
      local login base=$server_path
      # vsftpd logs the account in inside its storage already.
      [[ $kind == ftp ]] && base=""
      login=$(awk 'NR == 1 { print $4 "," $6 }' "$folder/client/.netrc")
      local open="set ssl:verify-certificate no; set ftp:ssl-allow no; set net:max-retries 2; set cmd:fail-exit yes"
      (umask 077
       # The servers keep no links (vsftpd has no SITE SYMLINK): lftp leaves them out.
       printf '%s\nopen -u %s %s://%s%s/\nmirror -R --no-symlinks %s plain\n' "$open" "$login" "$scheme" \
           "$server_address" "$base" "$work/pristine" >"$folder/client/up.lftp"
       printf '%s\nopen -u %s %s://%s%s/\nmirror plain %s\n' "$open" "$login" "$scheme" "$server_address" \
           "$base" "$back" >"$folder/client/down.lftp")
      measure_server "$tool" first lftp -f "$folder/client/up.lftp" || true
      measure_server "$tool" restore lftp -f "$folder/client/down.lftp" || true
      ;;
    sftp-key)
      tool="sftp -b ($kind)"
      local ssh_options=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes
                         -i "$folder/server/client_rsa" -o PubkeyAcceptedAlgorithms=+ssh-rsa)
      printf 'mkdir %s/plain\nput -r %s/. %s/plain\n' "$server_path" "$work/pristine" "$server_path" >"$folder/up"
      printf 'get -r %s/plain %s\n' "$server_path" "$back" >"$folder/down"
      measure_server "$tool" first sftp -q -b "$folder/up" -P "${server_address##*:}" "${ssh_options[@]}" \
          "$server_user@127.0.0.1" || true
      measure_server "$tool" restore sftp -q -b "$folder/down" -P "${server_address##*:}" "${ssh_options[@]}" \
          "$server_user@127.0.0.1" || true
      ;;
    swift | swifts)
      # python3-swiftclient's own upload and download, with the account from the 0600 netrc in its
      # environment (never an argument); the TLS proxy's test authority is not this client's to trust.
      tool="swift upload/download ($kind)"
      local scheme=http insecure=()
      [[ $kind == swifts ]] && scheme=https insecure=(--insecure)
      local container=${server_path##*/}
      local account=(env ST_AUTH="$scheme://$server_address/auth/v1.0"
                     ST_USER="$(awk 'NR == 1 { print $4 }' "$folder/client/.netrc")"
                     ST_KEY="$(awk 'NR == 1 { print $6 }' "$folder/client/.netrc")")
      measure_server "$tool" first "${account[@]}" swift "${insecure[@]}" upload "$container" "$work/pristine" \
          --object-name plain || true
      mkdir -p "$back"
      measure_server "$tool" restore "${account[@]}" swift "${insecure[@]}" download "$container" --prefix plain \
          --output-dir "$back" || true
      ;;
    gdrive | gcs | dropbox)
      # One curl process sends every file (the service's simple upload) over its kept connections, then
      # one fetches them all back: a curl config file each (0600, the bearer token inside, never an
      # argument). The google stand-in is told to accept a token of the benchmark's; Dropbox's plain
      # client uses the job's access token (from the 0600 netrc) on the content host.
      tool="curl ($kind)"
      local token
      if [[ $kind == dropbox ]]; then
        token=$(awk 'NR == 1 { print $6 }' "$folder/client/.netrc")
      else
        token=bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
        python3 "$here/standin-client.py" grant "$server_address" "$token" || true
      fi
      (umask 077
       python3 "$here/standin-client.py" upload "$server_address" "$token" "$work/pristine" "$kind" \
           >"$folder/client/up.curl")
      measure_server "$tool" first curl -K "$folder/client/up.curl" || true
      (umask 077
       python3 "$here/standin-client.py" download "$server_address" "$token" "$back" "$kind" "$work/pristine" \
           <"$work/last.log" >"$folder/client/down.curl")
      mkdir -p "$back"
      measure_server "$tool" restore curl -K "$folder/client/down.curl" || true
      ;;
    smb)
      # cp -a onto a mount of the bench's own, made by the road the share storage takes (the server
      # program's "mount" line). The share keeps no links (smbnetfs): the plain copy leaves them out.
      tool="cp -a (smb)"
      local mount=""
      echo mount >&8
      for _ in $(seq 600); do
        grep -q '^mount' "$folder/out" && break
        sleep 0.1
      done
      mount=$(sed -n 's/^mount: //p' "$folder/out")
      if [[ -z $mount ]]; then
        echo "FAILED: no mount of the share for cp -a: $(grep '^mount' "$folder/out")" >&2
        printf '%s\tfirst\tfailed\t\t\t\tno mount of the share\n' "$tool" >>"$results"
        return 0
      fi
      rm -rf "$work/pristine-share"
      cp -a "$work/pristine" "$work/pristine-share"
      find "$work/pristine-share" -type l -delete
      # Asking smbnetfs for extended attributes fails and disturbs the mount for seconds (every later
      # access answers EIO): the copy back leaves them out (the tree has none).
      measure_server "$tool" first cp -a "$work/pristine-share" "$mount/plain" || true
      measure_server "$tool" restore cp -a --no-preserve=xattr "$mount/plain" "$back" || true
      rm -rf "$work/pristine-share"
      ;;
    rsync-ssh)
      # zvf's plain client: rsync over ssh, here to an SFTP server's account.
      tool="rsync ssh (zvf)"
      local shell="ssh -p ${server_address##*:} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
      shell+=" -o BatchMode=yes -o PubkeyAcceptedAlgorithms=+ssh-rsa -i $folder/server/client_rsa"
      measure_server "$tool" first rsync -a -e "$shell" "$work/pristine/" "$server_user@127.0.0.1:$server_path/rsync/" || true
      measure_server "$tool" restore rsync -a -e "$shell" "$server_user@127.0.0.1:$server_path/rsync/" "$back/" || true
      ;;
  esac
  rm -rf "$back"
}

server_rows() {
  [[ ${#server_kinds[@]} -gt 0 && $have_tessaly == 1 ]] || return 0
  local kind mode folder
  for kind in "${server_kinds[@]}"; do
    for mode in plain password; do
      folder="$work/server-$kind-$mode"
      rm -rf "$work/srv-src" "$folder"
      cp -a "$work/pristine" "$work/srv-src"
      local tool="Tessaly $kind ($mode)"
      if ! start_server "$kind" "$folder" "$mode"; then
        printf '%s\tfirst\tfailed\t\t\t\tthe server did not start\n' "$tool" >>"$results"
        continue
      fi
      local tenv=(env HOME="$folder/home" TESSALY_ROOT="$folder/root")
      logins_from="$folder/home/Library/Logs/Quorvel"
      measure_server "$tool" first "${tenv[@]}" "$tessaly" -backup-now Bench || true
      sleep 1
      measure_server "$tool" no-change "${tenv[@]}" "$tessaly" -backup-now Bench || true
      python3 "$here/gen-tree.py" "$work/srv-src" --change 1 >/dev/null
      sleep 1
      measure_server "$tool" after-change "${tenv[@]}" "$tessaly" -backup-now Bench || true
      measure_server "$tool" verify "${tenv[@]}" "$tessaly" -verify Bench || true
      local target="$work/restored-server"
      rm -rf "$target"
      mkdir -p "$target"
      if measure_server "$tool" restore "${tenv[@]}" "$tessaly" -restore-newest Bench "$target"; then
        if ! python3 "$repo/scripts/compare-trees.py" "$work/srv-src" "$target$work/srv-src" >"$work/compare-server.txt" 2>&1; then
          echo "FAILED: $tool restore differs from the source:" >&2
          head -20 "$work/compare-server.txt" >&2
          fail_last "restore differs from the source"
        fi
      fi
      rm -rf "$target"
      logins_from=""
      [[ $mode == plain ]] && plain_client_rows "$kind" "$folder"
      stop_server
      rm -rf "$folder/server"
    done
    if [[ $kind == zvf ]] && start_server sftp-key "$work/server-rsync" plain; then
      plain_client_rows rsync-ssh "$work/server-rsync"
      stop_server
      rm -rf "$work/server-rsync/server"
    fi
  done
  rm -rf "$work/srv-src" "$work/pristine"
}

all=()
for ((round = 1; round <= rounds; round++)); do
  results="$work/rounds/$round.tsv"
  all+=("$results")
  echo "== round $round of $rounds" >&2
  one_round
done
if [[ $count_flushes == 1 ]]; then
  # The count round: the same sequence on a new tree and new storages, each step under strace; its
  # counts fill the flushes cell of the same program and step in every timed round.
  results="$work/rounds/flushes.tsv"
  echo "== flush count round" >&2
  flushtrace=(strace -f --seccomp-bpf -qq -c -e trace=fsync,fdatasync,syncfs,sync -o "$work/flushes.txt")
  one_round
  flushtrace=()
  python3 - "$results" "${all[@]}" <<'PY'
import sys
counts = {}
for row in open(sys.argv[1]).read().splitlines():
    cells = row.split("\t")
    if len(cells) > 8 and cells[2] != "failed":
        counts[(cells[0], cells[1])] = cells[8]
for name in sys.argv[2:]:
    rows = []
    for row in open(name).read().splitlines():
        cells = row.split("\t")
        cells += [""] * (9 - len(cells))
        cells[8] = counts.get((cells[0], cells[1]), "")
        rows.append("\t".join(cells))
    open(name, "w").write("".join(r + "\n" for r in rows))
PY
fi
python3 "$here/table.py" --tree-bytes "$tree_bytes" --tree-items "$tree_items" --scale "$scale" --shape "$shape" "${all[@]}" >"$work/results.md"
cat "$work/results.md"
[[ $have_tessaly == 1 ]] || echo "Tessaly rows skipped: $tessaly is not built (make bench-backup builds it)."
[[ $have_tessaly == 0 || $verify == 1 ]] || echo "Tessaly verify rows skipped: this Tessaly has no -verify."
