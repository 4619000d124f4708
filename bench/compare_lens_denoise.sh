#!/usr/bin/env bash
# Times quiba's Lens Blur (radius 30) and Reduce Noise (defaults) on a
# photograph, beside the nearest filters of libvips and ImageMagick on the
# same photo with the same thread count:
#
#   bench/compare_lens_denoise.sh PHOTO [build-dir]
#
# PHOTO is a camera JPEG (a 24-megapixel one is the intended size; the
# photos that `collect` of the shared photo set unpacks hold one). THREADS=n
# sets the thread count (default: all cores), RUNS=n the runs per tool
# measurement (best is kept; default 2). The build directory must hold
# bench/bench_ornifex_lens_denoise (configure with -DQUIBA_BUILD_BENCH=ON).
# Neither peer has these filters: a lens blur of radius 30 is set beside a
# Gaussian of sigma 15 (vips gaussblur, ImageMagick -blur), the work of a
# wide blur; Reduce Noise beside a 5 x 5 median (vips rank) and ImageMagick's
# -enhance noise filter. The work is comparable, the pixels are not.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
photo=${1:?usage: $0 PHOTO [build-dir]}
build=${2:-build}
threads=${THREADS:-$(nproc)}
bench="$build/bench/bench_ornifex_lens_denoise"
[ -x "$bench" ] || { echo "no $bench: configure with -DQUIBA_BUILD_BENCH=ON and build" >&2; exit 1; }
peer_setup lens
vips copy "$photo" "$work/img.v"
vips tiffsave "$work/img.v" "$work/img.tif"

json="$work/quiba.json"
QUIBA_BENCH_PHOTO=$photo QUIBA_BENCH_THREADS=$threads "$bench" --benchmark_format=json >"$json" 2>/dev/null

vips_copy=$(best vips copy "$work/img.v" "$work/o.v")
im_copy=$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" "$work/o.miff")

printf 'photo: %s (%s x %s), threads: %s\n' "$(basename "$photo")" "$(vipsheader -f width "$work/img.v")" \
  "$(vipsheader -f height "$work/img.v")" "$threads"
printf '%-10s %9s %9s %9s %9s %9s %10s %10s\n' op quiba_ms vips vips-cp im im-cp quiba/vips quiba/im
peer_row 10 lens30 "$(quiba_ms BM_LensBlur/30)" "$(best vips gaussblur "$work/img.v" "$work/o.v" 15)" \
  "$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" -blur 0x15 "$work/o.miff")"
peer_row 10 denoise "$(quiba_ms BM_ReduceNoise/0)" "$(best vips rank "$work/img.v" "$work/o.v" 5 5 12)" \
  "$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" -enhance "$work/o.miff")"
echo "ratios divide quiba's time by the tool's time less its copy (below 1: quiba is faster)"
