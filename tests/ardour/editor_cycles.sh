#!/usr/bin/env bash
# tovo's editor inside Ardour 7.3's GUI, driven as a user would: Ardour under
# Xvfb with openbox, a session with tovo on a track, the editor opened from
# the mixer strip (double-click) and closed by the window manager N times,
# then Ctrl+Q. Fails on an Ardour crash, an X error in Ardour's output, an
# editor that does not come back, or a quit that does not end with status 0.
#
#   editor_cycles.sh --bundle tovo.vst3 [--mode destroy|hide] [--cycles N] [--runs R] [--keep DIR]
#
# --mode destroy is Ardour's "destroy VST2/3 UIs on close" (PluginGUIDestroyVST);
# hide is its default (the window is hidden and shown again).
set -uo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUNDLE="" MODE=destroy CYCLES=10 RUNS=1 KEEP=""
while (($#)); do
    case "$1" in
        --bundle) BUNDLE="$(cd "$2" && pwd)"; shift 2 ;;
        --mode)   MODE="$2"; shift 2 ;;
        --cycles) CYCLES="$2"; shift 2 ;;
        --runs)   RUNS="$2"; shift 2 ;;
        --keep)   KEEP="$2"; shift 2 ;;
        *) echo "usage: $0 --bundle tovo.vst3 [--mode destroy|hide] [--cycles N] [--runs R] [--keep DIR]" >&2; exit 2 ;;
    esac
