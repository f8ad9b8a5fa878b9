#!/usr/bin/env bash
# How much faster than real time the simulated machine runs an unattended burn-in.
# Usage: bench/burnin_speed.sh [build-dir] [hours] [extra testmv-sim options...]
# Prints the wall-clock seconds and the ratio of virtual to wall-clock time.
set -euo pipefail
build=${1:-build}
hours=${2:-1}
shift $(( $# > 2 ? 2 : $# ))
log=$(mktemp)
start=$(date +%s.%N)
"$build/testmv-sim" --env 'MORAVEL=C:\CARD A2A0 I10' "$@" -- "$hours" "$log" >/dev/null || true
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v h="$hours" 'BEGIN {
  wall = e - s; printf "burn-in of %d h: %.2f s wall, %.0f x real time\n", h, wall, h * 3600 / wall }'
rm -f "$log"
