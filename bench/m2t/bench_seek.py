#!/usr/bin/env python3
"""Seeks into transport streams and rewraps of multi-track ones.

Generates (once) a 10-minute transport stream as a camcorder writes it (.mts: 1920x1080 H.264
at 25 Mb/s constant rate, B-frames, a GOP of 25, two AC-3 stereo tracks, ffmpeg's default
muxing; about 2 GB) and a 60 s 1280x720 one, compiles bench/m2t/seek_clips.cpp against the
static libraries of a build folder, and times in alternated pairs:
  - trim:   the engine's copy of the first 30 s of the 10-minute stream against the copy of its
            last 30 s: wall time and bytes read (rchar); target: the last within 1.5x the first,
            and the first not much more than before;
  - frame:  the module's frame at 5 s of the 60 s stream against its frame at 55 s; target:
            within 2x;
  - rewrap: the engine's rewrap of the whole 10-minute stream against `ffmpeg -map 0 -c copy`:
            CPU and wall; targets: CPU within 1.2x, wall within 1.0x;
  - gap:    the engine's rewrap of a 150 s 25 Mb/s stream whose sound stops for 90 s (30 s to
            120 s) against `ffmpeg -map 0 -c copy`: bytes read; target: the file read once.
With --before BUILD (an older build folder), each case also times that build's engine or
module on the later place (the trim also on the first 30 s).
Prints medians and ranges, ratios of the medians and the machine's load (/proc/loadavg).

Usage: bench/m2t/bench_seek.py [--build build] [--before BUILD] [--clips DIR] [--pairs N]
                               [--only trim,frame,rewrap,gap]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import ROOT, TOOL_HEAP, compile_against_build, spread  # noqa: E402

CBR = ["-b:v", "25M", "-minrate", "25M", "-maxrate", "25M", "-bufsize", "25M", "-x264-params", "nal-hrd=cbr"]


def generate_long(path):
    if os.path.exists(path):
        return path
    partial = path + ".part"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=600",
                    "-f", "lavfi", "-i", "sine=f=440:r=48000:d=600", "-f", "lavfi", "-i", "sine=f=660:r=48000:d=600",
                    "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                    "-g", "25", *CBR, "-pix_fmt", "yuv420p", "-c:a", "ac3", "-ac", "2", "-b:a", "256k",
                    "-f", "mpegts", partial], check=True)
    os.replace(partial, path)
    return path


def generate_short(path):
    if os.path.exists(path):
        return path
    partial = path + ".part"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=60",
                    "-f", "lavfi", "-i", "sine=r=48000:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                    "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", partial], check=True)
    os.replace(partial, path)
    return path


def generate_gap(path):
    if os.path.exists(path):
        return path
    partial = path + ".part"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=150",
                    "-f", "lavfi", "-i", "sine=f=440:r=48000:d=150,aselect='lt(t\\,30)+gte(t\\,120)'",
                    "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "25", *CBR, "-pix_fmt", "yuv420p",
                    "-c:a", "ac3", "-f", "mpegts", partial], check=True)
    os.replace(partial, path)
    return path


def run(command):
    """Runs the command once: (wall s, CPU s, MB read). /proc/PID/io is read once the process
    has exited and before it is reaped."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    wall = time.perf_counter() - start
    with open(f"/proc/{process.pid}/io") as io:
        fields = dict(line.split(": ") for line in io.read().splitlines())
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}\n{process.stderr.read().decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, int(fields["rchar"]) / 1e6


def compare(name, sides, pairs, before_each):
    """Runs the named sides alternated, pairs times; prints and returns their medians."""
    results = {label: [] for label, _ in sides}
    loads = []
    for _ in range(pairs):
        loads.append(os.getloadavg()[0])
        for label, command in sides:
            before_each()
            results[label].append(run(command))
    print(f"{name}: {pairs} alternated pairs, load {spread(loads)}")
    medians = {}
    for label, runs in results.items():
        walls, cpus, reads = zip(*runs)
        medians[label] = (statistics.median(walls), statistics.median(cpus), statistics.median(reads))
        print(f"  {label:14} wall {spread(walls)} s, cpu {spread(cpus)} s, read {spread(reads)} MB")
    return medians


def ratios(medians, ours, theirs):
    a, b = medians[ours], medians[theirs]
    print(f"  {ours} / {theirs}: wall {a[0] / b[0]:.2f}, cpu {a[1] / b[1]:.2f}, read {a[2] / b[2]:.2f} (medians)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--before", help="an older build folder to time against")
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-seek"))
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--only", default="trim,frame,rewrap,gap")
    args = parser.parse_args()
    cases = set(args.only.split(","))
    os.makedirs(args.clips, exist_ok=True)

    work = tempfile.mkdtemp(prefix="kvox-bench-seek-")
    try:
        def driver(build, name):
            out = os.path.join(work, name)
            compile_against_build(build, os.path.join(HERE, "seek_clips.cpp"), out,
                                  ["libZado.a", "libplatform.a", "libNerithKit.a"], with_bundle=True)
            return [*TOOL_HEAP, out]

        ours = driver(args.build, "seek_clips")
        before = driver(args.before, "seek_clips_before") if args.before else None
        out = os.path.join(work, "out")

        def empty_output():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        if "trim" in cases or "rewrap" in cases:
            long = generate_long(os.path.join(args.clips, "long.mts"))
        if "trim" in cases:
            sides = [("first 30 s", [*ours, "copy", out, long, "0", "30"]),
                     ("last 30 s", [*ours, "copy", out, long, "570", "600"])]
            if before:
                sides.append(("first, before", [*before, "copy", out, long, "0", "30"]))
                sides.append(("last, before", [*before, "copy", out, long, "570", "600"]))
            medians = compare("trim (30 s of a 10-minute 25 Mb/s stream)", sides, args.pairs, empty_output)
            ratios(medians, "last 30 s", "first 30 s")
            if before:
                ratios(medians, "first 30 s", "first, before")
                ratios(medians, "last 30 s", "last, before")
        if "frame" in cases:
            short = generate_short(os.path.join(args.clips, "frames.ts"))
            sides = [("at 5 s", [*ours, "frame", short, "5"]), ("at 55 s", [*ours, "frame", short, "55"])]
            if before:
                sides.append(("at 55 s, before", [*before, "frame", short, "55"]))
            medians = compare("frame (the module's, 60 s of 720p)", sides, args.pairs, empty_output)
            ratios(medians, "at 55 s", "at 5 s")
            if before:
                ratios(medians, "at 55 s", "at 55 s, before")
        if "rewrap" in cases:
            sides = [("engine", [*ours, "copy", out, long]),
                     ("ffmpeg", ["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", long, "-map", "0", "-c", "copy",
                                 os.path.join(out, "long.mov")])]
            if before:
                sides.append(("engine before", [*before, "copy", out, long]))
            medians = compare("rewrap (10-minute .mts, two AC-3 tracks)", sides, args.pairs, empty_output)
            ratios(medians, "engine", "ffmpeg")
            if before:
                ratios(medians, "engine", "engine before")
        if "gap" in cases:
            gap = generate_gap(os.path.join(args.clips, "gap.mts"))
            print(f"gap: the stream holds {os.path.getsize(gap) / 1e6:.0f} MB")
            sides = [("engine", [*ours, "copy", out, gap]),
                     ("ffmpeg", ["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", gap, "-map", "0", "-c", "copy",
                                 os.path.join(out, "gap.mov")])]
            if before:
                sides.append(("engine before", [*before, "copy", out, gap]))
            medians = compare("gap (rewrap, 90 s without sound)", sides, args.pairs, empty_output)
            ratios(medians, "engine", "ffmpeg")
            if before:
                ratios(medians, "engine", "engine before")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