done
[[ -n "$BUNDLE" ]] || { echo "editor_cycles: --bundle is required" >&2; exit 2; }
case "$MODE" in destroy) BEHAVIOUR=PluginGUIDestroyVST ;; hide) BEHAVIOUR=PluginGUIHide ;; *) echo "--mode destroy|hide" >&2; exit 2 ;; esac
for tool in Xvfb openbox xdotool wmctrl ardour; do
    command -v "$tool" >/dev/null || { echo "editor_cycles: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

WORK="${KEEP:-$(mktemp -d)}"
mkdir -p "$WORK"
XVFB_PID="" WM_PID="" ARDOUR_PID=""
cleanup() {
    [[ -n "$ARDOUR_PID" ]] && kill -9 "$ARDOUR_PID" 2>/dev/null
    [[ -n "$WM_PID" ]] && kill "$WM_PID" 2>/dev/null
    [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null
    [[ -z "$KEEP" ]] && rm -rf "$WORK"
}
trap cleanup EXIT

# A private home: no first-run wizard (.a7), the Dummy backend started
# without the Audio/MIDI dialog, the chosen plug-in window behaviour.
make_home() {
    local home="$1" config="$1/.config/ardour7"
    mkdir -p "$config"
    touch "$config/.a7"
    cat > "$config/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML
    cat > "$config/ui_config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <UI>
    <Option name="plugin-gui-behavior" value="$BEHAVIOUR"/>
  </UI>
</Ardour>
XML
}

# The session: one stereo track with tovo, made headless.
make_session() {
    cat > "$WORK/make-session.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
create_session ("$WORK/session", "editor", 48000)
local route = Session:new_audio_track (2, 2, nil, 1, "tovo-track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "tovo", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "tovo not found")
route:add_processor_by_index (plugin, 0, nil, true)
Session:save_state ("", false, false, false, false, false)
close_session ()
LUA
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$BUNDLE" >/dev/null 2>&1 \
        && LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 \
           ARDOUR_DLL_PATH=/usr/lib/ardour7 /usr/lib/ardour7/luasession "$WORK/make-session.lua" >/dev/null 2>&1 \
        && [[ -f "$WORK/session/editor.ardour" ]]
}

# What the screen showed when a run failed, for whoever reads the log.
snapshot() { command -v import >/dev/null && import -window root "$WORK/failure-$1.png" 2>/dev/null; }

window_id() { wmctrl -l | awk -v t="$1" 'index($0, t) { print $1; exit }'; }

wait_for_window() {
    local title="$1" i
    for i in $(seq 1 "${2:-120}"); do
        [[ -n "$(window_id "$title")" ]] && return 0
        kill -0 "$ARDOUR_PID" 2>/dev/null || return 1
        sleep 0.5
    done
    return 1
}

wait_for_no_window() {
    local title="$1" i
    for i in $(seq 1 40); do
        [[ -z "$(window_id "$title")" ]] && return 0
        sleep 0.25
    done
    return 1
}

one_run() {
    local run="$1" log="$WORK/ardour-$run.log"
    rm -rf "$WORK/home" && make_home "$WORK/home"
    export HOME="$WORK/home" VST3_PATH="$(dirname "$BUNDLE")"
    rm -rf "$WORK/session" && make_session || { echo "run $run: could not make the session"; return 1; }

    ardour "$WORK/session/editor.ardour" > "$log" 2>&1 &
    ARDOUR_PID=$!

    # The session opens; a notice about the changed I/O device may come first.
    local i
    for i in $(seq 1 120); do
        [[ -n "$(window_id "editor - Ardour")" ]] && break
        kill -0 "$ARDOUR_PID" 2>/dev/null || break
        local dialog; dialog="$(wmctrl -l | awk '$4 == "" || NF == 3 { print $1; exit }')"
        [[ -n "$dialog" ]] && { wmctrl -i -a "$dialog"; xdotool key Return; }
        sleep 0.5
    done
    wait_for_window "editor - Ardour" || { echo "run $run: Ardour's window did not appear"; return 1; }
    sleep 2

    # The mixer, then tovo's slot in the track's strip: same place on this
    # screen size with openbox.
    local main; main="$(window_id "editor - Ardour")"
    wmctrl -i -r "$main" -e 0,0,0,1400,900
    sleep 1
    wmctrl -i -a "$main"
    xdotool key alt+m
    sleep 2
    local slotX=342 slotY=227 # the window sits at the top left corner

    local cycle
    for cycle in $(seq 1 "$CYCLES"); do
        xdotool mousemove "$slotX" "$slotY" click --repeat 2 --delay 80 1
        wait_for_window "tovo-track: tovo" 20 || { echo "run $run: the editor did not open (cycle $cycle)"; snapshot "$run"; return 1; }
        sleep 1
        wmctrl -c "tovo-track: tovo"
        wait_for_no_window "tovo-track: tovo" || { echo "run $run: the editor did not close (cycle $cycle)"; return 1; }
        sleep 0.5
        kill -0 "$ARDOUR_PID" 2>/dev/null || { echo "run $run: Ardour died after close $cycle"; break; }
    done

    if kill -0 "$ARDOUR_PID" 2>/dev/null; then
        wmctrl -i -a "$main"
        xdotool key ctrl+q
        for i in $(seq 1 60); do kill -0 "$ARDOUR_PID" 2>/dev/null || break; sleep 0.5; done
    fi

    local status=0
    if kill -0 "$ARDOUR_PID" 2>/dev/null; then
        echo "run $run: Ardour did not quit"; kill -9 "$ARDOUR_PID"; status=1
    fi
    wait "$ARDOUR_PID"; local code=$?
    ARDOUR_PID=""
    ((code == 0)) || { echo "run $run: Ardour exited with status $code"; status=1; }
    if grep -E "X Window System error|BadWindow|BadAccess|BadMatch|Segmentation" "$log" >/dev/null; then
        echo "run $run: X error in Ardour's output:"; grep -E -A2 "X Window System error|BadWindow|BadAccess|BadMatch" "$log" | head -6
        status=1
    fi
    ((status == 0)) && echo "run $run: $CYCLES cycles in $MODE mode, clean quit"
    return $status
}

# A display of our own, with a window manager.
DISPLAY_FILE="$WORK/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$DISPLAY_FILE" > "$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for i in $(seq 1 50); do [[ -s "$DISPLAY_FILE" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$DISPLAY_FILE")"
openbox > "$WORK/openbox.log" 2>&1 &
WM_PID=$!
sleep 1

failed=0
for run in $(seq 1 "$RUNS"); do
    one_run "$run" || failed=$((failed + 1))
done
echo "$((RUNS - failed)) passed, $failed failed"
((failed == 0))
