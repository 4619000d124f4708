# Helpers of the comparison scripts (sourced, not run).

peer_setup() {  # checks for libvips (`vips`) and ImageMagick (array `im`),
  # makes the work folder $work named after $1 (removed on exit) and gives
  # libvips $threads threads
  command -v vips >/dev/null || { echo "vips not found (package libvips-tools)" >&2; exit 1; }
  if command -v magick >/dev/null; then im=(magick); elif command -v convert >/dev/null; then im=(convert); else
    echo "ImageMagick not found (package imagemagick)" >&2; exit 1; fi
  work=$(mktemp -d "${TMPDIR:-/dev/shm}/quiba-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 1' INT TERM
  export VIPS_CONCURRENCY=$threads
}

seconds() {  # runs a command and prints its wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  # TIMEOUT=s gives up after s seconds.
  ${TIMEOUT:+timeout "$TIMEOUT"} "$@" >/dev/null 2>&1 || { echo "failed or timed out: $*" >&2; echo nan; return; }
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

quiba_ms() {  # median real time in ms of one benchmark in the JSON report $json
  python3 - "$json" "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
runs = [b for b in data["benchmarks"] if b["name"].startswith(sys.argv[2] + "/")]
med = [b for b in runs if b.get("aggregate_name") == "median"]
plain = [b for b in runs if b.get("run_type") == "iteration"]
b = (med or plain)[0]
print(b["real_time"] * scale[b["time_unit"]])
PY
}

# Checks the benchmark $bench and the tools (sets `im` to ImageMagick's
# command), makes the work folder $work (removed on exit) and the test image,
# four bands of float noise in 0..1 (alpha included), as $work/img.v and
# $work/img.tif. Threads for libvips come from $threads.
compare_setup() {
  [ -x "$bench" ] || { echo "no $bench: configure with -DQUIBA_BUILD_BENCH=ON and build" >&2; exit 1; }
  peer_setup compare
  vips gaussnoise "$work/n.v" 6000 4000 --mean 0.5 --sigma 0.2
  vips bandjoin "$work/n.v $work/n.v $work/n.v $work/n.v" "$work/img.v"
  vips tiffsave "$work/img.v" "$work/img.tif"
}

peer_row() {  # one result row: label width, label, quiba ms, vips s, ImageMagick s;
  # the peers' times less their plain copy ($vips_copy, $im_copy) and the ratios
  local width=$1 label=$2 q=$3 v=$4 m=$5 vn mn
  vn=$(echo "($v - $vips_copy)*1000" | bc -l)
  mn=$(echo "($m - $im_copy)*1000" | bc -l)
  printf "%-${width}s %9.0f %9.0f %9.0f %9.0f %9.0f %10.2f %10.2f\n" "$label" "$q" "$(echo "$v*1000" | bc -l)" "$vn" \
    "$(echo "$m*1000" | bc -l)" "$mn" "$(echo "$q / $vn" | bc -l)" "$(echo "$q / $mn" | bc -l)"
}

runner_setup() {  # sets build (the build folder $1), threads (THREADS or all
  # cores), run (its quiba-run) and base_run (BASE's quiba-run, or empty);
  # needs GNU time for peak memory
  build=$1
  threads=${THREADS:-$(nproc)}
  run=$(realpath "$build/src/runner/quiba-run")
  [ -x "$run" ] || { echo "no $run: build first" >&2; exit 1; }
  base_run=""
  if [ -n "${BASE:-}" ]; then
    base_run=$(realpath "$BASE/src/runner/quiba-run")
    [ -x "$base_run" ] || { echo "no $base_run" >&2; exit 1; }
  fi
  [ -x /usr/bin/time ] || { echo "/usr/bin/time not found (package time)" >&2; exit 1; }
}
