#!/usr/bin/env python3
"""tovo in Ardour 7.3, headless: the build's bundle scanned, rendered on stereo
and mono tracks with strict I/O on and off, compared with tovo-render on the
same input, state and block size, and a saved session reopened in a fresh
process.

    ardour_check.py --bundle tovo.vst3 --render tovo-render [--period N ...] [--keep DIR]
    ardour_check.py --installed --render /usr/bin/tovo-render [...]

--installed leaves the bundle to Ardour: its GUI, started once under Xvfb
with an empty home folder, discovers plug-ins in its default VST3 folders
(~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3) and must find tovo in
/usr/lib/vst3; the headless sessions then load it from there.

Exits 0 when every check passes; prints one line per check.
"""
import argparse
import base64
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wavio  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Ardour 8.12's Lua session tool aborts now and then as it exits (SIGABRT), with no
# plug-in loaded too: after a step's work it is counted, before it the step
# is run once more.
EXIT_ABORT = "FATAL: exception not rethrown"
retries = []
exit_aborts = []


def use_ardour(major):
    """Debian's Ardour 7 (bookworm) or 8 (trixie): its folders and tools."""
    global ARDOUR, ARDOUR_LIB, SCANNER, LUASESSION
    ARDOUR = f"ardour{major}"
    ARDOUR_LIB = f"/usr/lib/{ARDOUR}"
    SCANNER = os.path.join(ARDOUR_LIB, "ardour-vst3-scanner")
    LUASESSION = os.path.join(ARDOUR_LIB, "luasession")


use_ardour(7)  # --ardour-version chooses another
TOLERANCE = 1e-6
# The values session.lua sets, normalised, in the plug-in's parameter order.
VALUES = [0.30, 0.20, 0.80, 0.50, 0.50, 0.30, 0.60, 0.30, 0.70, 0.40, 0.60]
# The plug-in keeps its values in its own units; the round trip through them
# moves a normalised value by a few float steps.
VALUE_TOLERANCE = 1e-6

failures = []


def check(ok, what, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'} {what}" + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(what)
    return ok


# The Dummy backend as Ardour's GUI stores it, so that it starts without the
# Audio/MIDI dialog.
DUMMY_ENGINE = {"backend": "None (Dummy)", "driver": "Normal Speed", "device": "Silence", "input-device": "",
                "output-device": "", "sample-rate": "48000", "buffer-size": "1024", "n-periods": "0",
                "input-latency": "0", "output-latency": "0", "lm-input": "", "lm-output": "", "active": "1",
                "use-buffered-io": "0", "midi-option": "1 in, 1 out, Silence", "lru": "1"}


def write_config(folder, gui):
    """Ardour's configuration: the Dummy backend shown; for the GUI, started
    at once and plug-ins discovered as it starts. A .a7 marker skips the
    first-run wizard."""
    os.makedirs(folder, exist_ok=True)
    root = ET.Element("Ardour")
    options = {"hide-dummy-backend": "0"}
    if gui:
        options.update({"try-autostart-engine": "1", "discover-plugins-on-start": "1"})
    config = ET.SubElement(root, "Config")
    for name, value in options.items():
        ET.SubElement(config, "Option", name=name, value=value)
    if gui:
        states = ET.SubElement(ET.SubElement(ET.SubElement(root, "Extra"), "AudioMIDISetup"), "EngineStates")
        ET.SubElement(ET.SubElement(states, "State", DUMMY_ENGINE), "MIDIDevices")
    ET.ElementTree(root).write(os.path.join(folder, "config"), encoding="UTF-8", xml_declaration=True)
    open(os.path.join(folder, f".a{ARDOUR[-1]}"), "w").close()


def ardour_env(home, bundle):
    """What Debian's ardour7-lua wrapper sets, plus a private HOME, the build's
    bundle as the only VST3 folder (or, without a bundle, Ardour's own folders
    and discovery at start), and this folder's scripts/ (the test signal)."""
    env = {k: v for k, v in os.environ.items() if k != "VST3_PATH"}
    if bundle:
        env["VST3_PATH"] = os.path.dirname(os.path.abspath(bundle))
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "LD_LIBRARY_PATH": ARDOUR_LIB,
        "ARDOUR_DATA_PATH": f"{HERE}:/usr/share/{ARDOUR}",
        "ARDOUR_CONFIG_PATH": f"/etc/{ARDOUR}",
        "ARDOUR_DLL_PATH": ARDOUR_LIB,
        "VAMP_PATH": os.path.join(ARDOUR_LIB, "vamp"),
    })
    write_config(os.path.join(home, ".config", ARDOUR), gui=not bundle)
    return env


# Seconds an Ardour tool may take (--timeout): a step ends, done or not, well
# within it natively; under emulation on a busy machine it takes minutes.
step_timeout = 120


