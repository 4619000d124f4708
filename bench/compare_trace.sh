#!/usr/bin/env bash
# Times tracing a 1000 x 1000 photograph to SVG (img.toSVG) in colour and in
# binary mode, and checks how close rsvg-convert renders each document back
# to the photograph (PSNR by ImageMagick's `compare`; the binary document
# against the photograph thresholded at half luma).
#
#   bench/compare_trace.sh PHOTO [build-dir]
#
# PHOTO is any camera photograph; its centre square is scaled to 1000 x 1000.
# RUNS=n runs per measurement (best is kept; default 2), THREADS=n the pool's
# thread count (default all cores).
#
# Neither libvips nor ImageMagick traces raster images: ImageMagick hands
# tracing to potrace (black and white only), which is timed beside the binary
# mode when it is installed. quiba's times are those of the toSVG call in a
# script (no loading, no writing).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
photo=${1:?usage: bench/compare_trace.sh PHOTO [build-dir]}
build=${2:-build}
threads=${THREADS:-$(nproc)}
run="$build/src/runner/quiba-run"
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (package librsvg2-bin)" >&2; exit 1; }
peer_setup trace

"${im[@]}" "$photo" -auto-orient -resize '1000x1000^' -gravity center -extent 1000x1000 -strip "$work/in.png"
"${im[@]}" "$work/in.png" -grayscale Rec601Luma -threshold 50% "$work/bw.png"
# The pool takes as many threads as the process may use cores.
pin=(taskset -c "0-$((threads - 1))")
command -v taskset >/dev/null || pin=()

cat >"$work/trace.js" <<'JS'
//!INPUT: IN
//!PARAM: MODE:string=color
//!PARAM: SVG:string=
const img = Engine.loadImage(IN);
const t0 = Date.now();
const svg = img.toSVG({ colorMode: MODE });
console.log(`trace-ms ${Date.now() - t0} bytes ${svg.length} paths ${svg.split("<path").length - 1}`);
Engine.writeSVG(SVG, svg);
img.free();
JS

trace_ms() {  # best trace time of $RUNS script runs in mode $1, in ms; the
  # document's size and path count in $trace_info
  local b="" t out
  for _ in $(seq "${RUNS:-2}"); do
    out=$("${pin[@]}" "$run" "$work/trace.js" --IN="$work/in.png" --MODE="$1" \
          --SVG="$work/$1.svg" 2>&1) || { echo "$out" >&2; exit 1; }
    t=$(echo "$out" | sed -n 's/.*trace-ms \([0-9]*\).*/\1/p' | head -n1)
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; trace_info=$(echo "$out" | sed -n 's/.*trace-ms [0-9]* //p'); fi
  done
  echo "$b" >"$work/ms"
}

psnr() {  # PSNR (dB) of the rendering of SVG $1 against image $2, on white
  rsvg-convert -b white -o "$work/back.png" "$1"
  # compare's exit status is 1 whenever the images differ at all.
  { compare -metric PSNR "$work/back.png" "$2" null: 2>&1 || true; } | sed 's/ .*//'
}

printf 'photograph: %s, centre 1000x1000   threads: %s\n' "$(basename "$photo")" "$threads"
printf '%-7s %9s %12s %8s %9s %10s %12s\n' mode quiba_ms svg_bytes paths psnr_dB potrace_ms quiba/potrace
for mode in color binary; do
  trace_ms "$mode"
  q=$(cat "$work/ms")
  bytes=$(echo "$trace_info" | sed -n 's/bytes \([0-9]*\).*/\1/p')
  paths=$(echo "$trace_info" | sed -n 's/.*paths \([0-9]*\).*/\1/p')
  ref="$work/in.png"
  [ "$mode" = binary ] && ref="$work/bw.png"
  p=$(psnr "$work/$mode.svg" "$ref")
  pt=- ratio=-
  if [ "$mode" = binary ] && command -v potrace >/dev/null; then
    "${im[@]}" "$work/bw.png" "$work/bw.pbm"
    s=$(best potrace --svg -o "$work/potrace.svg" "$work/bw.pbm")
    pt=$(printf '%.0f' "$(echo "$s*1000" | bc -l)")
    ratio=$(printf '%.2f' "$(echo "$q / ($s*1000)" | bc -l)")
  fi
  printf '%-7s %9s %12s %8s %9s %10s %12s\n' "$mode" "$q" "$bytes" "$paths" "$p" "$pt" "$ratio"
done
echo "potrace's time includes starting the program; below 1: quiba is faster"
