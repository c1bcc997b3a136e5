#!/usr/bin/env python3
"""LÖVE beside bench_sprites's window cases, by hand (not part of the tests).

Starts a virtual 24-bit screen of 640 x 720 (as the window benchmarks do) and,
on that one screen, runs in turn for each round and for one and for ten
textures: LÖVE drawing the sprites of main.lua (Debian's package love), once
with its textures in the engine's pixel format for pictures without alpha
(5-6-5) and once in LÖVE's own (8-8-8-8), then bench_sprites's
BM_SpriteWindow and its floor BM_BareQuadsWindow: the same 500 sprites in a
window of the same size, on the same llvmpipe, each frame presented through
EGL (LÖVE's window is made with EGL too) with no vertical sync. Every side
draws 60 frames untimed, then 10 batches of 60, and is printed as: the median
and mean of the batch means (ms a frame), the process's CPU time per frame
(all its threads, llvmpipe's too), its drawing thread's alone, and the
screen's CPU time per frame; the engine's lines end with their median's ratio
to each of LÖVE's.

    python3 bench/love_sprites/run.py [--bench build/rel/bench/bench_sprites] [--rounds 3]

Given --bench more than once, runs each build in turn after LÖVE, each line
naming its build, so that builds compare in the same session.
"""
import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WARM_UP, BATCHES, BATCH_FRAMES = 60, 10, 60
FORMATS = ("rgb565", "rgba8")


def load_qt_list_script():
    """The Qt list comparison's script, whose screen and CPU readings this one shares."""
    found = importlib.util.spec_from_file_location("qt_list_run", os.path.join(HERE, "..", "qt_list", "run.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


QT_LIST = load_qt_list_script()
cpu_seconds = QT_LIST.cpu_seconds
start_screen = QT_LIST.start_screen


def environment(display, screen_pid, home):
    # SDL makes LÖVE's window with EGL, as the engine's stage is made: both
    # then present through the same path of the driver.
    return dict(os.environ, DISPLAY=display, VELTRA_SCREEN_PID=str(screen_pid), vblank_mode="0",
                XDG_DATA_HOME=home, SDL_AUDIODRIVER="dummy", SDL_VIDEO_X11_FORCE_EGL="1")


def run_love(textures, pixel_format, env, screen_pid, renderers):
    love = subprocess.Popen(
        ["love", HERE, str(textures), str(WARM_UP), str(BATCHES), str(BATCH_FRAMES), pixel_format],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    batches, marks = [], {}
    for line in love.stdout:
        words = line.split()
        if not words:
            continue
        if words[0] == "renderer":
            if line not in renderers:
                renderers.add(line)
                print("LÖVE " + line.strip(), flush=True)
        elif words[0] == "batch":
            batches.append(float(words[1]))
        elif words[0] in ("start", "end"):
            tick = os.sysconf("SC_CLK_TCK")
            marks[words[0]] = (int(words[1]) / tick, int(words[2]) / tick, cpu_seconds(screen_pid))
    errors = love.stderr.read()
    love.wait()
    if len(batches) != BATCHES or "end" not in marks:
        sys.stderr.write(errors)
        return None
    frames = BATCHES * BATCH_FRAMES
    return {
        "median": statistics.median(batches),
        "mean": statistics.mean(batches),
        "cpu": (marks["end"][0] - marks["start"][0]) * 1000.0 / frames,
        "main": (marks["end"][1] - marks["start"][1]) * 1000.0 / frames,
        "screen": (marks["end"][2] - marks["start"][2]) * 1000.0 / frames,
    }


def run_engine(bench, textures, env):
    """BM_SpriteWindow and BM_BareQuadsWindow for that many textures, by name."""
    pattern = "^BM_(SpriteWindow|BareQuadsWindow)/%d/" % textures
    out = subprocess.run([bench, "--benchmark_filter=" + pattern, "--benchmark_format=json"],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        report = json.loads(out.stdout)
    except json.JSONDecodeError:
        sys.stderr.write(out.stderr)
        return {}
    results = {}
    for entry in report.get("benchmarks", []):
        if "ms_per_frame_median" not in entry:
            continue
        results[entry["name"].split("/")[0]] = {
            "median": entry["ms_per_frame_median"],
            "mean": entry["ms_per_frame_mean"],
            "cpu": entry["cpu_ms_per_frame"],
            "main": entry["main_cpu_ms_per_frame"],
            "screen": entry.get("screen_cpu_ms_per_frame", float("nan")),
        }
    return results


def line(name, textures, times, loves=None):
    text = ("%-18s %2d textures: median %6.2f ms/frame, mean %6.2f, cpu %6.2f ms/frame (main thread %5.2f), "
            "screen cpu %5.2f") % (name, textures, times["median"], times["mean"], times["cpu"], times["main"],
                                   times["screen"])
    for pixel_format, love in (loves or {}).items():
        text += ", %.2fx LÖVE %s" % (times["median"] / love["median"], pixel_format)
    print(text, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bench", action="append",
                        help="a bench_sprites to run (again for each further build to compare, in turn); "
                        "default build/rel/bench/bench_sprites")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    benches = options.bench or [os.path.join(ROOT, "build", "rel", "bench", "bench_sprites")]
    screen, display = start_screen()
    try:
        with tempfile.TemporaryDirectory() as home:
            env = environment(display, screen.pid, home)
            renderers = set()
            for round_number in range(1, options.rounds + 1):
                print("round %d" % round_number, flush=True)
                for textures in (1, 10):
                    loves = {}
                    for pixel_format in FORMATS:
                        love = run_love(textures, pixel_format, env, screen.pid, renderers)
                        if love:
                            loves[pixel_format] = love
                            line("LÖVE " + pixel_format, textures, love)
                        else:
                            print("LÖVE %s %d textures: ended early" % (pixel_format, textures))
                    for bench in benches:
                        engine = run_engine(bench, textures, env)
                        for name, label in (("BM_SpriteWindow", "engine"), ("BM_BareQuadsWindow", "engine floor")):
                            if len(benches) > 1:
                                label += " " + bench
                            if name in engine:
                                line(label, textures, engine[name], loves)
                            else:
                                print("%s %d textures: no result" % (label, textures))
    finally:
        screen.terminate()
        screen.wait()


if __name__ == "__main__":
    main()