def run(cmd, env):
    """The command's result; one that overruns the timeout is killed and
    returned as failed, with what it printed so far."""
    try:
        return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=step_timeout)
    except subprocess.TimeoutExpired as e:
        text = [t.decode(errors="replace") if isinstance(t, bytes) else t or "" for t in (e.stdout, e.stderr)]
        return subprocess.CompletedProcess(cmd, -signal.SIGKILL, text[0],
                                           text[1] + f"\n(killed: no end after {step_timeout} s)")


def scan(bundle, env):
    result = run([SCANNER, "-f", os.path.abspath(bundle)], env)
    check(result.returncode == 0 and "Found Plugin: tovo" in result.stdout + result.stderr,
          "scanner finds tovo", result.stdout + result.stderr)
    check_cache(env, os.path.abspath(bundle))


def check_cache(env, bundle):
    """Ardour's scan cache holds one plug-in: tovo, described as it should be,
    from the given bundle."""
    cache_dir = os.path.join(env["XDG_CACHE_HOME"], ARDOUR, "vst")
    infos, sources = [], []
    for name in os.listdir(cache_dir) if os.path.isdir(cache_dir) else []:
        if name.endswith(".v3i"):
            path = os.path.join(cache_dir, name)
            infos += ET.parse(path).getroot().iter("VST3Info")
            with open(path, encoding="utf-8") as f:
                sources.append(f.read())
    expected = {"name": "tovo", "vendor": "pellacorvine", "category": "Fx", "version": "0.1.0",
                "n_inputs": "2", "n_outputs": "2", "n_midi_inputs": "0"}
    got = {k: infos[0].get(k) for k in expected} if len(infos) == 1 else {}
    check(got == expected, "scanner cache describes tovo", f"{got}")
    check(len(sources) == 1 and bundle in sources[0], f"scanned from {bundle}", f"{sources}")


def discover_with_gui(env, work):
    """Ardour's GUI on an empty session, until its discovery at start has
    written a scan cache entry."""
    session = os.path.join(work, "empty")
    result = run([LUASESSION, os.path.join(HERE, "session.lua"), "empty", session], env)
    if not check(result.returncode == 0, "empty session made", result.stdout + result.stderr):
        return
    cache_dir = os.path.join(env["XDG_CACHE_HOME"], ARDOUR, "vst")
    with open(os.path.join(work, "ardour-gui.log"), "w") as log:
        gui = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "ardour",
                                os.path.join(session, "tovo-check.ardour")],
                               env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            for _ in range(240):
                if os.path.isdir(cache_dir) and any(n.endswith(".v3i") for n in os.listdir(cache_dir)):
                    time.sleep(1)  # the scanner writes the file whole, then exits
                    break
                if gui.poll() is not None:
                    break
                time.sleep(0.5)
        finally:
            if gui.poll() is None:
                os.killpg(gui.pid, signal.SIGKILL)
            gui.wait()


def session_lua(env, *args, creates=None):
    """Runs a step of session.lua. A step that printed "done" has saved what
    it made; Ardour 8's exit abort after that (EXIT_ABORT) is counted, not
    failed, and the driver judges the step by what it wrote and printed. A
    step that aborted before it was done is run once more; a step that
    creates the folder `creates` starts each attempt without it, since Ardour
    will not make a session where one exists."""
    def attempt():
        if creates:
            shutil.rmtree(creates, ignore_errors=True)
        start = time.monotonic()
        result = run([LUASESSION, os.path.join(HERE, "session.lua"), *args], env)
        print(f"   session.lua {args[0]}: {time.monotonic() - start:.0f} s")
        lines = [l.split()[1:] for l in result.stdout.splitlines() if l.startswith("tovo-check ")]
        # Ardour 8 ends its exit in an abort with one message or another
        # ("pure virtual method called" too): SIGABRT, status -6.
        aborted = result.returncode != 0 and (EXIT_ABORT in result.stdout + result.stderr
                                              or result.returncode == -signal.SIGABRT)
        return result, lines, aborted, ["done"] in lines

    result, lines, aborted, done = attempt()
    if aborted and not done:
        retries.append(args[0])
        print(f"retry: session.lua {args[0]} ended with \"{EXIT_ABORT}\"; once more")
        result, lines, aborted, done = attempt()
    if aborted and done:
        exit_aborts.append(args[0])
    ok = done and (result.returncode == 0 or aborted)
    if not check(ok, f"session.lua {args[0]} runs", f"status {result.returncode}\n{result.stdout}\n{result.stderr}"):
        return None
    return lines


def tovo_chunks(session_file):
    """Each track's tovo state, as Ardour stores it (a .vstpreset, base64)."""
    chunks = {}
    for route in ET.parse(session_file).getroot().iter("Route"):
        for proc in route.iter("Processor"):
            chunk = proc.find(".//chunk") if proc.get("name") == "tovo" else None
            if chunk is not None:
                chunks[route.get("name")] = base64.b64decode(chunk.text)
    return chunks


