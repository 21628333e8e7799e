#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a short while from seed corpora: the documents of the tests, the examples, the GPX
# corpus and the XML conformance suite of ../shared. The inputs of tests/fuzz/regressions (each
# once showed a fault; the first byte is the targets' control byte) are run first. Exits non-zero
# when a target finds a fault; the input that shows it is kept and its path printed.
#
#   tools/fuzz_smoke.sh                     about a minute per target
#   FUZZ_SECONDS=600 tools/fuzz_smoke.sh    a longer run by hand
#
# Settings (environment): FUZZ_SECONDS (default 60), FUZZ_BUILD (build directory, default
# build-fuzz), FUZZ_TARGETS (default "reader_fuzz conversion_fuzz layers_fuzz"), FUZZ_WORK (where corpora and
# findings go; default a fresh directory under /tmp, removed when nothing was found),
# FUZZ_JOBS (build jobs, default 2), FUZZ_GENERATED_SEEDS (how many seeds of repeated content,
# default 64), FUZZ_EXTRA_FLAGS (compiler flags given after the sanitizer flags, to fuzz past a
# known fault, e.g. -fno-sanitize=nonnull-attribute), FUZZ_POSITIONS_ONLY (set: two readings of
# a document in different pieces need only agree on the refusal's position, not its wording).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
targets=${FUZZ_TARGETS:-reader_fuzz conversion_fuzz layers_fuzz}
jobs=${FUZZ_JOBS:-2}
generated=${FUZZ_GENERATED_SEEDS:-64}

needed=(clang-14 libclang-rt-14-dev cmake make python3)
bash tools/need_packages.sh "${needed[@]}"

echo "== building the fuzz targets in $build"
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 \
  -DFUZZ_EXTRA_FLAGS="${FUZZ_EXTRA_FLAGS:-}" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets fuzz_seeds

work=${FUZZ_WORK:-$(mktemp -d /tmp/gpxwkt-fuzz.XXXXXX)}
mkdir -p "$work/seeds"

# Seeds. Every target reads a control byte before the document (the piece size of its second
# reading, and settings): seeds get the bytes 0 to 7, plain settings with each piece size.
python3 - "$root" "$work/seeds" <<'EOF'
import glob, os, sys
root, out = sys.argv[1], sys.argv[2]
shared = os.path.join(root, "..", "shared")
docs = []
sys.path.insert(0, os.path.join(root, "tests"))
try:
    import cli_test
    docs += [c.input for c in cli_test.CASES if c.input is not None]
except Exception as e:  # the seeds are a help, not a requirement
    print("no seeds from cli_test.py:", e)
try:
    import xmlsignals_test
    for table in ("ACCEPTED", "REFUSED"):
        docs += [row[1] for row in getattr(xmlsignals_test, table, [])]
except Exception as e:
    print("no seeds from xmlsignals_test.py:", e)
paths = glob.glob(os.path.join(root, "examples", "*"))
paths += glob.glob(os.path.join(shared, "corpus", "gpx", "*"))
paths += glob.glob(os.path.join(shared, "xmlconf", "**", "*.xml"), recursive=True)
for p in paths:
    if os.path.isfile(p) and os.path.getsize(p) <= 64 * 1024:
        with open(p, "rb") as f:
            docs.append(f.read())
for i, d in enumerate(docs):
    with open(os.path.join(out, "seed%05d" % i), "wb") as f:
        f.write(bytes([i % 8]) + d)
print("%d seeds" % len(docs))
EOF
# And documents of track points whose content repeats the tags of the point before, from the
# skip tests' generator (tests/skip_walk.hpp): some with more tags than the reader writes down
# for the next point, and near misses after them.
"$build/fuzz_seeds" "$work/seeds" "$generated"
echo "$generated seeds of repeated content"

status=0
# Inputs that once showed a fault, each run once through every target first.
regressions=(tests/fuzz/regressions/*)
for t in $targets; do
  echo "== $t over ${#regressions[@]} regression inputs"
  for r in "${regressions[@]}"; do
    log="$work/$t.$(basename "$r").log"
    if ! "$build/$t" "$r" >"$log" 2>&1; then
      echo "FAULT in $t on $r: last lines of $log"
      tail -30 "$log"
      status=1
    fi
  done
done

for t in $targets; do
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  echo "== $t for ${seconds}s"
  log="$work/$t/log"
  set +e
  # The bounds keep ten times what a sound run takes: its slowest input under a second (20 s
  # allowed), its peak 663 and 787 MB in 30 s (8 GB allowed; the peak grows with the inputs run,
  # so a quicker machine has a higher one). One allocation of more than 2.5 GB, what a fault
  # that sizes a buffer from the input shows, still fails.
  "$build/$t" "$work/$t/corpus" "$work/seeds" \
    -dict="$root/tests/fuzz/xml.dict" -max_len=65536 -timeout=20 -rss_limit_mb=8192 \
    -malloc_limit_mb=2560 \
    -max_total_time="$seconds" -print_final_stats=1 -error_exitcode=3 \
    -artifact_prefix="$work/$t/findings/" >"$log" 2>&1
  rc=$?
  set -e
  grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added|slowest_unit_time_sec)' "$log" || true
  grep -E '#[0-9]+ *DONE' "$log" | tail -1 || true
  if ((rc != 0)) || [ -n "$(ls -A "$work/$t/findings")" ]; then
    echo "FAULT in $t (exit $rc): last lines of $log"
    tail -40 "$log"
    ls -l "$work/$t/findings"
    status=1
  fi
done

if ((status == 0)) && [ -z "${FUZZ_WORK:-}" ]; then
  rm -rf "$work"
else
  echo "corpora, logs and findings kept in $work"
fi
exit $status
