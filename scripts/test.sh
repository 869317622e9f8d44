#!/usr/bin/env bash
# Runs the tests of tovo, stage by stage. Needs scripts/setup.sh to have run
# once (the full setup: the players' tier lacks the validators and hosts).
#
#   scripts/test.sh                 every stage, in order
#   scripts/test.sh STAGE...        only the stages named, in the order given
#   scripts/test.sh --list          the stages, with what each runs
#
#   TOVO_FUZZ_RUNS=N      mutated inputs per libFuzzer gate (default 200000)
#   TOVO_HOST_FUZZ_RUNS=N executions of the host's state stream fuzzing (default 2000000)
#   TOVO_QUICK=1          with no STAGE named: leave out the sanitizer and fuzzing builds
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

# The build trees come from CMakePresets.json: the Release build and the
# sanitizer builds (clang, -O1 so that the instrumented framework builds in
# reasonable time).
configure() {
    (cd "$ROOT" && cmake --preset "$1" >/dev/null)
}

# The Release build every stage but the sanitizer ones tests, brought up to
# date once per run.
release_built=0
release_build() {
    ((release_built)) && return 0
    configure release \
        && cmake --build "$ROOT/build" -j "$JOBS" && release_built=1
}

# Two pictures with no pixel apart.
same_picture() {
    local differing
    differing="$(compare -metric AE "$1" "$2" null: 2>&1)" || true
    [[ "$differing" == 0 ]] || { echo "$1 and $2: $differing pixels differ" >&2; return 1; }
}

