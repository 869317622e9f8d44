#!/usr/bin/env bash
# Runs every test of tovo: unit and host-level tests on the Release build, the
# engine's instruction counts, the engine's portable form, Steinberg's validator and pluginval on the
# bundle, the bundle in Ardour, the packages installed and removed (needs
# root) and in a Debian 13 root with Ardour 8 and Qtractor, the unit tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer,
# the state fuzzers and the ThreadSanitizer run. Needs scripts/setup.sh to
# have run once.
#
#   TOVO_FUZZ_RUNS=N      mutated inputs per libFuzzer gate (default 200000)
#   TOVO_HOST_FUZZ_RUNS=N executions of the host's state stream fuzzing (default 2000000)
#   TOVO_QUICK=1          skip the sanitizer and fuzzing builds
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"
JOBS="${TOVO_JOBS:-$(nproc)}"
JUCE_CMAKE_DIR="$DEPS/juce/usr/lib/x86_64-linux-gnu/cmake/JUCE-8.0.6"
VST3SDK="$DEPS/vst3sdk"
# Fuzzing stops after a number of executions, never after a time, and starts
# from a fixed seed, so a commit gives the same result on any machine.
FUZZ_RUNS="${TOVO_FUZZ_RUNS:-200000}"
HOST_FUZZ_RUNS="${TOVO_HOST_FUZZ_RUNS:-2000000}"
PLUGINVAL="$DEPS/pluginval-build/pluginval_artefacts/Release/pluginval"
BUNDLE="$ROOT/build/tovo_artefacts/Release/VST3/tovo.vst3"

[[ -d "$JUCE_CMAKE_DIR" && -d "$VST3SDK" ]] || { echo "test: run scripts/setup.sh first" >&2; exit 1; }

failures=()
section() { echo; echo "======== $1"; }
run() {
    local name="$1"; shift
    if "$@"; then echo "-- $name: ok"; else echo "-- $name: FAILED" >&2; failures+=("$name"); fi
}

# Editor tests and the host's editor checks need an X display. Between two
# host tests no client may be connected; without -noreset Xvfb would reset
# then and refuse the next connection while it does.
with_display() {
    if [[ -n "${DISPLAY:-}" ]]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"; fi
}

configure() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DJUCE_DIR="$JUCE_CMAKE_DIR" "$@" >/dev/null
}

# A clang tree instrumented with the given sanitizers; -O1 keeps the
# instrumented framework build short.
configure_sanitized() {
    local dir="$1" sanitizers="$2"; shift 2
    configure "$dir" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTOVO_SANITIZE="$sanitizers" -DTOVO_BUILD_BENCHMARKS=OFF "$@"
}

#------------------------------------------------------------------------------
section "Release build: unit and host-level tests"
configure "$ROOT/build" -DCMAKE_BUILD_TYPE=Release -DVST3SDK_DIR="$VST3SDK"
cmake --build "$ROOT/build" -j "$JOBS"
run "unit and host tests" with_display ctest --test-dir "$ROOT/build" --output-on-failure

# Two pictures with no pixel apart.
same_picture() {
    local differing
    differing="$(compare -metric AE "$1" "$2" null: 2>&1)" || true
    [[ "$differing" == 0 ]] || { echo "$1 and $2: $differing pixels differ" >&2; return 1; }
}

# The host test saves what its X11 window showed; it must be the editor exactly
# as the framework renders it offscreen (empty meter: no audio had run). The
# README's picture must be what the snapshot tool makes today.
compare_editor_pictures() {
    local dir status=0
    dir="$(mktemp -d)"
    "$ROOT/build/tools/tovo_editor_snapshot" "$dir/empty-meter.png" --level 0 >/dev/null \
        && "$ROOT/build/tools/tovo_editor_snapshot" "$dir/readme.png" >/dev/null \
        && same_picture "$ROOT/build/editor-in-host.png" "$dir/empty-meter.png" \
        && same_picture "$ROOT/docs/editor.png" "$dir/readme.png" || status=1
    rm -rf "$dir"
    return $status
}
run "editor in a host window = rendered editor = README picture" compare_editor_pictures

