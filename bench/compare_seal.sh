#!/usr/bin/env bash
# Sealing and verifying large photos with quiba-seal, against exiftool
# writing a tag into a copy of the same file (`exiftool -o`, which streams
# the file), with each run's wall time and peak memory: a 144 MB 16-bit TIFF
# and a 24-megapixel JPEG, sealed without a time stamp, then verified; and
# the hostile stores a reader must end quickly and within little memory (an
# 81-byte assertion of map keys nested 40 deep, a store of 400,000
# assertions), which quiba-seal verify must answer within a second and
# 100 MB.
#
#   bench/compare_seal.sh [build-dir]
#
# RUNS=n runs per measurement (the fastest is kept, with its memory; default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build}
seal=$(realpath "$build/src/seal/quiba-seal")
[ -x "$seal" ] || { echo "no $seal: build first" >&2; exit 1; }
command -v exiftool >/dev/null || { echo "exiftool not found (package libimage-exiftool-perl)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick not found (package imagemagick)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (package time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-seal.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUIBA_HOME="$work/home"
run=$(realpath "$build/src/runner/quiba-run")
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
printf '//!NOIMAGE\nEngine.provenance.init("Bench");\n' >"$work/init.js"
"$run" "$work/init.js" >/dev/null

# "seconds peak-MiB" of the fastest of $RUNS runs.
measure() {
  local best="" line
  for _ in $(seq "${RUNS:-2}"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
    line=$(tail -1 "$work/time")
    if [ -z "$best" ] || [ "$(echo "${line% *} < ${best% *}" | bc -l)" = 1 ]; then best=$line; fi
  done
  echo "${best% *} $(( ${best#* } / 1024 ))"
}

row() {  # label, quiba "s MiB", peer "s MiB" (or "-")
  local q=($2) p=($3)
  if [ "${p[0]}" = "-" ]; then
    printf '%-34s %8.2f s %6d MiB\n' "$1" "${q[0]}" "${q[1]}"
  else
    printf '%-34s %8.2f s %6d MiB   exiftool %8.2f s %6d MiB   time x%.2f  memory x%.2f\n' "$1" "${q[0]}" "${q[1]}" \
      "${p[0]}" "${p[1]}" "$(echo "${q[0]} / ${p[0]}" | bc -l)" "$(echo "${q[1]} / ${p[1]}" | bc -l)"
  fi
}

convert -size 6000x4000 gradient:'#c04020-#2040c0' -depth 16 -compress none "$work/big16.tif"
convert -size 6000x4000 plasma:fractal -quality 90 "$work/photo.jpg"
echo "TIFF $(du -m "$work/big16.tif" | cut -f1) MB, JPEG $(du -m "$work/photo.jpg" | cut -f1) MB"
for f in big16.tif photo.jpg; do
  q=$(measure "$seal" sign "$work/$f" -o "$work/s-$f" --tsa off --id 00ff00ff00ff00ff)
  p=$(measure exiftool -q -o "$work/e-$f" -Artist=Bench "$work/$f" -overwrite_original)
  rm -f "$work/e-$f"
  row "sign $f" "$q" "$p"
  row "verify $f" "$(measure "$seal" verify "$work/s-$f" --json)" "-"
done

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def box(t, p): return struct.pack('>I', 8 + len(p)) + t + p
def c2pa_type(f): return f + bytes([0x00, 0x11, 0x00, 0x10, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
def sup(t4, label, children): return box(b'jumb', box(b'jumd', c2pa_type(t4) + b'\x03' + label + b'\0') + children)
def jpeg(store):
    out, seq = b'', 1
    for off in range(0, len(store), 64000):
        seg = b'JP' + struct.pack('>HI', 0x211, seq) + (store[:8] if seq > 1 else b'') + store[off:off + 64000]
        out += b'\xff\xeb' + struct.pack('>H', 2 + len(seg)) + seg
        seq += 1
    return b'\xff\xd8' + out + b'\xff\xd9'
def store(assertions):
    return sup(b'c2pa', b'c2pa', sup(b'c2ma', b'urn:c2pa:x', sup(b'c2as', b'c2pa.assertions', assertions)))
keys = b'\xa1' * 40 + b'\x00' * 41
open(work + '/keys.jpg', 'wb').write(jpeg(store(sup(b'cbor', b'x.keys', box(b'cbor', keys)))))
one = sup(b'cbor', b'a', box(b'cbor', b'\xa0'))
open(work + '/many.jpg', 'wb').write(jpeg(store(one * 400000)))
PY
row "verify keys nested 40 deep" "$(measure "$seal" verify "$work/keys.jpg" --json)" "-"
row "verify 400,000 assertions ($(du -m "$work/many.jpg" | cut -f1) MB)" "$(measure "$seal" verify "$work/many.jpg" --json)" "-"
