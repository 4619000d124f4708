#!/usr/bin/env bash
# Peak memory of the catalogue filters on a photo, each in its own
# `quiba-run` process (load -> filter with its defaults -> JPEG q90), against
# the same road without a filter and the bound a filter should keep: that
# road plus one float image of the photo (16 bytes a pixel). libvips
# (`vips`, package libvips-tools) runs its copy and a Gaussian blur on the
# same road for scale. Then the cases whose scratch grew beyond the image:
# Displace with the photo as its own map, Unsharp Mask and High Pass of
# radius 1000 on the photo and on a 1 x 1 image, and the lossless WebP and
# AVIF saves against the JPEG save.
#
#   bench/compare_filter_memory.sh PHOTO [build-dir]
#
# The 24-megapixel camera JPEG is the case this is meant for. BASE=build-dir
# measures the runner of another build (the state before a change) in the
# same run, beside this build; ONLY="median displace" picks catalogue filters
# by name (ONLY=none leaves the catalogue out); PEER_TIMEOUT=s the longest a
# run may take (default 600); THREADS=n the thread count (default all cores);
# WIDE=0 leaves out radius 1000 on the photo (a direct Gaussian of that
# radius takes many minutes on 24 megapixels; a smaller photo shows the same).
set -euo pipefail
photo=$(realpath "${1:?usage: bench/compare_filter_memory.sh PHOTO [build-dir]}")
cd "$(dirname "$0")/.."
. bench/lib.sh
runner_setup "${2:-build}"
peer_setup memory

cat >"$work/filter.js" <<'JS'
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: NAME:string=
//!PARAM: OPTS:string={}
const img = Engine.loadImage(IN);
if (NAME) {
  const opts = typeof OPTS === 'string' ? OPTS : JSON.stringify(OPTS);
  // Displace takes the photo itself as its map.
  const err = Engine._oxFilter(img.id, NAME, opts, NAME === 'displace' ? img.id : -1);
  if (err) throw new Error(err);
}
img.save(OUT, OUT.endsWith('.jpg') ? {quality: 90} : {});
img.free();
JS
cat >"$work/names.js" <<'JS'
//!NOIMAGE
for (const e of JSON.parse(Engine._oxFilters())) console.log(`name ${e.name}`);
JS

# Peak resident MiB of one run (nan when it fails or times out).
peak() {
  if ! timeout "${PEER_TIMEOUT:-600}" /usr/bin/time -f '%M' -o "$work/time.log" "$@" >/dev/null 2>"$work/err.log"; then
    echo "failed or timed out: $*" >&2
    tail -n 3 "$work/err.log" >&2
    echo nan
    return
  fi
  awk '{ printf "%.0f\n", $1 / 1024 }' "$work/time.log"
}
# quiba's peak (and the base build's) for a filter, options, input and output.
q_peak() { peak "$run" --silent "$work/filter.js" --IN="$3" --OUT="$4" --NAME="$1" --OPTS="$2"; }
b_peak() {
  [ -n "$base_run" ] || { echo -; return; }
  peak "$base_run" --silent "$work/filter.js" --IN="$3" --OUT="$4" --NAME="$1" --OPTS="$2"
}

read -r w h < <(vipsheader -f width "$photo" | tr '\n' ' '; vipsheader -f height "$photo")
float_mib=$(((w * h * 16 + 1048575) / 1048576))
plain=$(q_peak "" '{}' "$photo" "$work/q.jpg")
bound=$((plain + float_mib))
printf 'photo: %s (%s x %s)   threads: %s   %s\n' "$(basename "$photo")" "$w" "$h" "$threads" "$(date -u '+%F %R UTC')"
printf 'load -> JPEG: quiba %s MiB' "$plain"
[ -z "$base_run" ] || printf ', base %s MiB' "$(b_peak "" '{}' "$photo" "$work/b.jpg")"
printf '; vips %s MiB, with a Gaussian blur sigma 1 %s MiB\n' "$(peak vips copy "$photo" "$work/v.jpg[Q=90]")" \
  "$(peak vips gaussblur "$photo" "$work/v.jpg[Q=90]" 1)"
printf 'bound for a filter: %s MiB (load -> JPEG) + %s MiB (one float image) = %s MiB\n' "$plain" "$float_mib" "$bound"

over() { if [[ $1 == nan || $2 == nan ]]; then echo nan; elif ((${1} > $2)); then echo OVER; else echo ok; fi; }
printf '%-34s %9s %9s %6s\n' filter quiba_MiB base_MiB bound
one_row() {  # label, filter, options, input, bound
  local q b
  q=$(q_peak "$2" "$3" "$4" "$work/q.jpg")
  b=$(b_peak "$2" "$3" "$4" "$work/b.jpg")
  printf '%-34s %9s %9s %6s\n' "$1" "$q" "$b" "$(over "$q" "$5")"
}

if [ "${ONLY:-}" != none ]; then
  names=${ONLY:-$("$run" "$work/names.js" 2>&1 | sed -n 's/^.*name \([A-Za-z0-9]*\)$/\1/p')}
  for name in $names; do
    opts='{}'
    [ "$name" != filterGallery ] || opts='{"effects":[{"filter":"dryBrush"}]}'
    one_row "$name" "$name" "$opts" "$photo" "$bound"
  done
fi

echo "scratch beyond the image:"
vips black "$work/dot.png" 1 1 --bands 3
dot_plain=$(q_peak "" '{}' "$work/dot.png" "$work/q.jpg")
dot_bound=nan
[[ $dot_plain == nan ]] || dot_bound=$((dot_plain + 4))
if [ "${WIDE:-1}" != 0 ]; then
  one_row "unsharpMask radius 1000" unsharpMask '{"radius":1000}' "$photo" "$bound"
  one_row "highPass radius 1000" highPass '{"radius":1000}' "$photo" "$bound"
fi
one_row "unsharpMask radius 1000 on 1x1" unsharpMask '{"radius":1000}' "$work/dot.png" "$dot_bound"
one_row "highPass radius 1000 on 1x1" highPass '{"radius":1000}' "$work/dot.png" "$dot_bound"
echo "(1 x 1 rows: bound is its load -> JPEG, $dot_plain MiB, plus 4 for the noise between runs)"

echo "saves (no filter): peak, and above load -> JPEG's"
for save in "lossless WebP:webp" "AVIF:avif"; do
  ext=${save#*:}
  q=$(q_peak "" '{}' "$photo" "$work/q.$ext")
  b=$(b_peak "" '{}' "$photo" "$work/b.$ext")
  printf '%-34s %9s %9s %+6s\n' "load -> ${save%%:*}" "$q" "$b" "$([[ $q == nan ]] && echo nan || echo $((q - plain)))"
done
echo "(MiB: peak resident memory of the whole process; OVER: above the bound)"
