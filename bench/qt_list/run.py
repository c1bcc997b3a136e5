#!/usr/bin/env python3
"""Qt Quick's ListView beside bench_list_window, by hand (not part of the tests).

Starts a virtual 24-bit screen of 640 x 720 (as the benchmark does), then for
10,000 and 100,000 rows runs rows.qml in qmlscene (Debian's qmlscene and
qml-module-qtquick2, qml-module-qtquick-window2) and prints, as the benchmark
does: the scroll's median and mean of ten batch means of 60 frames (ms a
frame, after 60 frames untimed), the process's CPU per frame (all its
threads, llvmpipe's too), the screen's CPU per frame, and the fling's time to
rest, frames and frames a second.

    python3 bench/qt_list/run.py
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 32


def picture_file(path):
    """The benchmark's 32 x 32 picture as a 24-bit BMP, rows bottom first."""
    pixels = bytearray()
    for y in range(SIDE - 1, -1, -1):
        for x in range(SIDE):
            pixels += bytes((200, 90 + y * 4, 40 + x * 6))
    header = 14 + 40
    out = bytearray(b"BM")
    out += (header + len(pixels)).to_bytes(4, "little") + bytes(4) + header.to_bytes(4, "little")
    out += (40).to_bytes(4, "little") + SIDE.to_bytes(4, "little") + SIDE.to_bytes(4, "little")
    out += (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24)
    with open(path, "wb") as f:
        f.write(out + pixels)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_screen():
    read, write = os.pipe()
    screen = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "640x720x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        c = os.read(read, 1)
        if not c:
            break
        number += c
    os.close(read)
    return screen, ":" + number.decode().strip()


def run(rows, display, folder, screen_pid):
    with open(os.path.join(folder, "rows.js"), "w") as f:
        f.write(".pragma library\nvar rows = %d\n" % rows)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QSG_RENDER_LOOP="basic",
               QT_QPA_UPDATE_IDLE_TIME="0", vblank_mode="0", QT_LOGGING_RULES="qml.debug=true")
    qt = subprocess.Popen(["qmlscene", os.path.join(folder, "rows.qml")],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    batches, marks = [], {}
    for line in qt.stderr:
        words = line.replace("qml: ", "").split()
        if not words:
            continue
        if words[0] == "batch":
            batches.append(float(words[1]))
        elif words[0] in ("scroll_start", "scroll_end"):
            marks[words[0]] = (cpu_seconds(qt.pid), cpu_seconds(screen_pid))
        elif words[0] == "fling_start":
            marks["fling_start"] = int(words[1])
        elif words[0] == "fling_end":
            marks["fling_end"] = (int(words[1]), int(words[2]), float(words[3]))
        else:
            sys.stderr.write(line)
    qt.wait()
    if not batches or "scroll_end" not in marks:
        print("rows %d: qmlscene ended early (code %s)" % (rows, qt.returncode))
        return
    frames = len(batches) * 60
    cpu = (marks["scroll_end"][0] - marks["scroll_start"][0]) * 1000.0 / frames
    screen = (marks["scroll_end"][1] - marks["scroll_start"][1]) * 1000.0 / frames
    print("Qt Quick scroll %6d rows: median %.2f ms/frame, mean %.2f, cpu %.2f ms/frame, screen cpu %.2f"
          % (rows, statistics.median(batches), statistics.mean(batches), cpu, screen))
    if "fling_end" in marks:
        end, flung, distance = marks["fling_end"]
        seconds = (end - marks["fling_start"]) / 1000.0
        print("Qt Quick fling  %6d rows: %.2f s to rest, %d frames (%.0f/s), %.0f px"
              % (rows, seconds, flung, flung / seconds, distance))


def main():
    screen, display = start_screen()
    try:
        with tempfile.TemporaryDirectory() as folder:
            picture_file(os.path.join(folder, "row.bmp"))
            shutil.copy(os.path.join(HERE, "rows.qml"), folder)
            for rows in (10000, 100000):
                run(rows, display, folder, screen.pid)
    finally:
        screen.terminate()
        screen.wait()


if __name__ == "__main__":
    main()
