#!/usr/bin/env bash
# Times quiba's neighbourhood filters against libvips (`vips`, package
# libvips-tools) and ImageMagick (`magick` or `convert`, package imagemagick)
# on the same 6000 x 4000 four-band float image with the same thread count.
#
#   bench/compare_filters.sh [build-dir]
#   bench/compare_filters.sh --catalogue PHOTO [build-dir]
#
# The second form times every catalogue filter with its defaults on a photo
# (the 24-megapixel camera JPEG is the case it is meant for), each in its own
# `quiba-run` process: the filter's wall time inside the script and the
# process's CPU time less that of a run that only loads the photo. Where a
# tool has a filter of the same kind, it runs on the same photo (from its
# own uncompressed format, its time less a plain copy) and the row shows the
# ratio. BASE=build-dir times the runner of another build (the state before a
# change) on every filter in the same run, with its wall and CPU time and the
# ratio of wall times; ONLY="median radialBlur" picks filters by name;
# PEERS=0 leaves the tools out. The table ends with the ten slowest filters.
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

# The nearest filter of each tool to a catalogue filter with its defaults
# (the same kind of operation; parameters matched where the two define the
# same quantity). The tools' files are $work/in.v and $work/in.miff.
declare -A cat_vips=(
  [gaussianBlur]="gaussblur @ 1" [blur]="gaussblur @ 1" [blurMore]="gaussblur @ 1.5" [sharpen]="sharpen @"
  [sharpenMore]="sharpen @" [unsharpMask]="sharpen @" [median]="rank @ 3 3 4" [dustAndScratches]="rank @ 3 3 4"
  [minimum]="rank @ 3 3 0" [maximum]="rank @ 3 3 8" [findEdges]="sobel @" [invert]="invert @"
  [desaturate]="colourspace @ b-w" [hsbHsl]="sRGB2HSV @"
)
declare -A cat_im=(
  [gaussianBlur]="-blur 0x1" [blur]="-blur 0x1" [blurMore]="-blur 0x1.5" [sharpen]="-sharpen 0x1"
  [sharpenMore]="-sharpen 0x1.5" [despeckle]="-despeckle" [boxBlur]="-morphology Convolve Square:1"
  [motionBlur]="-motion-blur 0x5+0" [radialBlur]="-rotational-blur 10" [surfaceBlur]="-selective-blur 0x5+6%"
  [unsharpMask]="-unsharp 0x1+0.5+0" [smartSharpen]="-adaptive-sharpen 0x1"
  [addNoise]="-attenuate 0.25 +noise Uniform" [median]="-statistic Median 3x3"
  [dustAndScratches]="-statistic Median 3x3" [mosaic]="-scale 10% -scale 1000%" [emboss]="-emboss 1"
  [findEdges]="-edge 1" [solarize]="-solarize 50%" [twirl]="-swirl 50" [pinch]="-implode 0.5"
  [wave]="-wave 20x65" [polarCoordinates]="-distort DePolar 0" [minimum]="-morphology Erode Square:1"
  [maximum]="-morphology Dilate Square:1" [diffuse]="-spread 2" [oilPaint]="-paint 4"
  [shapeBlur]="-define convolve:scale=! -morphology Convolve Disk:10" [hsbHsl]="-colorspace HSB"
  [invert]="-negate" [desaturate]="-colorspace Gray"
)

