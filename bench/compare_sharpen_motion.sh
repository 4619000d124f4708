#!/usr/bin/env bash
# Times quiba's Unsharp Mask and Motion Blur (and, alone, Surface Blur) against libvips (`vips sharpen`)
# and ImageMagick (`-unsharp`, `-motion-blur`) on the same four-band float
# image with the same thread count: Unsharp Mask radius 2 and Motion Blur 100
# on 6000 x 4000, Motion Blur 800 on 2000 x 2000 (where quiba takes its
# frequency-domain path; its direct form on 3 threads is shown for scale).
#
#   bench/compare_sharpen_motion.sh [build-dir]
#
# THREADS=n sets the thread count (default: all cores), RUNS=n the runs per
# tool measurement (best is kept; default 2), TIMEOUT=s gives up on one tool
# run after s seconds. The build directory must hold
# bench/bench_ornifex_sharpen_motion (configure with -DQUIBA_BUILD_BENCH=ON).
# The peers' filters are not the same filters: `vips sharpen` is a
# LAB-space unsharp mask and ImageMagick's motion blur is one-sided with a
# Gaussian fall-off over the same number of pixels; the work is comparable,
# the pixels are not.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build}
threads=${THREADS:-$(nproc)}
bench="$build/bench/bench_ornifex_sharpen_motion"
compare_setup
vips extract_area "$work/img.v" "$work/sq.v" 0 0 2000 2000
# vips sharpen works in LAB and needs to know the bands are sRGB.
vips copy "$work/img.v" "$work/srgb.v" --interpretation srgb
vips tiffsave "$work/sq.v" "$work/sq.tif"

json="$work/quiba.json"
QUIBA_BENCH_THREADS=$threads "$bench" --benchmark_format=json >"$json" 2>/dev/null

vips_copy=$(best vips copy "$work/img.v" "$work/o.v")
im_copy=$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" "$work/o.miff")
im_copy_sq=$(best "${im[@]}" "$work/sq.tif" -limit thread "$threads" "$work/o.miff")

row() {  # label, quiba benchmark, vips command or "", ImageMagick input, its options, its copy time
  local label=$1 name=$2 vcmd=$3 imin=$4 imopts=$5 imcopy=$6 q v=nan m
  q=$(quiba_ms "$name")
  # shellcheck disable=SC2086
  [ -z "$vcmd" ] || v=$(best $vcmd)
  # shellcheck disable=SC2086
  m=$(best "${im[@]}" "$imin" -limit thread "$threads" $imopts "$work/o.miff")
  python3 - "$label" "$q" "$v" "$vips_copy" "$m" "$imcopy" <<'PY'
import math, sys
label, q, v, vc, m, mc = sys.argv[1], *map(float, sys.argv[2:])
vn, mn = (v - vc) * 1000, (m - mc) * 1000
f = lambda x: "-" if math.isnan(x) else "%.0f" % x
r = lambda x: "-" if math.isnan(x) else "%.2f" % (q / x)
print("%-14s %9s %9s %9s %10s %10s" % (label, f(q), f(vn), f(mn), r(vn), r(mn)))
PY
}

printf 'threads: %s\n' "$threads"
printf '%-14s %9s %9s %9s %10s %10s\n' op quiba_ms vips-cp im-cp quiba/vips quiba/im
row unsharp2 BM_UnsharpMask/2 "vips sharpen $work/srgb.v $work/o.v --sigma 2" "$work/img.tif" "-unsharp 0x2+1+0" "$im_copy"
row motion100 BM_MotionBlur/100 "" "$work/img.tif" "-motion-blur 100x50+0" "$im_copy"
row motion800 BM_MotionBlurSquare/800 "" "$work/sq.tif" "-motion-blur 800x400+0" "$im_copy_sq"
printf 'quiba direct form, motion 800 on 3 threads: %.0f ms\n' "$(quiba_ms BM_MotionBlurDirect/800)"
# Neither peer has a surface blur (an edge-preserving threshold mean).
printf 'quiba surface blur, radius 20, threshold 15: %.0f ms\n' "$(quiba_ms BM_SurfaceBlur/20)"
echo "ratios divide quiba's time by the tool's time less its copy (below 1: quiba is faster)"
