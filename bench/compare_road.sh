#!/usr/bin/env bash
# The everyday roads a script takes, timed whole (process start to files
# written) against libvips and ImageMagick on the same photograph and the
# same thread count, with each run's peak memory and page faults:
#
#   load -> JPEG q90, load -> Gaussian sigma 3 -> JPEG q90, load -> PNG,
#   load -> lossless WebP, load -> AVIF,
#
# and, inside one script, the catalogue `_oxFilter` gaussianBlur radius 2
# against the built-in `_gaussianBlur(2)` and `clone()` against a copy of
# the same bytes in JavaScript's own typed arrays.
#
#   bench/compare_road.sh PHOTO [build-dir]
#
# PHOTO is a camera photograph (a 24-megapixel JPEG is the case this is
# meant for). RUNS=n runs per measurement (the fastest is kept, with its
# memory and faults; default 2), THREADS=n the tools' thread count (default
# all cores, which is what quiba's pool uses), ROADS="jpeg blur png webp avif"
# picks roads, PEER_TIMEOUT=s the longest a run may take (default 600).
# BASE=build-dir adds the runner of another build (the state before a change)
# to every road, measured in the same run, with its ratio to this build.
set -euo pipefail
photo=$(realpath "${1:?usage: bench/compare_road.sh PHOTO [build-dir]}")
cd "$(dirname "$0")/.."
. bench/lib.sh
runner_setup "${2:-build}"
peer_setup road
export MAGICK_THREAD_LIMIT=$threads

cat >"$work/copy.js" <<'JS'
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: QUALITY:number=-1
const img = Engine.loadImage(IN);
// Without a quality each format keeps its default (WebP: lossless).
img.save(OUT, QUALITY >= 0 ? {quality: QUALITY} : {});
img.free();
JS
cat >"$work/blur.js" <<'JS'
//!INPUT: IN
//!OUTPUT: OUT
const img = Engine.loadImage(IN);
img.gaussianBlur(3);
img.save(OUT, {quality: 90});
img.free();
JS
cat >"$work/inside.js" <<'JS'
//!INPUT: IN
const img = Engine.loadImage(IN);
const ms = (f) => { const t0 = Date.now(); f(); return Date.now() - t0; };
const best = (f) => Math.min(ms(f), ms(f));
const ox = best(() => {
  const err = Engine._oxFilter(img.id, 'gaussianBlur', JSON.stringify({radius: 2}), -1);
  if (err) throw new Error(err);
});
const own = best(() => img.gaussianBlur(2));
const clone = best(() => img.clone().free());
const bytes = img.width * img.height * 16;
const a = new Uint8Array(bytes);
a.fill(1);
const copy = best(() => { new Uint8Array(a); });
console.log(`ox-ms ${ox} own-ms ${own} clone-ms ${clone} copy-ms ${copy} mb ${Math.round(bytes / 1e6)}`);
img.free();
JS

# One run under /usr/bin/time: "seconds peak-MB page-faults" (minor + major).
measure() {
  local log="$work/time.log"
  if ! timeout "${PEER_TIMEOUT:-600}" /usr/bin/time -f '%e %M %R %F' -o "$log" "$@" >/dev/null 2>"$work/err.log"; then
    echo "failed or timed out: $*" >&2
    cat "$work/err.log" >&2
    echo "nan nan nan"
    return
  fi
  awk '{ printf "%s %.0f %d\n", $1, $2 / 1024, $3 + $4 }' "$log"
}

fastest() {  # the fastest of $RUNS measurements
  local b="" m
  for _ in $(seq "${RUNS:-2}"); do
    m=$(measure "$@")
    if [ -z "$b" ] || [ "$(echo "${m%% *} < ${b%% *}" | bc -l 2>/dev/null)" = 1 ]; then b=$m; fi
  done
  echo "$b"
}

row() {  # road label, then quiba, vips and ImageMagick measurements
  local label=$1 q=($2) v=($3) m=($4)
  printf '%-8s %8s %7s %8s | %8s %7s %8s | %8s %7s %8s | %6s %6s\n' "$label" "${q[@]}" "${v[@]}" "${m[@]}" \
    "$(ratio "${q[0]}" "${v[0]}")" "$(ratio "${q[0]}" "${m[0]}")"
}
ratio() { if [[ $1 == nan || $2 == nan ]]; then echo nan; else printf '%.2f' "$(echo "$1 / $2" | bc -l)"; fi; }