# The README's sounds and pictures must be what its script makes today: every
# file, bit for bit (pictures pixel for pixel), and nothing in docs/gallery
# that the script does not make. The README shows each gallery entry's
# command line as the script runs it.
readme_sounds() {
    local dir made name input settings status=0
    dir="$(mktemp -d)"
    TOVO_VST3_BUNDLE="$ROOT/build/tovo_artefacts/Release/VST3/tovo.vst3" "$ROOT/scripts/hear-it.sh" "$dir" >/dev/null 2>&1 \
        || { echo "scripts/hear-it.sh failed" >&2; status=1; }

    while IFS= read -r made; do
        case "$made" in
            *.png) same_picture "$dir/$made" "$ROOT/docs/$made" || status=1 ;;
            *)     cmp "$dir/$made" "$ROOT/docs/$made" || status=1 ;;
        esac
    done < <(cd "$dir" && find . -type f | sort)

    diff <(ls "$dir/gallery") <(ls "$ROOT/docs/gallery") >&2 || status=1

    while read -r name input settings; do
        grep -qF "build/tools/tovo-render docs/$input docs/gallery/$name.wav $settings --spectrogram docs/gallery/$name.png" \
            "$ROOT/README.md" || { echo "README: no command line for $name as scripts/hear-it.sh runs it" >&2; status=1; }
    done < <("$ROOT/scripts/hear-it.sh" --list)

    rm -rf "$dir"
    return $status
}
run "README example and gallery reproduce docs/" readme_sounds

# Instruction counts of the engine on a fixed workload: a regression check
# that does not depend on the machine's load.
section "engine cost (callgrind)"
run "processBlock instructions per frame" "$ROOT/scripts/engine-cost.sh" "$ROOT/build"

# The envelope filters Debian ships, measured the same way: the figures of
# the README's comparison, and a check that the measurement still works.
run "peers' instruction counts" "$ROOT/scripts/peer-cost.sh" "$ROOT/build"

# The engine's portable form (no SSE intrinsics), which other processors
# build: the same oracle and the same golden fingerprints, bit for bit.
section "the engine's portable form"
portable_engine() {
    configure "$ROOT/build-portable" -DCMAKE_BUILD_TYPE=Release -DTOVO_ENGINE_PORTABLE=ON -DTOVO_BUILD_BENCHMARKS=OFF \
        && cmake --build "$ROOT/build-portable" -j "$JOBS" --target tovo_engine_tests \
        && with_display "$ROOT/build-portable/tests/tovo_engine_tests" --gtest_brief=1
}
run "engine tests, portable form (oracle, golden)" portable_engine

section "Steinberg's VST3 validator"
run "validator" "$ROOT/scripts/validate.sh" "$BUNDLE"

# Strictness 10 with the allocation and editor tests compiled in; the editor
# needs a display.
section "pluginval (strictness 10)"
run "pluginval" with_display "$PLUGINVAL" --strictness-level 10 --timeout-ms 600000 --validate "$BUNDLE"

section "Ardour 7.3, headless"
run "Ardour" python3 "$ROOT/tests/ardour/ardour_check.py" --bundle "$BUNDLE" --render "$ROOT/build/tools/tovo-render"

# Ardour's GUI on its own display with a window manager: the editor opened
# from the mixer and closed ten times, with plug-in windows destroyed on close
# and with Ardour's default (hidden).
section "tovo's editor in Ardour 7.3's GUI"
run "editor in Ardour, destroyed on close" "$ROOT/tests/ardour/editor_cycles.sh" --bundle "$BUNDLE" --mode destroy --cycles 10 --runs 2
run "editor in Ardour, hidden on close" "$ROOT/tests/ardour/editor_cycles.sh" --bundle "$BUNDLE" --mode hide --cycles 10 --runs 1

