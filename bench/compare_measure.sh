#!/usr/bin/env bash
# Times quiba's `_stats` and `_histogram` natives against libvips' `stats` and
# `hist_find` (package libvips-tools) on the same 6000 x 4000 four-band float
# pixels with the same thread count.
#
#   bench/compare_measure.sh [build-dir]
#
# THREADS=n sets the thread count (default: all cores), RUNS=n the runs per
# measurement (best is kept; default 3).
#
# The build directory must hold bench/bench_measure_natives (configure with
# -DQUIBA_BUILD_BENCH=ON). vips' times include starting the program and
# mapping its input file; the same command on a 1 x 1 image is timed too and
# the ratios use the time less that start-up. `hist_find` counts 256 bins of
# the image cast to 8 bits (its own path for float input casts to 16 bits and
# counts 65536 bins; that one is shown as hist_find16); quiba counts 256 bins
# of the float values.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build}
threads=${THREADS:-$(nproc)}
RUNS=${RUNS:-3}
bench="$build/bench/bench_measure_natives"
[ -x "$bench" ] || { echo "no $bench: configure with -DQUIBA_BUILD_BENCH=ON and build" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips not found (package libvips-tools)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-measure.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
export VIPS_CONCURRENCY=$threads

# Four bands of float noise in about 0..1 (alpha included), as raw floats for quiba.
vips gaussnoise "$work/n.v" 6000 4000 --mean 0.5 --sigma 0.2
vips bandjoin "$work/n.v $work/n.v $work/n.v $work/n.v" "$work/img.v"
vips rawsave "$work/img.v" "$work/img.raw"
vips linear "$work/img.v" "$work/img8.v" 255 0 --uchar
vips crop "$work/img.v" "$work/tiny.v" 0 0 1 1
vips crop "$work/img8.v" "$work/tiny8.v" 0 0 1 1

json="$work/quiba.json"
QUIBA_BENCH_RAW="$work/img.raw" QUIBA_BENCH_THREADS=$threads "$bench" --benchmark_format=json \
  --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true >"$json" 2>/dev/null
start=$(best vips stats "$work/tiny.v" "$work/s.v")
start8=$(best vips hist_find "$work/tiny8.v" "$work/h.v")
start16=$(best vips hist_find "$work/tiny.v" "$work/h.v")
printf 'threads: %s   vips start-up (1 x 1 image): stats %.0f ms, hist_find %.0f ms\n' "$threads" \
  "$(echo "$start*1000" | bc -l)" "$(echo "$start8*1000" | bc -l)"
printf '%-12s %-18s %9s %9s %9s %10s\n' vips quiba quiba_ms vips_ms vips-st quiba/vips
row() {  # label, quiba benchmark, start-up time, vips command...
  local label=$1 name=$2 st=$3
  shift 3
  local q v vn
  q=$(quiba_ms "$name")
  v=$(best "$@")
  vn=$(echo "($v - $st)*1000" | bc -l)
  printf '%-12s %-18s %9.0f %9.0f %9.0f %10.2f\n' "$label" "$name" "$q" "$(echo "$v*1000" | bc -l)" "$vn" \
    "$(echo "$q / $vn" | bc -l)"
}
row stats BM_Stats "$start" vips stats "$work/img.v" "$work/s.v"
row hist_find BM_Histogram/256 "$start8" vips hist_find "$work/img8.v" "$work/h.v"
row hist_find16 BM_Histogram/256 "$start16" vips hist_find "$work/img.v" "$work/h.v"
echo "ratios divide quiba's time by vips' time less its start-up (below 1: quiba is faster)"