printf 'photo: %s (%s)   threads: %s   %s\n' "$(basename "$photo")" \
  "$(vipsheader "$photo" | sed 's/^[^:]*: //')" "$threads" "$(date -u '+%F %R UTC')"
printf '%-8s %8s %7s %8s | %8s %7s %8s | %8s %7s %8s | %6s %6s\n' road quiba_s MB faults vips_s MB faults \
  im_s MB faults q/vips q/im
q() { fastest "$run" --silent "$@" --IN="$photo"; }
# The same road on the BASE build, printed under the road's row.
base_row() {
  [ -n "$base_run" ] || return 0
  local b=($(fastest "$base_run" --silent "$@" --IN="$photo")) n=($last_q)
  printf '%-8s %8s %7s %8s | this build / base: %s s, %s MB\n' "  base" "${b[@]}" "$(ratio "${n[0]}" "${b[0]}")" \
    "$(ratio "${n[1]}" "${b[1]}")"
}
for road in ${ROADS:-jpeg blur png webp avif}; do
  case $road in
    jpeg) last_q=$(q "$work/copy.js" --OUT="$work/q.jpg" --QUALITY=90)
      row "$road" "$last_q" \
      "$(fastest vips copy "$photo" "$work/v.jpg[Q=90]")" \
      "$(fastest "${im[@]}" "$photo" -quality 90 "$work/m.jpg")"
      base_row "$work/copy.js" --OUT="$work/b.jpg" --QUALITY=90 ;;
    blur) last_q=$(q "$work/blur.js" --OUT="$work/q.jpg")
      row "$road" "$last_q" \
      "$(fastest vips gaussblur "$photo" "$work/v.jpg[Q=90]" 3)" \
      "$(fastest "${im[@]}" "$photo" -gaussian-blur 0x3 -quality 90 "$work/m.jpg")"
      base_row "$work/blur.js" --OUT="$work/b.jpg" ;;
    png) last_q=$(q "$work/copy.js" --OUT="$work/q.png")
      row "$road" "$last_q" \
      "$(fastest vips copy "$photo" "$work/v.png")" \
      "$(fastest "${im[@]}" "$photo" "$work/m.png")"
      printf '%-8s quiba %s bytes, vips %s bytes (its default level), ImageMagick %s bytes\n' "" \
        "$(stat -c %s "$work/q.png")" "$(stat -c %s "$work/v.png")" "$(stat -c %s "$work/m.png")"
      base_row "$work/copy.js" --OUT="$work/b.png"
      [ -z "$base_run" ] || printf '%-8s base %s bytes (this build / base: %s)\n' "" "$(stat -c %s "$work/b.png")" \
        "$(echo "$(stat -c %s "$work/q.png") / $(stat -c %s "$work/b.png")" | bc -l | xargs printf %.4f)" ;;
    webp) last_q=$(q "$work/copy.js" --OUT="$work/q.webp")
      row "$road" "$last_q" \
      "$(fastest vips copy "$photo" "$work/v.webp[lossless]")" \
      "$(fastest "${im[@]}" "$photo" -define webp:lossless=true "$work/m.webp")"
      base_row "$work/copy.js" --OUT="$work/b.webp" ;;
    avif) last_q=$(q "$work/copy.js" --OUT="$work/q.avif")
      row "$road" "$last_q" \
      "$(fastest vips copy "$photo" "$work/v.avif")" \
      "$(fastest "${im[@]}" "$photo" "$work/m.avif")"
      base_row "$work/copy.js" --OUT="$work/b.avif" ;;
    *) echo "unknown road $road" >&2; exit 1 ;;
  esac
done
echo "(seconds are wall time of the whole command; MB is its peak resident memory; ratios below 1: quiba is faster)"

out=$("$run" "$work/inside.js" --IN="$photo" 2>&1) || { echo "$out" >&2; exit 1; }
read -r ox own clone copy mb < <(echo "$out" | sed -n 's/.*ox-ms \([0-9]*\) own-ms \([0-9]*\) clone-ms \([0-9]*\) copy-ms \([0-9]*\) mb \([0-9]*\).*/\1 \2 \3 \4 \5/p')
printf 'in one script: _oxFilter gaussianBlur r2 %s ms, _gaussianBlur(2) %s ms (%s x); clone() of %s MB %s ms, a typed-array copy of as many bytes %s ms (%s x)\n' \
  "$ox" "$own" "$(ratio "$ox" "$own")" "$mb" "$clone" "$copy" "$(ratio "$clone" "$copy")"