# The .deb and the tarball made from this build, the .deb installed with dpkg,
# used from /usr by the tool, the validator and Ardour, and removed again.
section "packages"
packages() { "$ROOT/scripts/package.sh" && "$ROOT/tests/packaging/check_packages.sh" "$ROOT/build/packages"; }
run "packages: lintian, contents, manual page, install, hosts, removal" packages

section "Debian 13 (trixie): the .deb, Ardour 8, Qtractor"
debian13() {
    local root
    root="$("$ROOT/scripts/debian13-root.sh" path)"
    [[ -d "$root/usr/bin" ]] || { echo "no Debian 13 root at $root (run scripts/setup.sh)" >&2; return 1; }
    "$ROOT/tests/debian13/run_in_root.sh" "$root" "$ROOT" "$ROOT/build/packages" /src/tests/debian13/checks.sh
}
run "Debian 13: .deb installs, README sounds bit for bit, Ardour 8 stage, Qtractor's scanner" debian13

section "state stream fuzzing through the host (${HOST_FUZZ_RUNS} executions)"
run "component state fuzz" "$ROOT/build/tests/host/tovo_state_stream_fuzz" "$HOST_FUZZ_RUNS"

if [[ "${TOVO_QUICK:-0}" != 1 ]]; then
    section "AddressSanitizer + UndefinedBehaviorSanitizer (clang), libFuzzer"
    configure_sanitized "$ROOT/build-asan" address,undefined -DTOVO_BUILD_FUZZERS=ON
    cmake --build "$ROOT/build-asan" -j "$JOBS" --target tovo_unit_tests tovo_engine_tests tovo_realtime_tests \
        tovo_state_fuzzer tovo_render_state_fuzzer
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run "unit tests (asan+ubsan)" with_display "$ROOT/build-asan/tests/tovo_unit_tests" --gtest_brief=1
    run "engine tests, oracle and golden (asan+ubsan)" with_display "$ROOT/build-asan/tests/tovo_engine_tests" --gtest_brief=1
    run "real-time tests (asan+ubsan)" "$ROOT/build-asan/tests/tovo_realtime_tests" --gtest_brief=1

    # The fuzzing gate: every committed input (the corpus and every input that
    # once found a fault), then seeded mutations of them, each run exactly
    # once. Coverage-guided runs are not reproducible here, because the
    # framework's timer thread runs instrumented code while inputs execute;
    # they build the corpus offline (tests/fuzz/README.md).
    fuzz_gate() {
        local fuzzer="$1" scratch status=0; shift
        scratch="$(mktemp -d)"
        python3 "$ROOT/tests/fuzz/mutate.py" --seed 1 --count "$FUZZ_RUNS" --out "$scratch" "$@" \
            && "$fuzzer" -runs=0 -timeout=60 -artifact_prefix="$ROOT/build-asan/" "$scratch" "$@" || status=1
        rm -rf "$scratch"
        return $status
    }
    run "setStateInformation fuzzing gate (${FUZZ_RUNS} mutations)" fuzz_gate \
        "$ROOT/build-asan/tests/fuzz/tovo_state_fuzzer" "$ROOT"/tests/fuzz/corpus/state "$ROOT"/tests/fuzz/regressions/state
    run "tovo-render state reader fuzzing gate (${FUZZ_RUNS} mutations)" fuzz_gate \
        "$ROOT/build-asan/tests/fuzz/tovo_render_state_fuzzer" "$ROOT"/tests/fuzz/corpus/render-state \
        "$ROOT"/tests/fuzz/regressions/render-state

    section "ThreadSanitizer (clang)"
    configure_sanitized "$ROOT/build-tsan" thread
    cmake --build "$ROOT/build-tsan" -j "$JOBS" --target tovo_concurrency_tests
    run "concurrency (tsan)" env TSAN_OPTIONS="halt_on_error=1" \
        "$ROOT/build-tsan/tests/tovo_concurrency_tests" --gtest_brief=1
fi

#------------------------------------------------------------------------------
section "summary"
if ((${#failures[@]})); then
    echo "FAILED: ${failures[*]}"
    exit 1
fi
echo "all test stages passed"
