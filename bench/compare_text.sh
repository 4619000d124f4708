#!/usr/bin/env bash
# Times drawing one line of 1,000 and of 10,000 characters of Latin, CJK and
# emoji text (img.drawText at 16 px on an 800 x 60 image) against
# ImageMagick's `convert -annotate` of the same text, and prints how much
# longer ten times the text takes (aim: at most about 12 times as long). The
# same lines as SVG <text> documents rendered by Engine.loadSVG are timed
# too.
#
#   bench/compare_text.sh [build-dir]
#
# RUNS=n runs per measurement (best is kept; default 3). KINDS="latin cjk"
# and COUNTS="1000 10000" narrow the table. Other work on the machine sways
# the ratios by tenths: the load average is printed with them.
#
# quiba's times are those of the drawText (or loadSVG) call in a script,
# after a short text has set up the fonts. ImageMagick draws the text
# IM_REPS times (default 20) in one run; its time per text is that run's time
# less a run that draws none, divided by IM_REPS.
# ImageMagick draws with its own fonts (Inter where it has it); characters
# none of quiba's fonts hold are drawn as boxes showing their code.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build}
run="$build/src/runner/quiba-run"
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
if command -v magick >/dev/null; then im=(magick); elif command -v convert >/dev/null; then im=(convert); else
  echo "ImageMagick not found (package imagemagick)" >&2; exit 1; fi
work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-text.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# The lines, one file each: a sentence, ideographs and emoji (with a skin
# tone and a family sequence), repeated to the length.
python3 - "$work" ${COUNTS:-1000 10000} <<'PY'
import sys
units = {
    "latin": "The quick brown fox jumps over the lazy dog. ",
    "cjk": "\u6f22\u5b57\u4e2d\u6587\u4e00\u4e8c\u4e09\u56db\u4e94\u516d",
    "emoji": "\U0001F600\U0001F44D\U0001F3FD\U0001F468\u200d\U0001F469\u200d\U0001F467\U0001F680\U0001F308",
}
for kind, unit in units.items():
    for n in map(int, sys.argv[2:]):
        open(f"{sys.argv[1]}/{kind}{n}.txt", "w").write((unit * (n // len(unit) + 1))[:n])
PY

cat >"$work/text.js" <<'JS'
//!NOIMAGE
//!PARAM: TEXT:string=
//!PARAM: MODE:string=draw
const img = Engine.createImage(800, 60, "#000000");
img.drawText("warm-up", 10, 20, { size: 16 });
const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="800" height="60">` +
  `<text x="10" y="40" font-size="16" fill="white">${esc(TEXT)}</text></svg>`;
const t0 = Date.now();
if (MODE === "svg") Engine.loadSVG(svg).free();
else img.drawText(TEXT, 10, 40, { size: 16 });
console.log(`text-ms ${Date.now() - t0}`);
img.free();
JS

script_ms() {  # best time of the call in $RUNS script runs, in ms: file, mode
  local b="" t out
  for _ in $(seq "${RUNS:-3}"); do
    out=$("$run" "$work/text.js" --TEXT="$(cat "$1")" --MODE="$2" 2>&1) || { echo "$out" >&2; exit 1; }
    t=$(echo "$out" | sed -n 's/.*text-ms \([0-9]*\).*/\1/p' | head -n1)
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

reps=${IM_REPS:-20}
annotate() {  # ImageMagick drawing the text of a file $reps times in one run (none without a file)
  local args=()
  if [ -n "${1:-}" ]; then
    local text
    text=$(cat "$1")
    for _ in $(seq "$reps"); do args+=(-annotate +10+40 "$text"); done
  fi
  "${im[@]}" -size 800x60 xc:black -fill white -font Inter -pointsize 16 "${args[@]}" "$work/o.miff"
}

RUNS=${RUNS:-3}
im_empty=$(best annotate)
counts=(${COUNTS:-1000 10000})
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ImageMagick start-up (no text): %.0f ms; its times are per text, of %s drawn in one run\n' \
  "$(echo "$im_empty*1000" | bc -l)" "$reps"
printf '%-6s %7s %10s %9s %9s %10s\n' kind chars quiba_ms svg_ms im_ms quiba/im
declare -A q s m
for kind in ${KINDS:-latin cjk emoji}; do
  for n in "${counts[@]}"; do
    f="$work/$kind$n.txt"
    q[$kind$n]=$(script_ms "$f" draw)
    s[$kind$n]=$(script_ms "$f" svg)
    t=$(best annotate "$f")
    m[$kind$n]=$(echo "($t - $im_empty) * 1000 / $reps" | bc -l)
    printf '%-6s %7s %10.0f %9.0f %9.1f %10.2f\n' "$kind" "$n" "${q[$kind$n]}" "${s[$kind$n]}" "${m[$kind$n]}" \
      "$(echo "${q[$kind$n]} / ${m[$kind$n]}" | bc -l)"
  done
done
if [ "${#counts[@]}" -ge 2 ]; then
  lo=${counts[0]} hi=${counts[-1]}
  echo
  printf 'time for %s characters / time for %s (aim: at most about %.0f)\n' "$hi" "$lo" "$(echo "1.2 * $hi / $lo" | bc -l)"
  printf '%-6s %10s %9s %9s\n' kind drawText loadSVG im
  for kind in ${KINDS:-latin cjk emoji}; do
    ratio() { echo "$1 / $2" | bc -l; }
    printf '%-6s %10.1f %9.1f %9.1f\n' "$kind" "$(ratio "${q[$kind$hi]}" "${q[$kind$lo]}")" \
      "$(ratio "${s[$kind$hi]}" "${s[$kind$lo]}")" "$(ratio "${m[$kind$hi]}" "${m[$kind$lo]}")"
  done
fi
echo "quiba/im divides quiba's drawText time by ImageMagick's (below 1: quiba is faster)"
