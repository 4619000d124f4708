#!/usr/bin/env bash
# Times quiba's neighbourhood filters against libvips (`vips`, package
# libvips-tools) and ImageMagick (`magick` or `convert`, package imagemagick)
# on the same 6000 x 4000 four-band float image with the same thread count.
#
#   bench/compare_filters.sh [build-dir]
#
# THREADS=n sets the thread count (default: all cores), RUNS=n the runs per
# measurement (best is kept; default 2), OPS="gauss3 box31" a subset of
# gauss3 gauss20 median2 median5 box31 erode15 (ImageMagick's median is slow).
#
# The build directory must hold bench/bench_ops_filters (configure with
# -DQUIBA_BUILD_BENCH=ON). The tools' times include reading and writing their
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
)
declare -A im_cmd=(
  [gauss3]="-blur 9x3"
  [gauss20]="-blur 60x20"
  [median2]="-statistic Median 5x5"
  [median5]="-statistic Median 11x11"
  [box31]="-define convolve:scale=! -morphology Convolve Rectangle:31x1 -morphology Convolve Rectangle:1x31"
  [erode15]="-morphology Erode Square:7"
)
declare -A quiba_name=(
  [gauss3]="BM_GaussianBlur/3" [gauss20]="BM_GaussianBlur/20" [median2]="BM_MedianBlur/2"
  [median5]="BM_MedianBlur/5" [box31]="BM_BoxBlur/31" [erode15]="BM_Erode/15"
)

ops=${OPS:-gauss3 gauss20 median2 median5 box31 erode15}
filter=$(for op in $ops; do printf '%s|' "^${quiba_name[$op]}/"; done)
json="$work/quiba.json"
QUIBA_BENCH_THREADS=$threads "$bench" --benchmark_filter="${filter%|}" --benchmark_format=json --benchmark_repetitions="${RUNS:-2}" \
  --benchmark_report_aggregates_only=true >"$json" 2>/dev/null
printf 'threads: %s   copy: vips %.0f ms, ImageMagick %.0f ms\n' "$threads" \
  "$(echo "$vips_copy*1000" | bc -l)" "$(echo "$im_copy*1000" | bc -l)"
printf '%-9s %9s %9s %9s %9s %9s %10s %10s\n' op quiba_ms vips_ms vips-cp im_ms im-cp quiba/vips quiba/im
for op in $ops; do
  q=$(quiba_ms "${quiba_name[$op]}")
  # shellcheck disable=SC2086
  v=$(best ${vips_cmd[$op]})
  # shellcheck disable=SC2086
  m=$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" ${im_cmd[$op]} "$work/o.miff")
  vn=$(echo "($v - $vips_copy)*1000" | bc -l)
  mn=$(echo "($m - $im_copy)*1000" | bc -l)
  printf '%-9s %9.0f %9.0f %9.0f %9.0f %9.0f %10.2f %10.2f\n' "$op" "$q" "$(echo "$v*1000" | bc -l)" "$vn" \
    "$(echo "$m*1000" | bc -l)" "$mn" "$(echo "$q / $vn" | bc -l)" "$(echo "$q / $mn" | bc -l)"
done
echo "ratios divide quiba's time by the tool's time less its copy (below 1: quiba is faster)"
