#!/usr/bin/env bash
# Times the catalogue Median (radius 5 and 50) on a photograph against
# ImageMagick `-statistic Median` and libvips (`vips rank` at the middle rank,
# which is what `vips_median` runs), same input, same
# thread count.
#
#   bench/compare_median.sh PHOTO [build-dir]
#
# PHOTO is a camera photograph (a 24-megapixel JPEG is the case this is
# meant for). RADII="5 50" sets the radii, RUNS=n the runs per measurement
# (best is kept; default 2), THREADS=n the tools' thread count (default all
# cores, which is what quiba's pool uses), PEER_TIMEOUT=s the longest a peer
# run may take (default 3600; a run cut off shows as nan).
#
# quiba's time is that of the `_oxFilter` call in a script (the image already
# decoded to RGBA floats, four channels, alpha included, as every catalogue
# filter sees it; the window is the disc of radius r). The tools read the
# photo's 8-bit samples from their own uncompressed format and use a square
# window of side 2r + 1; their time is shown raw and less a plain copy with
# the same tool, and the ratios use the latter.
set -euo pipefail
photo=$(realpath "${1:?usage: bench/compare_median.sh PHOTO [build-dir]}")
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${2:-build}
threads=${THREADS:-$(nproc)}
run="$build/src/runner/quiba-run"
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
peer_setup median

vips copy "$photo" "$work/in.v"
"${im[@]}" "$photo" "$work/in.miff"
cat >"$work/median.js" <<'JS'
//!INPUT: IN
//!PARAM: RADIUS:number=5
const img = Engine.loadImage(IN);
const t0 = Date.now();
const err = Engine._oxFilter(img.id, 'median', JSON.stringify({radius: RADIUS}), -1);
if (err) throw new Error(err);
console.log(`median-ms ${Date.now() - t0} size ${img.width}x${img.height}`);
JS

script_ms() {  # best filter time of $RUNS script runs, in ms
  local b="" t out
  for _ in $(seq "${RUNS:-2}"); do
    out=$("$run" "$work/median.js" --IN="$photo" --RADIUS="$1" 2>&1) || { echo "$out" >&2; exit 1; }
    t=$(echo "$out" | sed -n 's/.*median-ms \([0-9]*\).*/\1/p' | head -n1)
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

vips_copy=$(best vips copy "$work/in.v" "$work/o.v")
im_copy=$(best "${im[@]}" "$work/in.miff" -limit thread "$threads" "$work/o.miff")
printf 'photo: %s (%s)   threads: %s   copy: vips %.0f ms, ImageMagick %.0f ms\n' "$(basename "$photo")" \
  "$(vipsheader "$work/in.v" | sed 's/^[^:]*: //')" "$threads" "$(echo "$vips_copy*1000" | bc -l)" \
  "$(echo "$im_copy*1000" | bc -l)"
printf '%-7s %9s %9s %9s %9s %9s %10s %10s\n' radius quiba_ms vips_ms vips-cp im_ms im-cp quiba/vips quiba/im
for r in ${RADII:-5 50}; do
  side=$((2 * r + 1))
  q=$(script_ms "$r")
  v=$(best vips rank "$work/in.v" "$work/o.v" "$side" "$side" $((side * side / 2)))
  m=$(best timeout "${PEER_TIMEOUT:-3600}" "${im[@]}" "$work/in.miff" -limit thread "$threads" -statistic Median \
    "${side}x${side}" "$work/o.miff")
  peer_row 7 "$r" "$q" "$v" "$m"
done
echo "ratios divide quiba's time by the tool's time less its copy (below 1: quiba is faster)"