# Markdown pages a reader may find a gallery command line in.
DOC_PAGES=("$ROOT/README.md" "$ROOT"/docs/*.md)

#------------------------------------------------------------------------------
# The stages. Each is stage_NAME; STAGES lists them in the order a full run
# takes, with what --list says of each.
STAGES=(
    "unit          unit and host-level tests on the Release build (ctest)"
    "arm64         the arm64 cross build, built, its tests under qemu-aarch64: engine (oracle, golden), unit, host, render (beside the rest)"
    "arm64-debian13  the arm64 packages; in an arm64 Debian 13 (qemu-user-static): the same checks as debian13 (root; beside the rest)"
    "pictures      the editor in a host window = the rendered editor = the README's picture"
    "readme        the README's example and gallery reproduce docs/, and the docs show each command line"
    "engine-cost   the engine's instruction counts (callgrind), with their gates"
    "peer-cost     the peers' instruction counts, the same way"
    "westmere      the engine tests and tovo-render on an x86-64 without AVX (qemu-x86_64 -cpu Westmere)"
    "fma-off       the golden fingerprints with glibc's FMA code paths switched off"
    "validator     Steinberg's VST3 validator"
    "pluginval     pluginval at strictness 10"
    "ardour        Ardour 7.3, headless: scanner, bounces, state reopen"
    "ardour-gui    tovo's editor in Ardour 7.3's GUI, opened and closed"
    "packages      the .deb and the tarball: lintian, contents, install, hosts, removal (root)"
    "debian13      Debian 13: the .deb, the README's sounds, Ardour 8, Qtractor's scanner (root)"
    "host-fuzz     the host's component state stream fuzzing"
    "sanitizers    AddressSanitizer + UndefinedBehaviorSanitizer and the libFuzzer gates (clang)"
    "tsan          ThreadSanitizer on the concurrency tests (clang)"
)

stage_unit() {
    section "Release build: unit and host-level tests"
    release_build || { failures+=("Release build"); return; }
    run "unit and host tests" with_display ctest --test-dir "$ROOT/build" --output-on-failure
}

# The host test saves what its X11 window showed; it must be the editor exactly
# as the framework renders it offscreen (empty meter: no audio had run). The
# README's picture must be what the snapshot tool makes today.
compare_editor_pictures() {
    local dir status=0
    dir="$(mktemp -d)"
    with_display "$ROOT/build/tests/host/tovo_host_tests" --gtest_brief=1 \
            --gtest_filter=HostEditor.OpensAtFixedSizeInAHostWindowAndPaints >/dev/null \
        && "$ROOT/build/tools/tovo_editor_snapshot" "$dir/empty-meter.png" --level 0 >/dev/null \
        && "$ROOT/build/tools/tovo_editor_snapshot" "$dir/readme.png" >/dev/null \
        && same_picture "$ROOT/build/editor-in-host.png" "$dir/empty-meter.png" \
        && same_picture "$ROOT/docs/editor.png" "$dir/readme.png" || status=1
    rm -rf "$dir"
    return $status
}

stage_pictures() {
    section "the editor's pictures"
    release_build || { failures+=("Release build"); return; }
    run "editor in a host window = rendered editor = README picture" compare_editor_pictures
}

# The README's sounds and pictures must be what its script makes today: every
# file, bit for bit (pictures pixel for pixel), and nothing in docs/gallery
# that the script does not make. The docs show each gallery entry's command
# line as the script runs it, wherever the text puts it.
readme_sounds() {
    local dir made name input settings status=0
    dir="$(mktemp -d)"
    TOVO_VST3_BUNDLE="$BUNDLE" "$ROOT/scripts/hear-it.sh" "$dir" >/dev/null 2>&1 \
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
            "${DOC_PAGES[@]}" || { echo "docs: no command line for $name as scripts/hear-it.sh runs it" >&2; status=1; }
    done < <("$ROOT/scripts/hear-it.sh" --list)

    rm -rf "$dir"
    return $status
}

stage_readme() {
    section "the README's sounds and pictures"
    release_build || { failures+=("Release build"); return; }
    run "README example and gallery reproduce docs/" readme_sounds
}

# Instruction counts of the engine on a fixed workload: a regression check
# that does not depend on the machine's load.
stage_engine-cost() {
    section "engine cost (callgrind)"
    release_build || { failures+=("Release build"); return; }
    run "processBlock instructions per frame" "$ROOT/scripts/engine-cost.sh" "$ROOT/build"
}

# The envelope filters Debian ships, measured the same way: the figures of
# the performance comparison, and a check that the measurement still works.
stage_peer-cost() {
    section "peers' cost (callgrind)"
    release_build || { failures+=("Release build"); return; }
    run "peers' instruction counts" "$ROOT/scripts/peer-cost.sh" "$ROOT/build"
}

# No AVX instruction may run on a CPU without AVX: the whole engine test
# binary, every form it finds there (SSE2 and portable) against the oracle and
# the golden fingerprints, and tovo-render making the README example with the
# same bits as natively, on an emulated Westmere (no AVX, no FMA).
on_westmere() { qemu-x86_64 -cpu Westmere "$@"; }

westmere() {
    local dir status=0
    on_westmere "$ROOT/build/tests/tovo_engine_tests" --gtest_brief=1 || status=1
    dir="$(mktemp -d)"
    # shellcheck disable=SC2046 # the settings are words
    on_westmere "$ROOT/build/tools/tovo-render" --plugin "$BUNDLE" --quiet "$ROOT/docs/pluck-bass.wav" "$dir/example.wav" \
            $("$ROOT/scripts/hear-it.sh" --example) \
        && cmp "$dir/example.wav" "$ROOT/docs/pluck-bass-tovo.wav" || status=1
    rm -rf "$dir"
    return $status
}

stage_westmere() {
    section "an x86-64 without AVX (qemu-x86_64 -cpu Westmere)"
    release_build || { failures+=("Release build"); return; }
    command -v qemu-x86_64 >/dev/null || { echo "no qemu-x86_64: run scripts/setup.sh" >&2; failures+=("westmere"); return; }
    run "engine tests and the README example without AVX" westmere
}

# glibc picks versions of tan and powf by CPU; those with FMA round a few
# results differently. The fingerprints hold with them off too. (Debian 12's
# glibc names the features AVX2 and FMA; older ones AVX2_Usable and
# FMA_Usable. A name it does not know it ignores.)
stage_fma-off() {
    section "glibc without its FMA code paths"
    release_build || { failures+=("Release build"); return; }
    run "golden fingerprints and oracle, glibc's FMA paths off" \
        env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX2_Usable,-FMA_Usable \
        "$ROOT/build/tests/tovo_engine_tests" --gtest_brief=1 --gtest_filter='Table/*'
}

# The same tree cross-built for 64-bit ARM (cmake/aarch64-linux-gnu.cmake),
# every test run under qemu-aarch64: the engine must give the golden
# fingerprints' bits there too, from the same file.
# Each case of the engine's tables is a ctest entry, and a process that starts
# under emulation takes a while: the engine's tests run as one program.
# tovo-render's batches start tovo-render again, so arm64 programs must run as
# any other here: through binfmt_misc, with the sysroot as qemu's library root.
ARM64_SYSROOT="$ROOT/.deps/sysroot-arm64"
arm64_tests() {
    with_display "$ROOT/scripts/with-arm64-binfmt.sh" env QEMU_LD_PREFIX="$ARM64_SYSROOT" \
        ctest --test-dir "$ROOT/build-arm64" --output-on-failure -j "$SIDE_JOBS" -LE engine
}

# The arm64 tree, brought up to date once per run.
arm64_built=0
arm64_build() {
    ((arm64_built)) && return 0
    configure arm64 && cmake --build "$ROOT/build-arm64" -j "$JOBS" && arm64_built=1
}

stage_arm64() {
    section "64-bit ARM, cross-built, tests under qemu-aarch64"
    local start=$SECONDS
    arm64_build || { failures+=("arm64 build"); return; }
    echo "   (built in $((SECONDS - start)) s)"
    run "arm64: the engine against the oracle and the golden fingerprints" \
        qemu-aarch64 -L "$ARM64_SYSROOT" "$ROOT/build-arm64/tests/tovo_engine_tests" --gtest_brief=1
    run "arm64: unit, real-time, host, render and saved-work tests" arm64_tests
    echo "   (the arm64 stage took $((SECONDS - start)) s)"
}

stage_validator() {
    section "Steinberg's VST3 validator"
    release_build || { failures+=("Release build"); return; }
    run "validator" "$ROOT/scripts/validate.sh" "$BUNDLE"
}

# Strictness 10 with the allocation and editor tests compiled in; the editor
# needs a display.
stage_pluginval() {
    section "pluginval (strictness 10)"
    release_build || { failures+=("Release build"); return; }
    [[ -x "$PLUGINVAL" ]] || { echo "no pluginval at $PLUGINVAL: run scripts/setup.sh (the full setup)" >&2; failures+=("pluginval"); return; }
    run "pluginval" with_display "$PLUGINVAL" --strictness-level 10 --timeout-ms 600000 --validate "$BUNDLE"
}

stage_ardour() {
    section "Ardour 7.3, headless"
    release_build || { failures+=("Release build"); return; }
    run "Ardour" python3 "$ROOT/tests/ardour/ardour_check.py" --bundle "$BUNDLE" --render "$ROOT/build/tools/tovo-render"
}

# Ardour's GUI on its own display with a window manager: the editor opened
# from the mixer and closed ten times, with plug-in windows destroyed on close
# and with Ardour's default (hidden).
stage_ardour-gui() {
    section "tovo's editor in Ardour 7.3's GUI"
    release_build || { failures+=("Release build"); return; }
    run "editor in Ardour, destroyed on close" "$ROOT/tests/ardour/editor_cycles.sh" --bundle "$BUNDLE" --mode destroy --cycles 10 --runs 2
    run "editor in Ardour, hidden on close" "$ROOT/tests/ardour/editor_cycles.sh" --bundle "$BUNDLE" --mode hide --cycles 10 --runs 1
}

# The .deb and the tarball made from this build, the .deb installed with dpkg,
# used from /usr by the tool, the validator and Ardour, and removed again.
packages() { "$ROOT/scripts/package.sh" && "$ROOT/tests/packaging/check_packages.sh" "$ROOT/build/packages"; }

stage_packages() {
    section "packages"
    release_build || { failures+=("Release build"); return; }
    run "packages: lintian, contents, manual page, install, hosts, removal" packages
}

# A package made before, in the Debian 13 root of its architecture that setup
# made; arm64's through qemu-user-static.
debian13() {
    local arch="$1" root emulated=()
    root="$("$ROOT/scripts/debian13-root.sh" --arch "$arch" path)"
    [[ -d "$root/usr/bin" ]] || { echo "no Debian 13 $arch root at $root (run scripts/setup.sh)" >&2; return 1; }
    ls "$ROOT"/build/packages/*_"$arch".deb >/dev/null 2>&1 || { echo "no $arch .deb in build/packages" >&2; return 1; }
    [[ "$arch" == amd64 ]] || emulated=("$ROOT/scripts/with-arm64-binfmt.sh")
    "${emulated[@]}" "$ROOT/tests/debian13/run_in_root.sh" "$root" "$ROOT" "$ROOT/build/packages" /src/tests/debian13/checks.sh
}

stage_debian13() {
    section "Debian 13 (trixie): the .deb, Ardour 8, Qtractor"
    run "Debian 13: .deb installs, README sounds bit for bit, Ardour 8 stage, Qtractor's scanner" debian13 amd64
}

arm64_packages() {
    "$ROOT/scripts/package.sh" --arch arm64 && "$ROOT/tests/packaging/check_packages.sh" --arch arm64 "$ROOT/build/packages"
}

stage_arm64-debian13() {
    section "arm64: the packages, and Debian 13 arm64 (qemu-user-static)"
    local start=$SECONDS
    release_build && arm64_build || { failures+=("arm64 build"); return; }
    run "arm64 packages: lintian, hardening, contents, manual page" arm64_packages
    run "Debian 13 arm64: .deb installs, README sounds bit for bit, Ardour 8 stage, Qtractor's scanner" debian13 arm64
    echo "   (the arm64 stage took $((SECONDS - start)) s)"
}

stage_host-fuzz() {
    section "state stream fuzzing through the host (${HOST_FUZZ_RUNS} executions)"
    release_build || { failures+=("Release build"); return; }
    run "component state fuzz" "$ROOT/build/tests/host/tovo_state_stream_fuzz" "$HOST_FUZZ_RUNS"
}

# The fuzzing gate: every committed input (the corpus and every input that
# once found a fault), then seeded mutations of them, each run exactly once.
# Coverage-guided runs are not reproducible here, because the framework's
# timer thread runs instrumented code while inputs execute; they build the
# corpus offline (tests/fuzz/README.md).
fuzz_gate() {
    local fuzzer="$1" scratch status=0; shift
    scratch="$(mktemp -d)"
    python3 "$ROOT/tests/fuzz/mutate.py" --seed 1 --count "$FUZZ_RUNS" --out "$scratch" "$@" \
        && "$fuzzer" -runs=0 -timeout=60 -artifact_prefix="$ROOT/build-asan/" "$scratch" "$@" || status=1
    rm -rf "$scratch"
    return $status
}

stage_sanitizers() {
    section "AddressSanitizer + UndefinedBehaviorSanitizer (clang), libFuzzer"
    configure asan \
        && cmake --build "$ROOT/build-asan" -j "$JOBS" --target tovo_unit_tests tovo_engine_tests tovo_realtime_tests \
            tovo_state_fuzzer tovo_render_state_fuzzer || { failures+=("sanitizer build"); return; }
    local -x ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    local -x UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run "unit tests (asan+ubsan)" with_display "$ROOT/build-asan/tests/tovo_unit_tests" --gtest_brief=1
    run "engine tests, oracle and golden (asan+ubsan)" with_display "$ROOT/build-asan/tests/tovo_engine_tests" --gtest_brief=1
    run "real-time tests (asan+ubsan)" "$ROOT/build-asan/tests/tovo_realtime_tests" --gtest_brief=1
    run "setStateInformation fuzzing gate (${FUZZ_RUNS} mutations)" fuzz_gate \
        "$ROOT/build-asan/tests/fuzz/tovo_state_fuzzer" "$ROOT"/tests/fuzz/corpus/state "$ROOT"/tests/fuzz/regressions/state
    run "tovo-render state reader fuzzing gate (${FUZZ_RUNS} mutations)" fuzz_gate \
        "$ROOT/build-asan/tests/fuzz/tovo_render_state_fuzzer" "$ROOT"/tests/fuzz/corpus/render-state \
        "$ROOT"/tests/fuzz/regressions/render-state
}

stage_tsan() {
    section "ThreadSanitizer (clang)"
    configure tsan \
        && cmake --build "$ROOT/build-tsan" -j "$JOBS" --target tovo_concurrency_tests || { failures+=("tsan build"); return; }
    run "concurrency (tsan)" env TSAN_OPTIONS="halt_on_error=1" \
        "$ROOT/build-tsan/tests/tovo_concurrency_tests" --gtest_brief=1
}

#------------------------------------------------------------------------------
stage_names() { local s; for s in "${STAGES[@]}"; do echo "${s%% *}"; done; }

if [[ "${1:-}" == --list ]]; then
    printf '%s\n' "${STAGES[@]}"
    exit 0
fi

if (($#)); then
    chosen=("$@")
    for name in "${chosen[@]}"; do
        stage_names | grep -qxF -- "$name" \
            || { echo "test: no stage \"$name\"; scripts/test.sh --list names them" >&2; exit 2; }
    done
else
    mapfile -t chosen < <(stage_names)
    if [[ "${TOVO_QUICK:-0}" == 1 ]]; then
        mapfile -t chosen < <(printf '%s\n' "${chosen[@]}" | grep -vxE 'sanitizers|tsan')
    fi
fi

[[ -d "$JUCE_CMAKE_DIR" && -d "$VST3SDK" ]] || { echo "test: no JUCE or VST3 SDK under .deps: run scripts/setup.sh first" >&2; exit 1; }

# The arm64 stages run beside the others when there are others: emulation
# keeps about one core busy, and after the unit stage the others mostly keep
# one core busy (callgrind, the validators, the hosts), so the two lanes share
# the machine well. Instruction counts do not depend on the load, and no test
# is timed. The side lane has a display of its own; its output is shown when
# it ends, and its failures join the summary.
SIDE_STAGES=(arm64 arm64-debian13)
SIDE_JOBS="$JOBS"
# Whether NAME is among the names that follow it.
listed() { local name="$1"; shift; printf '%s\n' "$@" | grep -qxF -- "$name"; }

main_stages=() side_stages=()
for name in "${chosen[@]}"; do
    if listed "$name" "${SIDE_STAGES[@]}"; then side_stages+=("$name"); else main_stages+=("$name"); fi
done

side_dir="" side_pid=""
start_side_lane() {
    SIDE_JOBS=1
    # The packages' dependencies are read from the Release build: it is
    # brought up to date before the lanes part.
    listed arm64-debian13 "${side_stages[@]}" && { release_build || failures+=("Release build"); }
    side_dir="$(mktemp -d)"
    echo
    echo "======== beside the next stages: ${side_stages[*]} (shown when they end)"
    (
        exec > "$side_dir/log" 2>&1
        failures=()
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset 3> "$side_dir/display" &
        xvfb=$!
        for _ in $(seq 100); do [[ -s "$side_dir/display" ]] && break; sleep 0.1; done
        export DISPLAY=":$(cat "$side_dir/display")"
        for name in "${side_stages[@]}"; do "stage_$name"; done
        kill "$xvfb" 2>/dev/null
        printf '%s\n' "${failures[@]}" > "$side_dir/failures"
    ) &
    side_pid=$!
}

finish_side_lane() {
    [[ -n "$side_pid" ]] || return 0
    wait "$side_pid" || true
    cat "$side_dir/log"
    local name
    if [[ -f "$side_dir/failures" ]]; then
        while IFS= read -r name; do
            if [[ -n "$name" ]]; then failures+=("$name"); fi
        done < "$side_dir/failures"
    else
        failures+=("the arm64 stages (no result)")
    fi
    rm -rf "$side_dir"
    side_pid=""
}

if ((${#main_stages[@]} == 0)); then
    for name in "${side_stages[@]}"; do "stage_$name"; done
else
    for name in "${main_stages[@]}"; do
        "stage_$name"
        ((${#side_stages[@]})) && [[ -z "$side_pid" && -z "$side_dir" ]] && start_side_lane
    done
    finish_side_lane
fi

#------------------------------------------------------------------------------
section "summary"
if ((${#failures[@]})); then
    echo "FAILED: ${failures[*]}"
    exit 1
fi
echo "all test stages passed (${chosen[*]})"
