#!/usr/bin/env bash
# Side-by-side timing: libvips `gaussblur` on the same 6000 x 4000 four-band
# float image as bench_ornifex_blur, sigma 2 and 50, best of 3 runs each.
# Usage: bench/vips_gaussblur.sh [build-dir]
set -euo pipefail
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
vips gaussnoise "$tmp/n.v" 6000 4000 --mean 0.5 --sigma 0.2
vips bandjoin "$tmp/n.v $tmp/n.v $tmp/n.v $tmp/n.v" "$tmp/rgba.v"
vips cast "$tmp/rgba.v" "$tmp/in.v" float
best() {
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    local t
    t=$(echo "($e - $s) * 1000" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  printf '%.0f' "$b"
}
for sigma in 2 50; do
  echo "vips gaussblur sigma $sigma: $(best vips gaussblur "$tmp/in.v" "$tmp/out.v" "$sigma" --precision float) ms"
done
if [ -x "$build/bench/bench_ornifex_blur" ]; then
  "$build/bench/bench_ornifex_blur" --benchmark_min_time=1
fi
