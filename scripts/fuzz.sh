#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs them.
#   scripts/fuzz.sh                    every target, 60 s each
#   scripts/fuzz.sh TARGET [SECONDS]   one target (a name of fuzz/*.cpp)
#   scripts/fuzz.sh all SECONDS        every target, SECONDS each
# New inputs go to build-fuzz/corpus/TARGET, crashes to build-fuzz/artifacts/TARGET;
# the seeds in fuzz/corpus/TARGET are only read. Copy a crashing input into the
# seeds once its fault is fixed. Exits non-zero when a target found something.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VANTREL_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
WHICH=${1:-all}
SECONDS_EACH=${2:-60}

bash "$ROOT/scripts/setup.sh" --fuzz

TARGETS=()
for f in "$ROOT"/fuzz/*.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done
if [ "$WHICH" != "all" ]; then
  if [ ! -f "$ROOT/fuzz/$WHICH.cpp" ]; then
    echo "fuzz: no target \"$WHICH\"; targets: ${TARGETS[*]}" >&2
    exit 2
  fi
  TARGETS=("$WHICH")
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVANTREL_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
build_targets=()
for t in "${TARGETS[@]}"; do build_targets+=("fuzz_$t"); done
nice -n 19 cmake --build "$BUILD" -j2 --target "${build_targets[@]}"

# A well-formed key file with a real RSA key, made here rather than kept in the
# repository, so that the fuzzer starts from a key the token provider accepts.
make_key_seed() {
  local out=$1 pem
  pem=$(openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null)
  PEM="$pem" python3 - "$out" <<'PY'
import json, os, sys
key = {"type": "service_account", "project_id": "fuzz-project", "private_key_id": "k1",
       "private_key": os.environ["PEM"] + "\n", "client_email": "fuzz@fuzz-project.iam.example",
       "client_id": "1", "auth_uri": "https://auth.invalid/o", "token_uri": "https://token.invalid/t"}
open(sys.argv[1], "w").write(json.dumps(key, indent=2))
PY
}

# Key files that must be refused (a truncated key, no token_uri, a numeric
# client_id), also made here: the repository holds no key text at all.
make_broken_key_seeds() {
  python3 - "$1" <<'PY'
import json, sys
marker = "PRIVATE" + " KEY"
stub = "-----BEGIN %s-----\nMIIB\n-----END %s-----\n" % (marker, marker)
base = {"type": "service_account", "project_id": "demo-project", "private_key_id": "abc123",
        "private_key": stub, "client_email": "sa@demo-project.iam.example", "client_id": "123",
        "auth_uri": "https://auth.invalid/o", "token_uri": "https://token.invalid/t"}
no_token = dict(base); del no_token["token_uri"]
numeric_id = dict(base); numeric_id["client_id"] = 123
for name, key in (("fields_bad_key", base), ("no_token_uri", no_token), ("number_client_id", numeric_id)):
    open("%s/%s.json" % (sys.argv[1], name), "w").write(json.dumps(key))
PY
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()
for t in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  log="$BUILD/logs/$t.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  if [ "$t" = key_file ] && [ ! -f "$work/generated_key.json" ]; then
    make_key_seed "$work/generated_key.json"
    make_broken_key_seeds "$work"
  fi
  echo "fuzz: $t for ${SECONDS_EACH}s"
  status=0
  nice -n 19 "$BUILD/fuzz/fuzz_$t" "$work" "$ROOT/fuzz/corpus/$t" \
    -dict="$ROOT/fuzz/json.dict" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  line=$(printf '%-16s %10s runs %8s exec/s  corpus %s' "$t" "${runs:-?}" "${speed:-?}" "$(ls "$work" | wc -l)")
  if [ $status -ne 0 ]; then
    line="$line  FOUND (exit $status): see $log and $artifacts"
    failed+=("$t")
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 || true
  fi
  summary+=("$line")
  echo "$line"
done

echo "fuzz: summary"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
