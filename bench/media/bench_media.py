#!/usr/bin/env python3
"""Opening and describing media files against mediainfo and a loop of ffprobe.

Generates (once) a folder of 100 short HD clips (1920x1080 H.264 with AAC in .mov and .mp4,
ProRes with PCM in .mov, MPEG-2 in MXF, with timecodes), compiles bench/media/describe_clips.cpp
against the static libraries of a build folder, and times on the same warm folder:
  - describe_clips over every clip, one at a time and with one reader per core;
  - the tool's whole metadata run, `kvox -s FOLDER -m FILE`;
  - `mediainfo --Output=JSON FOLDER`;
  - a loop of `ffprobe -show_format -show_streams FILE` over every clip.
Prints each time and the ratios. Target: at most half of mediainfo's time. A fixed part of
each run is the start of a process that links Debian's shared FFmpeg (about 130 libraries);
the script prints it separately, with the time per clip after it.

Usage: bench/media/bench_media.py [--build build] [--clips DIR] [--runs N]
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
from benchlib import ROOT, compile_against_build  # noqa: E402

KINDS = [
    ("mov", ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
             "-timecode", "01:00:00:00"]),
    ("mp4", ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"]),
    ("mov", ["-c:v", "prores_ks", "-profile:v", "0", "-c:a", "pcm_s24le", "-timecode", "02:00:00:00"]),
    ("mxf", ["-c:v", "mpeg2video", "-b:v", "20M", "-c:a", "pcm_s16le", "-timecode", "03:00:00:00"]),
]


def generate(folder, count=100):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        ext, codec = KINDS[i % len(KINDS)]
        path = os.path.join(folder, f"clip_{i:03d}.{ext}")
        if os.path.exists(path):
            continue
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=s=1920x1080:r=25:d=1", "-f", "lavfi", "-i",
                        "sine=d=1:sample_rate=48000", *codec, path], check=True)


def compile_describer(build, out):
    compile_against_build(build, os.path.join(HERE, "describe_clips.cpp"), out,
                          ["libplatform.a", "libNerithKit.a"], with_bundle=True)


def best_time(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-media"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    for tool in ("ffmpeg", "ffprobe", "mediainfo"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (apt-get install {'ffmpeg' if tool != 'mediainfo' else 'mediainfo'})")

    generate(args.clips)
    clips = sorted(os.path.join(args.clips, name) for name in os.listdir(args.clips))
    with tempfile.TemporaryDirectory() as work:
        describer = os.path.join(work, "describe_clips")
        compile_describer(os.path.abspath(args.build), describer)
        probe_loop = os.path.join(work, "probe_loop.sh")
        with open(probe_loop, "w") as script:
            script.write("for f in \"$@\"; do ffprobe -v error -show_format -show_streams \"$f\"; done\n")
        # Warm the page cache once.
        subprocess.run([describer, *clips], check=True, stdout=subprocess.DEVNULL)

        results = {
            # The start of a process that links FFmpeg (loading its libraries), no clip read.
            "media layer, no clips": best_time([describer], args.runs),
            "media layer, 1 reader": best_time([describer, *clips], args.runs),
            f"media layer, {os.cpu_count()} readers": best_time(
                [describer, "-j", str(os.cpu_count()), *clips], args.runs),
            "kvox -m (the whole metadata run)": best_time(
                [os.path.join(args.build, "kvox"), "-s", args.clips, "-m", os.path.join(work, "metadata.json")],
                args.runs),
            "mediainfo --Output=JSON": best_time(["mediainfo", "--Output=JSON", args.clips], args.runs),
            # Far behind the others: one run is enough.
            "ffprobe loop": best_time(["sh", probe_loop, *clips], 1),
        }
    print(f"{len(clips)} clips in {args.clips}, best and median of {args.runs} runs")
    for name, (best, median) in results.items():
        print(f"  {name:32s} {best:8.3f} s  (median {median:.3f} s)")
    mediainfo = results["mediainfo --Output=JSON"][0]
    ffprobe = results["ffprobe loop"][0]
    start = results["media layer, no clips"][0]
    for name, (best, _) in results.items():
        if (name.startswith("media layer") and name != "media layer, no clips") or name.startswith("kvox"):
            print(f"  {name}: {best / mediainfo:.3f} x mediainfo, {best / ffprobe:.3f} x ffprobe loop; "
                  f"{(best - start) / len(clips) * 1000:.2f} ms a clip after {start * 1000:.0f} ms of process start")


if __name__ == "__main__":
    main()
