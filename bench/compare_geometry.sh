#!/usr/bin/env bash
# Times quiba's resampling and warps against libvips (`vips`, package
# libvips-tools) and ImageMagick (`magick` or `convert`, package imagemagick)
# on the same 6000 x 4000 four-band float image with the same thread count:
# resize to a quarter and to twice the size (tent filter: vips --kernel linear,
# ImageMagick -filter Triangle), rotate by 30 degrees onto a grown canvas
# (vips rotate, ImageMagick -rotate) and a perspective warp (ImageMagick
# -distort Perspective; libvips has no perspective warp, so `vips affine` of
# the matrix's affine part stands in).
#
#   bench/compare_geometry.sh [build-dir] [photo.jpg]
#
# THREADS=n sets the thread count (default: all cores), RUNS=n the runs per
# measurement (best is kept; default 2). With a photo, the script also prints
# how far quiba's quarter-size resize lies from ImageMagick's triangle filter
# on it (mean and peak absolute difference, 16-bit PNGs, 0..1 scale).
#
# The build directory must hold bench/bench_ops_geometry (configure with
# -DQUIBA_BUILD_BENCH=ON) and src/runner/quiba-run. The tools' times include
# reading and writing their files; a plain copy with each tool is timed too,
# and the ratios use each tool's time less that copy.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
photo=${2:-}
threads=${THREADS:-$(nproc)}
bench="$build/bench/bench_ops_geometry"
. bench/lib.sh
compare_setup
vips_copy=$(best vips copy "$work/img.v" "$work/o.v")
im_copy=$(best "${im[@]}" "$work/img.tif" -limit thread "$threads" "$work/o.miff")

# The perspective of bench_ops_geometry, row-major
# [0.9 0.08 120; -0.06 0.95 200; 2e-5 1e-5 1], given to ImageMagick as the
# images of the four corners.
persp_points=$(python3 - <<'PY'
m = [0.9, 0.08, 120, -0.06, 0.95, 200, 2e-5, 1e-5, 1]
pts = []
for x, y in [(0, 0), (5999, 0), (5999, 3999), (0, 3999)]:
    q = m[6] * x + m[7] * y + m[8]
    pts.append(f"{x},{y} {(m[0]*x + m[1]*y + m[2]) / q:.4f},{(m[3]*x + m[4]*y + m[5]) / q:.4f}")
print("  ".join(pts))
PY
)

# ImageMagick's system policy caps its pixel cache below the doubled image;
# a policy file of the run's own raises the caps for these commands.
cat >"$work/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="disk" value="32GiB"/>
  <policy domain="resource" name="area" value="2GP"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH=$work
im_limits=(-limit thread "$threads")
run_vips() {
  case $1 in
    quarter) vips resize "$work/img.v" "$work/o.v" 0.25 --kernel linear ;;
    double) vips resize "$work/img.v" "$work/o.v" 2 --kernel linear ;;
    rotate30) vips rotate "$work/img.v" "$work/o.v" 30 ;;
    perspective) vips affine "$work/img.v" "$work/o.v" "0.9 0.08 -0.06 0.95" --odx 120 --ody 200 --oarea "0 0 6000 4000" ;;
  esac
}
run_im() {
  local args
  case $1 in
    quarter) args=(-filter Triangle -resize '1500x1000!') ;;
    double) args=(-filter Triangle -resize '12000x8000!') ;;
    rotate30) args=(-background none -rotate 30) ;;
    perspective) args=(-virtual-pixel transparent -distort Perspective "$persp_points") ;;
  esac
  "${im[@]}" "${im_limits[@]}" "$work/img.tif" "${args[@]}" "$work/o.miff"
}
declare -A quiba_name=(
  [quarter]="BM_ResizeQuarter" [double]="BM_ResizeDouble" [rotate30]="BM_Rotate30" [perspective]="BM_Perspective"
)

ops="quarter double rotate30 perspective"
json="$work/quiba.json"
QUIBA_BENCH_THREADS=$threads "$bench" --benchmark_format=json --benchmark_repetitions="${RUNS:-2}" \
  --benchmark_report_aggregates_only=true >"$json" 2>/dev/null
printf 'threads: %s   copy: vips %.0f ms, ImageMagick %.0f ms\n' "$threads" \
  "$(echo "$vips_copy*1000" | bc -l)" "$(echo "$im_copy*1000" | bc -l)"
printf '%-12s %9s %9s %9s %9s %9s %10s %10s\n' op quiba_ms vips_ms vips-cp im_ms im-cp quiba/vips quiba/im
for op in $ops; do
  q=$(quiba_ms "${quiba_name[$op]}")
  v=$(best run_vips "$op")
  m=$(best run_im "$op")
  peer_row 12 "$op" "$q" "$v" "$m"
done
echo "ratios divide quiba's time by the tool's time less its copy (below 1: quiba is faster)"

if [ -n "$photo" ]; then
  # Quarter size, rounded like the script below, through quiba-run and ImageMagick.
  size=$(vipsheader -f width "$photo")x$(vipsheader -f height "$photo")
  cat >"$work/quarter.js" <<'JS'
//!INPUT: PHOTO
//!OUTPUT: OUT
const img = Engine.loadImage(PHOTO);
img.resize(Math.round(img.width / 4), Math.round(img.height / 4));
img.save(OUT, { bitDepth: 16 });
JS
  "$build/src/runner/quiba-run" --silent "$work/quarter.js" --PHOTO="$photo" --OUT="$work/q.png"
  qsize=$(vipsheader -f width "$work/q.png")x$(vipsheader -f height "$work/q.png")
  "${im[@]}" "$photo" -filter Triangle -resize "$qsize!" -depth 16 "$work/m.png"
  mae=$(compare -metric MAE "$work/q.png" "$work/m.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
  pae=$(compare -metric PAE "$work/q.png" "$work/m.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
  echo "photo $size -> $qsize: quiba vs ImageMagick triangle: mean abs diff $mae, peak $pae (0..1)"
fi
