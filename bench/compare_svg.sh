#!/usr/bin/env bash
# Times rendering an SVG document (shapes, gradients and text) into an image
# against libvips (`vips copy doc.svg[scale=S]`) and ImageMagick (`convert
# -density`), same document, same scale, same thread count.
#
#   bench/compare_svg.sh [build-dir]
#
# SCALES="1 4" sets the scales, RUNS=n the runs per measurement (best is kept;
# default 2), THREADS=n the tools' thread count (default all cores).
#
# quiba's time is that of the Engine.loadSVG call in a script (parse, render,
# conversion to RGBA floats). The tools write their own uncompressed format;
# their times include starting the program, so the ratios also use their
# times less a run on an empty document at the same scale.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build}
threads=${THREADS:-$(nproc)}
run="$build/src/runner/quiba-run"
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
peer_setup svg

python3 - "$work/doc.svg" "$work/empty.svg" <<'PY'
import random, sys
random.seed(7)
w, h = 1000, 750
parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}">',
         '<defs><linearGradient id="g"><stop offset="0" stop-color="#e33"/>'
         '<stop offset="1" stop-color="#33e" stop-opacity="0.4"/></linearGradient></defs>']
for i in range(400):
    x, y, r = random.uniform(0, w), random.uniform(0, h), random.uniform(5, 60)
    fill = "url(#g)" if i % 3 == 0 else f"#{random.randrange(1 << 24):06x}"
    parts.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.1f}" fill="{fill}" fill-opacity="0.7" '
                 f'stroke="#222" stroke-width="1.5"/>')
for i in range(40):
    parts.append(f'<text x="{random.uniform(0, w - 200):.0f}" y="{random.uniform(20, h):.0f}" '
                 f'font-family="sans-serif" font-size="{random.randint(12, 40)}">Quiba renders text {i}</text>')
parts.append('</svg>')
open(sys.argv[1], "w").write("\n".join(parts))
open(sys.argv[2], "w").write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}"/>')
PY

cat >"$work/svg.js" <<'JS'
//!NOIMAGE
//!PARAM: DOC:string=
//!PARAM: SCALE:number=1
const t0 = Date.now();
const img = Engine.loadSVG(DOC, SCALE);
console.log(`svg-ms ${Date.now() - t0} size ${img.width}x${img.height}`);
img.free();
JS

script_ms() {  # best render time of $RUNS script runs, in ms
  local b="" t out
  for _ in $(seq "${RUNS:-2}"); do
    out=$("$run" "$work/svg.js" --DOC="$work/doc.svg" --SCALE="$1" 2>&1) || { echo "$out" >&2; exit 1; }
    t=$(echo "$out" | sed -n 's/.*svg-ms \([0-9]*\).*/\1/p' | head -n1)
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

printf 'document: 400 circles, 40 text lines, 1000x750   threads: %s\n' "$threads"
printf '%-6s %9s %9s %9s %9s %9s %10s %10s\n' scale quiba_ms vips_ms vips-0 im_ms im-0 quiba/vips quiba/im
for s in ${SCALES:-1 4}; do
  q=$(script_ms "$s")
  vips_copy=$(best vips copy "$work/empty.svg[scale=$s]" "$work/o.v")
  v=$(best vips copy "$work/doc.svg[scale=$s]" "$work/o.v")
  density=$(echo "96 * $s" | bc -l)
  im_copy=$(best "${im[@]}" -density "$density" -background none "$work/empty.svg" -limit thread "$threads" "$work/o.miff")
  m=$(best "${im[@]}" -density "$density" -background none "$work/doc.svg" -limit thread "$threads" "$work/o.miff")
  peer_row 6 "$s" "$q" "$v" "$m"
done
echo "ratios divide quiba's time by the tool's time less its run on an empty document (below 1: quiba is faster)"
