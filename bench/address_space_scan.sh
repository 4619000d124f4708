#!/usr/bin/env bash
# Runs quiba-run under address-space limits (ulimit -v) around what each of a
# few jobs needs and reports every run that ends other than with exit status
# 0 (done) or 1 (a clear error): a signal, an abort, a crash. The jobs start
# from a 24-megapixel photograph and take the first text, the first blur on
# the thread pool, the first SVG with a filter and a text, the first
# catalogue filter, the first fetch (from a server on loopback), the first
# tool run and the first sealed save of the process.
#
#   bench/address_space_scan.sh [build-dir]
#
# For each job the lowest limit it passes with is searched first (in MiB);
# then RUNS limits (default 40) are drawn at random within SPAN MiB (default
# 400) on either side of it. PHOTO=file takes a photograph of your own instead
# of the generated one; JOBS="caption blur svg filter fetch tool seal" picks
# jobs. The exit status is 1 when any run ended badly.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
run="$build/src/runner/quiba-run"
seal="$build/src/seal/quiba-seal"
[ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
[ -x "$seal" ] || { echo "no $seal: build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quiba-limits.XXXXXX")
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
cd "$work"
export QUIBA_HOME="$work/home" QUIBA_SEAL="$seal"

if [ -n "${PHOTO:-}" ]; then
  cp "$PHOTO" photo.jpg
else
  cat >make.js <<'JS'
//!OUTPUT: OUT
const i = Engine.createImage(6000, 4000, 'gray');
i.addNoise({type: 'uniform', sigma: 0.2, color: true, seed: 7});
i.save(OUT, {quality: 90}); i.free();
JS
  "$run" --silent make.js --OUT=photo.jpg
fi
printf '//!NOIMAGE\nEngine.provenance.init("Bench");\n' >init.js
"$run" --silent init.js
"$seal" settings --tsa off >/dev/null

cat >doc.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">
<filter id="b"><feGaussianBlur stdDeviation="6"/></filter>
<rect width="400" height="300" fill="teal" filter="url(#b)"/>
<text x="20" y="150" font-size="41">Scan</text></svg>
SVG
mkdir -p addons/tools/copy
printf '#!/bin/sh\nexec cp "$1" "$2"\n' >addons/tools/copy/copy.sh
chmod 755 addons/tools/copy/copy.sh
cat >addons/tools/copy/manifest.json <<JSON
{"name": "copy", "version": "1", "command": "$work/addons/tools/copy/copy.sh",
 "args": ["{INPUT}", "{OUTPUT}"], "inputs": [{"key": "IN"}], "outputs": [{"key": "OUT"}]}
JSON
echo "served" >served.txt
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1 &
server=$!
sleep 0.5

# job NAME BODY: a script that loads the photograph into `img`, runs BODY
# and saves `img` as a JPEG.
job() {
  printf '//!INPUT: IN\n//!OUTPUT: OUT\nconst img = Engine.loadImage(IN);\n%s\nimg.save(OUT, {quality: 85}); img.free();\n' "$2" >"$1.js"
}
job caption "img.drawText('Caption under a limit', 200, 3800, {size: 120, color: 'white'});"
job blur "img.gaussianBlur(3);"
job svg "const s = Engine.loadSVG('doc.svg'); s.free();"
job filter "img.filter('gaussianBlur', {radius: 2});"
job fetch "(async () => { const r = await Engine.fetch('http://127.0.0.1:$port/served.txt'); console.log(await r.text()); })();"
job tool "const t = Engine.tool('copy').apply(img); t.free();"
job seal "img.save('sealed.jpg', {seal: true});"

# Runs one job under a limit of $2 MiB; prints the exit status and keeps
# standard error in err.txt.
limited() {
  (ulimit -v $(($2 * 1024)) && exec "$run" --silent --http=all "$1.js" --IN=photo.jpg --OUT=out.jpg) \
    2>err.txt >/dev/null && echo 0 || echo $?
}

bad=0
for name in ${JOBS:-caption blur svg filter fetch tool seal}; do
  # The lowest passing limit, by bisection (the engine alone needs 8 GiB).
  lo=8192 hi=16384
  [ "$(limited "$name" $hi)" = 0 ] || { echo "$name: fails even at $hi MiB: $(head -c 300 err.txt)"; bad=1; continue; }
  while [ $((hi - lo)) -gt 4 ]; do
    mid=$(((lo + hi) / 2))
    if [ "$(limited "$name" $mid)" = 0 ]; then hi=$mid; else lo=$mid; fi
  done
  span=${SPAN:-400}
  declare -A seen=()
  for _ in $(seq "${RUNS:-40}"); do
    mib=$((hi - span + RANDOM % (2 * span + 1)))
    code=$(limited "$name" $mib)
    seen[$code]=$((${seen[$code]:-0} + 1))
    if [ "$code" != 0 ] && [ "$code" != 1 ]; then
      bad=1
      echo "$name at $mib MiB: exit $code: $(head -c 300 err.txt | tr '\n' ' ')"
    elif [ "$code" = 1 ] && ! grep -q '^error: ' err.txt; then
      bad=1
      echo "$name at $mib MiB: exit 1 without an error line: $(head -c 300 err.txt | tr '\n' ' ')"
    fi
  done
  summary=""
  for code in "${!seen[@]}"; do summary+=" exit $code: ${seen[$code]}"; done
  echo "$name: passes from $hi MiB;$summary"
  unset seen
done
exit $bad