catalogue() {  # photo, build dir
  local photo=$1 build=$2 run base_run="" names load base_load name opts
  run=$(realpath "$build/src/runner/quiba-run")
  [ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
  if [ -n "${BASE:-}" ]; then
    base_run=$(realpath "$BASE/src/runner/quiba-run")
    [ -x "$base_run" ] || { echo "no $base_run" >&2; exit 1; }
  fi
  [ -x /usr/bin/time ] || { echo "/usr/bin/time not found (package time)" >&2; exit 1; }
  if [ "${PEERS:-1}" != 0 ]; then
    peer_setup catalogue
    vips copy "$photo" "$work/in.v"
    "${im[@]}" "$photo" "$work/in.miff"
    vips_copy=$(best vips copy "$work/in.v" "$work/o.v")
    im_copy=$(best "${im[@]}" "$work/in.miff" -limit thread "$threads" "$work/o.miff")
  else
    work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-catalogue.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  cat >"$work/filter.js" <<'JS'
//!INPUT: IN
//!PARAM: NAME:string=
//!PARAM: OPTS:string={}
const img = Engine.loadImage(IN);
if (NAME) {
  const opts = typeof OPTS === 'string' ? OPTS : JSON.stringify(OPTS);
  const t0 = Date.now();
  // Displace takes the photo itself as its map.
  const err = Engine._oxFilter(img.id, NAME, opts, NAME === 'displace' ? img.id : -1);
  if (err) throw new Error(err);
  console.log(`filter-ms ${Date.now() - t0}`);
}
img.free();
JS
  cat >"$work/names.js" <<'JS'
//!NOIMAGE
for (const e of JSON.parse(Engine._oxFilters())) console.log(`name ${e.name}`);
JS
  names=$("$run" "$work/names.js" 2>&1 | sed -n 's/^.*name \([A-Za-z0-9]*\)$/\1/p')
  [ -z "${ONLY:-}" ] || names=$ONLY

  # "filter-ms cpu-s" of one process: the filter's wall time and the CPU time
  # of the process less $2 (that of a run without a filter).
  one() {  # runner, load cpu, name, options
    local out cpu ms
    out=$(timeout "${PEER_TIMEOUT:-3600}" /usr/bin/time -f 'cpu %U %S' "$1" "$work/filter.js" --IN="$photo" \
      --NAME="$3" --OPTS="$4" 2>&1) || { echo "failed: $3: $out" >&2; echo "nan nan"; return; }
    ms=$(echo "$out" | sed -n 's/.*filter-ms \([0-9]*\).*/\1/p' | head -n1)
    cpu=$(echo "$out" | awk '/^cpu / { print $2 + $3 }' | tail -n1)
    echo "${ms:-0} $(echo "$cpu - $2" | bc -l)"
  }
  fastest_one() {  # the run of least wall time of $RUNS (default 1)
    local b="" m
    for _ in $(seq "${RUNS:-1}"); do
      m=$(one "$@")
      if [ -z "$b" ] || [ "$(echo "${m%% *} < ${b%% *}" | bc -l 2>/dev/null)" = 1 ]; then b=$m; fi
    done
    echo "$b"
  }
  load_cpu() {  # the least CPU time of three runs that only load the photo
    local b="" c
    for _ in 1 2 3; do
      c=$(/usr/bin/time -f 'cpu %U %S' "$1" "$work/filter.js" --IN="$photo" 2>&1 | awk '/^cpu / { print $2 + $3 }')
      if [ -z "$b" ] || [ "$(echo "$c < $b" | bc -l)" = 1 ]; then b=$c; fi
    done
    echo "$b"
  }
  load=$(load_cpu "$run")
  [ -z "$base_run" ] || base_load=$(load_cpu "$base_run")
  printf 'photo: %s   threads: %s   load: %s   %s\n' "$(basename "$photo")" "$threads" \
    "$(uptime | sed 's/.*load average: //')" "$(date -u '+%F %R UTC')"
  [ "${PEERS:-1}" = 0 ] || printf 'copy: vips %.0f ms, ImageMagick %.0f ms\n' "$(echo "$vips_copy*1000" | bc -l)" \
    "$(echo "$im_copy*1000" | bc -l)"
  printf '%-18s %9s %7s %9s %9s %10s %8s' filter quiba_ms cpu_s vips-cp im-cp quiba/vips quiba/im
  [ -z "$base_run" ] || printf ' %8s %8s %8s' base_ms base_cpu new/base
  echo
  local rows="$work/rows"
  : >"$rows"
  for name in $names; do
    opts='{}'
    [ "$name" != filterGallery ] || opts='{"effects":[{"filter":"dryBrush"}]}'
    local qm b=() v=nan m=nan vn=nan mn=nan
    read -r -a qm <<<"$(fastest_one "$run" "$load" "$name" "$opts")"
    if [ "${PEERS:-1}" != 0 ]; then
      # shellcheck disable=SC2086
      [ -z "${cat_vips[$name]:-}" ] || v=$(best vips ${cat_vips[$name]/@/$work/in.v $work/o.v})
      # shellcheck disable=SC2086
      [ -z "${cat_im[$name]:-}" ] || m=$(best "${im[@]}" "$work/in.miff" -limit thread "$threads" \
        ${cat_im[$name]} "$work/o.miff")
      [ "$v" = nan ] || vn=$(echo "($v - $vips_copy) * 1000" | bc -l)
      [ "$m" = nan ] || mn=$(echo "($m - $im_copy) * 1000" | bc -l)
    fi
    [ -z "$base_run" ] || read -r -a b <<<"$(fastest_one "$base_run" "$base_load" "$name" "$opts")"
    python3 - "$name" "${qm[0]}" "${qm[1]}" "$vn" "$mn" "${b[0]:-}" "${b[1]:-}" <<'PY' | tee -a "$rows"
import math, sys
name, q, cpu, vn, mn = sys.argv[1], *map(float, sys.argv[2:6])
base = float(sys.argv[6]) if sys.argv[6] else None
base_cpu = float(sys.argv[7]) if sys.argv[7] else float("nan")
f = lambda x: "-" if math.isnan(x) else "%.0f" % x
r = lambda a, b: "-" if math.isnan(a) or math.isnan(b) or b <= 0 else "%.2f" % (a / b)
cols = [name, f(q), "%.1f" % cpu, f(vn), f(mn), r(q, vn), r(q, mn)]
if base is not None:
    cols += [f(base), "-" if math.isnan(base_cpu) else "%.1f" % base_cpu, r(q, base)]
print("%-18s %9s %7s %9s %9s %10s %8s" % tuple(cols[:7]) + ("" if base is None else " %8s %8s %8s" % tuple(cols[7:])))
PY
  done
  echo "ratios divide quiba's time by the tool's time less its copy (below 1: quiba is faster)"
  echo "the ten slowest:"
  sort -k2 -n -r "$rows" | head -n 10
}

if [ "${1:-}" = --catalogue ]; then
  photo=$(realpath "${2:?usage: bench/compare_filters.sh --catalogue PHOTO [build-dir]}")
  threads=${THREADS:-$(nproc)}
  catalogue "$photo" "${3:-build}"
  exit 0
fi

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
