# Sourced by the scripts that time quiba against its peers: checks for libvips
# (`vips`) and ImageMagick (`magick` or `convert`, kept in the array `im`),
# makes the work folder $work named after $peer_work (removed on exit), gives
# libvips $threads threads, and defines the timers `seconds` and `best`.
command -v vips >/dev/null || { echo "vips not found (package libvips-tools)" >&2; exit 1; }
if command -v magick >/dev/null; then im=(magick); elif command -v convert >/dev/null; then im=(convert); else
  echo "ImageMagick not found (package imagemagick)" >&2; exit 1; fi

work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-${peer_work}.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
export VIPS_CONCURRENCY=$threads

seconds() {  # runs a command and prints its wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo nan; return; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
best() {  # best of $RUNS runs (default 2)
  local b="" t
  for _ in $(seq "${RUNS:-2}"); do
    t=$(seconds "$@")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
