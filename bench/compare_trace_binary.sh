#!/usr/bin/env bash
# Binary tracing side by side with potrace on the same bitmaps, in one run:
# fidelity (PSNR in dB of the document rendered back by rsvg-convert at the
# bitmap's size, against the bitmap), document size and time, and the
# ratios quiba/potrace.
#
#   bench/compare_trace_binary.sh [PHOTO] [build-dir]
#
# The bitmaps: thin line art (two crossing curves, a long straight line
# under one of them, 3-pixel strokes, thresholded) at 800 x 800 and the same
# drawing at 3200 x 3200 with 12-pixel strokes; with PHOTO also its centre
# square at 1000 x 1000, thresholded at half luma. RUNS=n runs per time
# (best kept; default 3).
#
# potrace is Debian's `potrace` program (package potrace), run here as a
# separate program for comparison only. quiba's time is that of the toSVG
# call in a script (no loading, no writing); potrace's is the whole program
# (start, reading the PBM, writing the SVG), so a ratio below 1 is a strict
# win for quiba and a ratio a little above 1 may still be one.
set -euo pipefail
cd "$(dirname "$0")/.."
photo=${1:-}
build=${2:-build}
run="$build/src/runner/quiba-run"
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
for t in rsvg-convert potrace compare; do
  command -v "$t" >/dev/null || { echo "$t not found (packages librsvg2-bin, potrace, imagemagick)" >&2; exit 1; }
done
if command -v magick >/dev/null; then im=(magick); else im=(convert); fi
work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-trace-binary.XXXXXX")
trap 'rm -rf "$work"' EXIT
RUNS=${RUNS:-3}

"${im[@]}" -size 800x800 xc:white -stroke black -strokewidth 3 -fill none \
  -draw "path 'M 100,700 C 100,100 700,100 700,700'" -draw "bezier 50,50 400,750 750,50" -threshold 50% \
  "$work/lineart.png"
"${im[@]}" -size 3200x3200 xc:white -stroke black -strokewidth 12 -fill none \
  -draw "path 'M 400,2800 C 400,400 2800,400 2800,2800'" -draw "bezier 200,200 1600,3000 3000,200" -threshold 50% \
  "$work/lineart4.png"
inputs=(lineart lineart4)
if [ -n "$photo" ]; then
  "${im[@]}" "$photo" -auto-orient -resize '1000x1000^' -gravity center -extent 1000x1000 -grayscale Rec601Luma \
    -threshold 50% "$work/photo.png"
  inputs+=(photo)
fi

cat >"$work/trace.js" <<'JS'
//!INPUT: IN
//!PARAM: SVG:string=
//!PARAM: RUNS:number=3
const img = Engine.loadImage(IN);
let best = Infinity, svg = "";
for (let i = 0; i < RUNS; i++) {
  const t0 = Date.now();
  svg = img.toSVG({ colorMode: "binary" });
  best = Math.min(best, Date.now() - t0);
}
console.log(`trace-ms ${best}`);
Engine.writeSVG(SVG, svg);
img.free();
JS

psnr() {  # PSNR (dB) of SVG $1 rendered at the size of bitmap $2 on white
  local size
  size=$(identify -format '%w %h' "$2")
  rsvg-convert -b white -w "${size% *}" -h "${size#* }" -o "$work/back.png" "$1"
  { compare -metric PSNR "$work/back.png" "$2" null: 2>&1 || true; } | sed 's/ .*//'
}

best_potrace_ms() {
  local b="" t0 t1 t
  for _ in $(seq "$RUNS"); do
    t0=$(date +%s%N)
    potrace --svg -o "$work/$1.potrace.svg" "$work/$1.pbm"
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

printf '%-9s %8s %8s %8s %9s %9s %9s %7s %7s %7s\n' bitmap q_dB p_dB dB_diff q_bytes p_bytes q_ms p_ms size_x time_x
for name in "${inputs[@]}"; do
  "${im[@]}" "$work/$name.png" "$work/$name.pbm"
  out=$("$run" "$work/trace.js" --IN="$work/$name.png" --SVG="$work/$name.quiba.svg" --RUNS="$RUNS" 2>&1) ||
    { echo "$out" >&2; exit 1; }
  q_ms=$(echo "$out" | sed -n 's/.*trace-ms \([0-9]*\).*/\1/p' | head -n1)
  p_ms=$(best_potrace_ms "$name")
  q_db=$(psnr "$work/$name.quiba.svg" "$work/$name.png")
  p_db=$(psnr "$work/$name.potrace.svg" "$work/$name.png")
  q_b=$(stat -c %s "$work/$name.quiba.svg")
  p_b=$(stat -c %s "$work/$name.potrace.svg")
  printf '%-9s %8.2f %8.2f %8.2f %9d %9d %9d %7d %7.2f %7.2f\n' "$name" "$q_db" "$p_db" \
    "$(echo "$q_db - $p_db" | bc -l)" "$q_b" "$p_b" "$q_ms" "$p_ms" \
    "$(echo "$q_b / $p_b" | bc -l)" "$(echo "$q_ms / ($p_ms + 0.5)" | bc -l)"
done
echo "size_x and time_x are quiba/potrace; dB_diff above 0: quiba renders back closer to the bitmap"