def audio_file(directory, stem, channels):
    names = [f"{stem}.wav"] if channels == 1 else [f"{stem}%L.wav", f"{stem}%R.wav"]
    data = [wavio.read(os.path.join(directory, n)) for n in names]
    return data[0][0], [d[1][0] for d in data]


def bounced(directory, stem):
    """A bounce: one file for mono, %L and %R files for stereo."""
    return audio_file(directory, stem, 1 if os.path.exists(os.path.join(directory, f"{stem}.wav")) else 2)


def compare_track(work, audio_dir, name, chunk, period, render):
    rate, inputs = bounced(audio_dir, f"{name}-in")
    _, outputs = bounced(audio_dir, f"{name}-out")
    # A track without strict I/O feeds a mono input to both of tovo's inputs.
    while len(inputs) < len(outputs):
        inputs.append(inputs[-1])
    check(max(abs(s) for s in outputs[0]) > 0.05, f"{name} at {period}: tovo's output is not silent")

    source, state, rendered = (os.path.join(work, f"{name}-{period}{suffix}")
                               for suffix in ("-in.wav", ".vstpreset", "-rendered.wav"))
    wavio.write(source, rate, inputs)
    with open(state, "wb") as f:
        f.write(chunk)
    result = run([render, source, rendered, "--state", state, "--block", str(period), "--float", "--quiet"], None)
    if not check(result.returncode == 0, f"{name} at {period}: tovo-render runs", result.stderr):
        return
    _, expected = wavio.read(rendered)
    worst = max(abs(a - b) for got, want in zip(outputs, expected) for a, b in zip(got, want))
    check(len(expected) == len(outputs) and len(expected[0]) == len(outputs[0]) and worst <= TOLERANCE,
          f"{name} at {period}: Ardour's output = tovo-render's", f"largest difference {worst:g}")


def main():
    global step_timeout
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bundle", help="the tovo.vst3 to scan and load")
    parser.add_argument("--installed", action="store_true", help="let Ardour find the one in /usr/lib/vst3")
    parser.add_argument("--render", required=True, help="the tovo-render executable")
    parser.add_argument("--period", type=int, action="append", help="engine period (repeatable; default 256, 1024)")
    parser.add_argument("--keep", help="work in this folder and keep it")
    parser.add_argument("--ardour-version", type=int, choices=(7, 8), default=7,
                        help="Debian's Ardour 7 (bookworm) or Ardour 8 (trixie)")
    parser.add_argument("--timeout", type=int, default=step_timeout,
                        help=f"seconds each Ardour step and tovo-render may take (default {step_timeout})")
    args = parser.parse_args()
    use_ardour(args.ardour_version)
    step_timeout = args.timeout
    if bool(args.bundle) == args.installed:
        parser.error("give either --bundle or --installed")

    work = args.keep or tempfile.mkdtemp(prefix="tovo-ardour-")
    os.makedirs(work, exist_ok=True)
    try:
        env = ardour_env(os.path.join(work, "home"), args.bundle)
        if args.bundle:
            scan(args.bundle, env)
        else:
            discover_with_gui(env, work)
            check_cache(env, "/usr/lib/vst3/tovo.vst3")

        for index, period in enumerate(args.period or [256, 1024]):
            session = os.path.join(work, f"session-{period}")
            lines = session_lua(env, "render", session, str(period), creates=session)
            if lines is None:
                continue
            check(["period", str(period)] in lines, f"engine period {period}", f"{lines}")
            chunks = tovo_chunks(os.path.join(session, "tovo-check.ardour"))
            audio_dir = os.path.join(session, "interchange", os.path.basename(session), "audiofiles")
            tracks = [l[1] for l in lines if l[0] == "track"]
            check(len(tracks) == 4 and sorted(chunks) == sorted(tracks), "four tracks with tovo", f"{tracks} {sorted(chunks)}")
            for name in tracks:
                compare_track(work, audio_dir, name, chunks[name], period, args.render)

            if index == 0:
                reopened = session_lua(env, "reopen", session)
                if reopened is None:
                    continue
                for line in (l for l in reopened if l[0] == "values"):
                    values = [float(v) for v in line[2:]]
                    check(len(values) == len(VALUES) and all(abs(a - b) <= VALUE_TOLERANCE for a, b in zip(values, VALUES)),
                          f"{line[1]} reopened: the values set", f"{values}")
                again = tovo_chunks(os.path.join(session, "reopened.ardour"))
                check(again == chunks, "reopened session saves tovo's state byte for byte")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print(f"retries after Ardour's exit abort: {len(retries)}{' (' + ', '.join(retries) + ')' if retries else ''}")
    print(f"Ardour's exit aborts after a step's work: {len(exit_aborts)}{' (' + ', '.join(exit_aborts) + ')' if exit_aborts else ''}")
    print(f"{'FAILED: ' + ', '.join(failures) if failures else 'all Ardour checks passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
