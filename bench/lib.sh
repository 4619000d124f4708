# Helpers of the comparison scripts (sourced, not run).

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
