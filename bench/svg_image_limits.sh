#!/usr/bin/env bash
# Times and measures Engine.loadSVG on the documents that once cost seconds to
# minutes and gigabytes, beside rsvg-convert on the same files: images that
# decode to far more than they weigh, data: URLs, a 4 MB file named twice, an
# image far beyond the pixel limit, and long chains of gradients and plain
# nesting.
#
#   bench/svg_image_limits.sh [build-dir]
#
# Each row: the case, quiba's wall time and peak memory, rsvg-convert's
# (TIMEOUT=s, default 120, gives up on either; "failed" when it refuses the
# document), and what loadSVG said.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
run="$build/src/runner/quiba-run"
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
run=$(realpath "$run")
command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (package librsvg2-bin)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-svg-limits.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import base64, os, struct, sys, zlib
work = sys.argv[1]
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(w, h, rgb, rows=None):
    row = b'\0' + bytes(rgb) * w
    z = zlib.compressobj(6)
    data = b''.join(z.compress(row) for _ in range(h if rows is None else rows)) + z.flush()
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', data) + chunk(b'IEND', b'')
def write(name, data): open(os.path.join(work, name), 'wb').write(data)
head = '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">'
for i, c in enumerate([(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]):
    write(f'big{i}.png', png(8000, 8000, c))
write('four.svg', (head + ''.join(f'<image x="{16*i}" width="16" height="16" href="big{i}.png"/>' for i in range(4)) + '</svg>').encode())
write('data300.svg', (head + ''.join(f'<image x="{i % 64}" width="1" height="1" href="data:image/png;base64,{base64.b64encode(png(2000, 2000, (i % 251, i * 7 % 251, i * 13 % 251))).decode()}"/>' for i in range(300)) + '</svg>').encode())
raw = b''.join(b'\0' + os.urandom(3 * 1155) for _ in range(1155))
write('four_mb.png', b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1155, 1155, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 0)) + chunk(b'IEND', b''))
write('twice.svg', (head + '<image width="32" height="64" href="four_mb.png"/><image x="32" width="32" height="64" href="four_mb.png"/></svg>').encode())
write('huge.png', png(30000, 30000, (1, 2, 3), rows=1))
write('huge.svg', (head + '<image width="64" height="64" href="huge.png"/></svg>').encode())
grads = '<linearGradient id="l0"><stop offset="0" stop-color="red"/></linearGradient>' + ''.join(f'<linearGradient id="l{i}" href="#l{i - 1}"/>' for i in range(1, 100000))
write('gradients.svg', (head + f'<defs>{grads}</defs><rect width="64" height="64" fill="url(#l99999)"/></svg>').encode())
write('nesting.svg', (head + '<g>' * 5000 + '</g>' * 5000 + '</svg>').encode())
PY

cat >"$work/load.js" <<'JS'
//!NOIMAGE
//!PARAM: DOC:string=
try { const im = Engine.loadSVG(DOC); console.log(`rendered ${im.width}x${im.height}`); im.free(); }
catch (e) { console.log(`refused: ${e.message}`); }
JS

measure() {  # wall seconds and peak MB of a command run in $work; "gave up" or "failed"
  local out status=0
  out=$(cd "$work" && timeout "${TIMEOUT:-120}" /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null) || status=$?
  if [ "$status" = 124 ]; then printf '%18s' "gave up"; return; fi
  [ "$status" = 0 ] || { printf '%18s' "failed"; return; }
  echo "$out" | tail -n1 | awk '{ printf "%7.2f s %6.0f MB", $1, $2 / 1024 }'
}

printf '%-16s %-20s %-20s %s\n' case quiba rsvg-convert "loadSVG said"
for doc in four.svg data300.svg twice.svg huge.svg gradients.svg nesting.svg; do
  q=$(measure "$run" --silent load.js --DOC="$doc")
  r=$(measure rsvg-convert -o out.png "$doc")
  said=$(cd "$work" && "$run" load.js --DOC="$doc" 2>&1 || true)
  msg=$(echo "$said" | grep -v 'left out' | head -n1 | cut -c1-70)
  said=$(echo "$said" | grep -c 'left out' || true)
  printf '%-16s %-20s %-20s %s (%s images left out)\n' "$doc" "$q" "$r" "$msg" "$said"
done
