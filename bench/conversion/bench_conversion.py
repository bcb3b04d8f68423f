#!/usr/bin/env python3
"""The media module's file converter against the ffmpeg command line.

Generates (once) 10 clips of 20 seconds, 1920x1080 at 25 fps (H.264 with AAC in .mov),
compiles bench/conversion/convert_clips.cpp against the static libraries of a build folder
and times, on the warm folder, in alternated pairs (ours, ffmpeg, ours, ffmpeg, ...), each run
one clip after the other:
  - convert_clips under a preset: H.264 in MP4 at 1280x720, 4 Mbit/s, fast start;
  - ffmpeg doing the same scale and encode (libx264 at its default preset, -b:v 4M,
    AAC audio, +faststart);
  - convert_clips --decode-only: reading and scaling alone, to show where the time goes.
Prints the median and range of wall and CPU time of each side, the ratio of the medians
(target: at most 1.5), the peak memory and the machine's load; the decode-only runs are
paired with ffmpeg as well, to show the share of reading.

Usage: bench/conversion/bench_conversion.py [--build build] [--clips DIR] [--count N] [--pairs N]
       [--no-reading]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import ROOT, alternate, compile_against_build, report  # noqa: E402

PRESET = """name: 720p H.264
codec: h264
format: mp4
scaledSize:
  width: 1280
  height: 720
targetBitrate: 4000000
fastStart: true
"""


def generate(folder, count=10):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        path = os.path.join(folder, f"clip_{i:02d}.mov")
        if os.path.exists(path):
            continue
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=20",
                        "-f", "lavfi", "-i", "sine=d=20:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", path], check=True)


def compile_converter(build, out):
    compile_against_build(build, os.path.join(HERE, "convert_clips.cpp"), out, ["libplatform.a", "libNerithKit.a"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-conversion"))
    parser.add_argument("--count", type=int, default=10, help="clips converted per run (of the 10 generated)")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--no-reading", action="store_true", help="leave out the decode-only comparison")
    args = parser.parse_args()

    generate(args.clips)
    clips = sorted(os.path.join(args.clips, name) for name in os.listdir(args.clips))[:args.count]
    with tempfile.TemporaryDirectory() as work:
        converter = os.path.join(work, "convert_clips")
        compile_converter(args.build, converter)
        preset = os.path.join(work, "preset.yaml")
        with open(preset, "w") as f:
            f.write(PRESET)
        out = os.path.join(work, "out")

        def fresh():
            subprocess.run(["rm", "-rf", out], check=True)
            os.makedirs(out)

        script = " && ".join(
            f"ffmpeg -v error -nostdin -y -i {c} -vf scale=1280:720 -c:v libx264 -b:v 4M -c:a aac "
            f"-movflags +faststart {os.path.join(out, os.path.basename(c) + '.mp4')}" for c in clips)
        theirs = lambda: [["sh", "-c", script]]  # noqa: E731
        print(f"{len(clips)} clips, {args.pairs} alternated pairs (target: ratio at most 1.5)")
        report("conversion", alternate(lambda: [[converter, preset, out, *clips]], theirs, args.pairs, fresh),
               "converter", "ffmpeg")
        if not args.no_reading:
            report("reading alone (decode and scale, no encode)",
                   alternate(lambda: [[converter, "--decode-only", preset, out, *clips]], theirs, args.pairs, fresh),
                   "converter", "ffmpeg")


if __name__ == "__main__":
    main()
