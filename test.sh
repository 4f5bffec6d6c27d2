#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. packages (.ci/packages.d/*.txt), quietly, only what is missing
#   2. the ASan + UBSan build: unit and peer tests; benchmarks are built, not run
#   3. the ThreadSanitizer build: the threaded modules' tests
#   4. the clang/libFuzzer build: the fuzz targets together for a fixed total time
#   5. the Release build of the programs start.sh runs (-O3 brings warnings of its own,
#      and they stop that build as they stop the others)
# Each phase prints its duration. KIVO_JOBS sets the parallelism; KIVO_FUZZ_TOTAL the
# fuzz phase's wall time in seconds (shared out over the targets, at least
# kFuzzMinSeconds and at most kFuzzMaxSeconds a unit, by the weights of fuzz/fuzz_weights.txt),
# or KIVO_FUZZ_SECONDS a fixed time per unit.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=${KIVO_JOBS:-$(nproc)}
# The fuzz phase runs the targets side by side, one per job, for about this many seconds in
# all, so that adding a target shortens each run instead of lengthening CI. The time is shared
# by need: a target runs its weight (fuzz/fuzz_weights.txt, 1 when not listed) times the
# seconds of one unit. A unit is at least kFuzzMinSeconds (every run replays its seeds whole
# before libFuzzer looks at the time, so the seeds alone always run through) and at most
# kFuzzMaxSeconds (more cores end the phase sooner). The unit is a second at the least so that
# the targets whose seeds already reach all a run does cost little on few cores.
fuzz_total=${KIVO_FUZZ_TOTAL:-150}
kFuzzMinSeconds=1
kFuzzMaxSeconds=10
fuzz_targets=$(ls fuzz/fuzz_*.cpp | wc -l)
fuzz_weights=$(( fuzz_targets + $(awk '/^fuzz_/ { if (system("test -f fuzz/" $1 ".cpp") == 0) extra += $2 - 1 } END { print extra + 0 }' fuzz/fuzz_weights.txt) ))
# Each run also spends about kFuzzStartSeconds more than its time: libFuzzer ends it at the
# first whole second past the time it was given.
kFuzzStartSeconds=1
fuzz_seconds=${KIVO_FUZZ_SECONDS:-$(( (fuzz_total * jobs - fuzz_targets * kFuzzStartSeconds) / (fuzz_weights > 0 ? fuzz_weights : 1) ))}
[ "$fuzz_seconds" -lt "$kFuzzMinSeconds" ] && fuzz_seconds=$kFuzzMinSeconds
[ "$fuzz_seconds" -gt "$kFuzzMaxSeconds" ] && [ -z "${KIVO_FUZZ_SECONDS:-}" ] && fuzz_seconds=$kFuzzMaxSeconds
passed=0
failed=0
start_all=$(date +%s)

phase() { phase_name=$1; phase_start=$(date +%s); echo "=== $phase_name"; }
phase_end() { echo "=== $phase_name: $(( $(date +%s) - phase_start )) s"; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# apt_get <arguments>: apt-get as root, asking nothing; while another install holds the
# package manager's lock it says so and tries again, for at most kLockWaitSeconds.
kLockWaitSeconds=300
kLockRetrySeconds=5
apt_get() {
  local err waited=0 said=0
  err=$(mktemp)
  until as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$err"; do
    if ! grep -qE 'Could not get lock|Unable to acquire|is another process using it' "$err" ||
       [ "$waited" -ge "$kLockWaitSeconds" ]; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    if [ "$said" = 0 ]; then
      echo "waiting for the package manager: another install holds its lock (up to $kLockWaitSeconds s) ..." >&2
      said=1
    fi
    sleep "$kLockRetrySeconds"
    waited=$((waited + kLockRetrySeconds))
  done
  rm -f "$err"
}

install_packages() {
  local wanted missing=()
  wanted=$(cat .ci/packages.d/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && { echo "all packages present"; return; }
  echo "installing: ${missing[*]}"
  # No packaged service may start (and listen on every address) while we install.
  local rc_existed=0
  [ -e /usr/sbin/policy-rc.d ] && rc_existed=1
  if [ $rc_existed = 0 ]; then
    printf '#!/bin/sh\nexit 101\n' | as_root tee /usr/sbin/policy-rc.d >/dev/null
    as_root chmod +x /usr/sbin/policy-rc.d
  fi
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  [ $rc_existed = 0 ] && as_root rm -f /usr/sbin/policy-rc.d
  # Some server packages start their daemon regardless; stop any that did.
  for svc in nginx apache2 squid tinyproxy kannel; do
    as_root systemctl stop "$svc" >/dev/null 2>&1 || as_root service "$svc" stop >/dev/null 2>&1 || true
  done
}

# run_ctest <build dir> <label regex>: adds the counts to the totals.
run_ctest() {
  local dir=$1 labels=$2 log
  log=$(mktemp)
  set +e
  ctest --test-dir "$dir" -L "$labels" -j "$jobs" --output-on-failure --timeout 1500 2>&1 | tee "$log"
  set -e
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
    fails=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  elif ! grep -q 'No tests were found' "$log"; then
    failed=$((failed + 1))
  fi
  rm -f "$log"
}

phase "packages"
install_packages
# "--packages": only the packages (the start command needs them too).
[ "${1:-}" = --packages ] && exit 0
phase_end

phase "build (ASan + UBSan)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
ninja -C build/sanitize -j "$jobs" --quiet
phase_end

phase "unit and peer tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build/sanitize 'unit|peer'
phase_end

phase "build (ThreadSanitizer)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Tsan -DKIVO_BUILD_BENCH=OFF >/dev/null
# Only the threaded modules' tests (and what they link) are built here, with the file list's.
tsan_targets=$(ninja -C build/tsan -t targets all |
  sed -n -E 's/^((platform|porting|network)_(tests|[a-z0-9_]*test_[A-Za-z0-9_]+)|app_dialogs_test_dlg_filelist): .*/\1/p' | sort -u)
[ -n "$tsan_targets" ] && ninja -C build/tsan -j "$jobs" --quiet $tsan_targets
phase_end

phase "threaded tests (ThreadSanitizer)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan 'tsan'
phase_end

phase "build (libFuzzer)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
  -DKIVO_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
# Only the fuzz targets (and what they link): no tools or other programs.
fuzz_build_targets=$(ninja -C build/fuzz -t targets all | sed -n -E 's/^(fuzz_[A-Za-z0-9_]+): .*/\1/p' | sort -u)
ninja -C build/fuzz -j "$jobs" --quiet $fuzz_build_targets
phase_end

phase "fuzz targets (${fuzz_seconds} s a weight unit)"
run_ctest build/fuzz 'fuzz'
phase_end

phase "build (Release: the programs start.sh runs)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release -j "$jobs" --quiet kivo devsetup
phase_end

echo "=== all phases: $(( $(date +%s) - start_all )) s"
echo "kivo: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
