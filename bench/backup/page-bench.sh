#!/usr/bin/env bash
# What the windows cost a backup: `make bench-backup`'s tree (gen-tree.py at --scale, 0.05 about 50 MB)
# backed up by the windowed Tessaly of a Release build, once with its page open in headless Chromium
# following every update and once with no page, in turn for --rounds rounds. Each run starts on a fresh
# home, root and local storage (tessaly-setup), lets the start's own backup of a small first source end,
# then moves the tree into the source and clicks "Backup > Back Up Now" through the page protocol
# (bench/backup/page-bench.js) and times the run until its log says it finished. The table gives each
# mode's median wall time and the program's CPU time (user + system, /proc), and for the page the bytes
# it received per second of the run.
#
#   bench/backup/page-bench.sh [--scale S] [--rounds N] [--build DIR] [--work DIR]
#
# --build is a Release build holding app/services/Tessaly and app/setup/tessaly-setup (default
# build/bench, as `make bench-backup` builds it); --work defaults to /var/tmp/tessaly-page-bench.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scale=0.05 rounds=3 build="$repo/build/bench" work=/var/tmp/tessaly-page-bench
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
tessaly="$build/app/services/Tessaly" setup="$build/app/setup/tessaly-setup"
for program in "$tessaly" "$setup"; do
  [[ -x "$program" ]] || { echo "page-bench: no $program (build it: cmake --build $build --target Tessaly tessaly-setup)" >&2; exit 2; }
done
chromium=$(command -v chromium || command -v chromium-browser || true)
[[ -n "$chromium" && -d "$repo/node_modules/playwright-core" ]] ||
  { echo "page-bench: chromium and playwright-core are needed (scripts/install-deps)" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"
echo "== making the tree (scale $scale) in $work/tree"
python3 "$here/gen-tree.py" --scale "$scale" "$work/tree" >/dev/null
echo "   $(find "$work/tree" -type f | wc -l) files, $(du -sh "$work/tree" | cut -f1)"

app=""
trap '[[ -z "$app" ]] || kill "$app" 2>/dev/null || true' EXIT
results="$work/results.jsonl"
: > "$results"
for round in $(seq "$rounds"); do
  for mode in none page; do
    run="$work/$round-$mode"
    mkdir -p "$run/home" "$run/root" "$run/source" "$run/profile"
    echo "first" > "$run/source/first.txt"
    cp -a "$work/tree" "$run/bulk"
    sync
    HOME="$run/home" TESSALY_ROOT="$run/root" "$setup" --name Bench --source "$run/source" --storage "$run/storage" >/dev/null
    # No desktop session: the program opens no browser of its own.
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$run/home" TESSALY_ROOT="$run/root" "$tessaly" >"$run/app.out" 2>&1 &
    app=$!
    for _ in $(seq 600); do grep -q '^http://127.0.0.1:' "$run/app.out" && break; sleep 0.1; done
    entry=$(grep -m 1 '^http://127.0.0.1:' "$run/app.out") || { echo "page-bench: no address ($run/app.out)" >&2; exit 1; }
    HOME="$run/profile" NODE_PATH="$repo/node_modules" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 TESSALY_CHROMIUM="$chromium" \
      TESSALY_PROFILE="$run/profile" ENTRY="$entry" APP_PID="$app" LOGS="$run/home/Library/Logs/Quorvel" \
      SOURCE="$run/source" BULK="$run/bulk" MODE="$mode" node "$here/page-bench.js" | tee -a "$results"
    kill -TERM "$app"
    wait "$app" || { echo "page-bench: the program ended badly ($run/app.out)" >&2; exit 1; }
    app=""
    rm -rf "$run/storage" "$run/source"
  done
done

python3 - "$results" <<'EOF'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
print("\n| run | wall s (median) | CPU s of Tessaly (median) | bytes to the page per s |")
print("|---|---|---|---|")
medians = {}
for mode, label in (("none", "no page"), ("page", "page open, following")):
    runs = [r for r in rows if r["mode"] == mode]
    wall = statistics.median(r["wall"] for r in runs)
    cpu = statistics.median(r["cpu"] for r in runs)
    rate = statistics.median(r["bytes"] / r["wall"] for r in runs)
    medians[mode] = (wall, cpu)
    print(f"| {label} | {wall:.2f} | {cpu:.2f} | {rate:,.0f} |" if mode == "page" else f"| {label} | {wall:.2f} | {cpu:.2f} | - |")
(w0, c0), (w1, c1) = medians["none"], medians["page"]
print(f"\nthe page costs {100 * (w1 - w0) / w0:+.1f}% wall time and {100 * (c1 - c0) / c0:+.1f}% CPU time of the program")
EOF
