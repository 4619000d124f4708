#!/usr/bin/env bash
# Times quiba's neighbourhood filters against libvips (`vips`, package
# libvips-tools) and ImageMagick (`magick` or `convert`, package imagemagick)
# on the same 6000 x 4000 four-band float image with the same thread count.
#
#   bench/compare_filters.sh [build-dir]
#
# THREADS=n sets the thread count (default: all cores), RUNS=n the runs per
# measurement (best is kept; default 2), OPS="gauss3 box31" a subset of
# gauss3 gauss20 median2 median5 box31 erode15 (ImageMagick's median is slow);
# OPS="min10 min50 max50" times the catalogue Minimum and Maximum (square
# windows of radius 10 and 50) against `vips rank` and `-morphology`, and
# min50sep against ImageMagick's erosion by a 101 x 1 and a 1 x 101 rectangle
# (the same result; libvips has no such form, its column shows "-").
# TIMEOUT=s gives up on one tool run after s seconds.
#
# The build directory must hold bench/bench_ops_filters and
# bench/bench_ornifex_minmax (configure with -DQUIBA_BUILD_BENCH=ON). The tools' times include reading and writing their
# files; a plain copy with each tool is timed too, and the table shows both the
# raw time and the time less that copy. Gaussian masks are cut at the same
# extent as quiba's (about 3 sigma each side) so that the work is comparable.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build}
threads=${THREADS:-$(nproc)}
bench="$build/bench/bench_ops_filters"
compare_setup
[ -x "$build/bench/bench_ornifex_minmax" ] || { echo "no bench_ornifex_minmax in $build/bench" >&2; exit 1; }

# Separable masks: a 1 x 31 box and Gaussian rows cut like quiba's kernels.
{ echo "31 1 31 0"; for _ in $(seq 31); do printf '1 '; done; echo; } >"$work/box31.mat"

vips_copy=$(best vips copy "$work/img.v" "$work/o.v")
im_copy=$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" "$work/o.miff")

# min-ampl 0.011 cuts the libvips mask near 3 sigma, like quiba's 6-sigma kernel.
declare -A vips_cmd=(
  [gauss3]="vips gaussblur $work/img.v $work/o.v 3 --precision float --min-ampl 0.011"
  [gauss20]="vips gaussblur $work/img.v $work/o.v 20 --precision float --min-ampl 0.011"
  [median2]="vips rank $work/img.v $work/o.v 5 5 12"
  [median5]="vips rank $work/img.v $work/o.v 11 11 60"
  [box31]="vips convsep $work/img.v $work/o.v $work/box31.mat --precision float"
  [erode15]="vips rank $work/img.v $work/o.v 15 15 0"
  [min10]="vips rank $work/img.v $work/o.v 21 21 0"
  [min50]="vips rank $work/img.v $work/o.v 101 101 0"
  [max50]="vips rank $work/img.v $work/o.v 101 101 10200"
)
declare -A im_cmd=(
  [gauss3]="-blur 9x3"
  [gauss20]="-blur 60x20"
  [median2]="-statistic Median 5x5"
  [median5]="-statistic Median 11x11"
  [box31]="-define convolve:scale=! -morphology Convolve Rectangle:31x1 -morphology Convolve Rectangle:1x31"
  [erode15]="-morphology Erode Square:7"
  [min10]="-morphology Erode Square:10"
  [min50]="-morphology Erode Square:50"
  [max50]="-morphology Dilate Square:50"
  [min50sep]="-morphology Erode Rectangle:101x1 -morphology Erode Rectangle:1x101"
)
declare -A quiba_name=(
  [gauss3]="BM_GaussianBlur/3" [gauss20]="BM_GaussianBlur/20" [median2]="BM_MedianBlur/2"
  [median5]="BM_MedianBlur/5" [box31]="BM_BoxBlur/31" [erode15]="BM_Erode/15"
  [min10]="BM_Minimum/10" [min50]="BM_Minimum/50" [max50]="BM_Maximum/50" [min50sep]="BM_Minimum/50"
)
# The benchmark program of each op.
declare -A quiba_bench=([min10]=ornifex_minmax [min50]=ornifex_minmax [max50]=ornifex_minmax [min50sep]=ornifex_minmax)

ops=${OPS:-gauss3 gauss20 median2 median5 box31 erode15}
for prog in ops_filters ornifex_minmax; do
  filter=$(for op in $ops; do
    if [ "${quiba_bench[$op]:-ops_filters}" = "$prog" ]; then printf '%s|' "^${quiba_name[$op]}/"; fi
  done)
  [ -n "$filter" ] || continue
  QUIBA_BENCH_THREADS=$threads "$build/bench/bench_$prog" --benchmark_filter="${filter%|}" --benchmark_format=json \
    --benchmark_repetitions="${RUNS:-2}" --benchmark_report_aggregates_only=true >"$work/quiba-$prog.json" 2>/dev/null
done
# One report of all programs' runs, for quiba_ms.
json="$work/quiba.json"
python3 - "$json" "$work"/quiba-*.json <<'PY'
import json, sys
runs = [b for f in sys.argv[2:] for b in json.load(open(f))["benchmarks"]]
json.dump({"benchmarks": runs}, open(sys.argv[1], "w"))
PY
printf 'threads: %s   copy: vips %.0f ms, ImageMagick %.0f ms\n' "$threads" \
  "$(echo "$vips_copy*1000" | bc -l)" "$(echo "$im_copy*1000" | bc -l)"
printf '%-9s %9s %9s %9s %9s %9s %10s %10s\n' op quiba_ms vips_ms vips-cp im_ms im-cp quiba/vips quiba/im
for op in $ops; do
  q=$(quiba_ms "${quiba_name[$op]}")
  v=nan
  # shellcheck disable=SC2086
  [ -z "${vips_cmd[$op]:-}" ] || v=$(best ${vips_cmd[$op]})
  # shellcheck disable=SC2086
  m=$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" ${im_cmd[$op]} "$work/o.miff")
  # A tool that failed or timed out shows "-".
  python3 - "$op" "$q" "$v" "$vips_copy" "$m" "$im_copy" <<'PY'
import math, sys
op, q, v, vc, m, mc = sys.argv[1], *map(float, sys.argv[2:])
vn, mn = (v - vc) * 1000, (m - mc) * 1000
f = lambda x: "-" if math.isnan(x) else "%.0f" % x
r = lambda x: "-" if math.isnan(x) else "%.2f" % (q / x)
print("%-9s %9s %9s %9s %9s %9s %10s %10s" % (op, f(q), f(v * 1000), f(vn), f(m * 1000), f(mn), r(vn), r(mn)))
PY
done
echo "ratios divide quiba's time by the tool's time less its copy (below 1: quiba is faster)"
