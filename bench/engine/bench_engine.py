#!/usr/bin/env python3
"""Rewrapping and audio conversion through the transcoding engine against ffmpeg.

Generates (once) 10 clips of 30 seconds, 1920x1080 H.264 at 25 fps with 48 kHz stereo AAC,
compiles bench/engine/convert_clips.cpp against the static libraries of a build folder,
and times on the same warm clips, one clip after the other:
  - rewrap: convert_clips copy (video passthrough, audio copied) against `ffmpeg -c copy`;
  - pcm24:  convert_clips pcm24 (video passthrough, audio to 48 kHz 24-bit PCM) against
            `ffmpeg -c:v copy -c:a pcm_s24le`.
Prints each time, the ratios (target: at most 1.2) and the peak memory of each run (target:
under 200 MB).

Usage: bench/engine/bench_engine.py [--build build] [--clips DIR] [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import ROOT, compile_against_build, timed  # noqa: E402


def generate(folder, count=10, seconds=30):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        path = os.path.join(folder, f"clip_{i:02d}.mov")
        if os.path.exists(path):
            continue
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=s=1920x1080:r=25:d={seconds}", "-f", "lavfi", "-i",
                        f"sine=f={440 + 10 * i}:d={seconds}:sample_rate=48000,aformat=channel_layouts=stereo",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-timecode", "01:00:00:00", path], check=True)


def compile_converter(build, out):
    compile_against_build(build, os.path.join(HERE, "convert_clips.cpp"),
                          out, ["libZado.a", "libplatform.a", "libNerithKit.a"], with_bundle=True)


def best(runs, make_commands, out):
    """The best total time over runs (each run converts every clip) and the peak memory."""
    times, peak = [], 0.0
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        total = 0.0
        for command in make_commands(out):
            seconds, memory = timed(command)
            total += seconds
            peak = max(peak, memory)
        times.append(total)
    return min(times), statistics.median(times), peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-engine-10x30s"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    generate(args.clips)
    clips = sorted(os.path.join(args.clips, name) for name in os.listdir(args.clips) if name.endswith(".mov"))
    work = tempfile.mkdtemp(prefix="kvox-bench-engine-")
    converter = os.path.join(work, "convert_clips")
    compile_converter(args.build, converter)
    out = os.path.join(work, "out")

    def ffmpeg(codec):
        return lambda folder: [["ffmpeg", "-v", "error", "-y", "-i", clip, "-map", "0", *codec,
                                os.path.join(folder, os.path.basename(clip))] for clip in clips]

    def engine(mode):
        # One process per clip, as for ffmpeg.
        return lambda folder: [[converter, mode, folder, clip] for clip in clips]

    print(f"{len(clips)} clips in {args.clips}, best of {args.runs} runs")
    for name, mode, codec in (("rewrap", "copy", ["-c", "copy"]),
                              ("pcm24", "pcm24", ["-c:v", "copy", "-c:a", "pcm_s24le"])):
        ours, ours_median, ours_peak = best(args.runs, engine(mode), out)
        theirs, theirs_median, theirs_peak = best(args.runs, ffmpeg(codec), out)
        print(f"{name}: engine {ours:.2f} s (median {ours_median:.2f}, peak {ours_peak:.0f} MB), "
              f"ffmpeg {theirs:.2f} s (median {theirs_median:.2f}, peak {theirs_peak:.0f} MB), "
              f"ratio {ours / theirs:.2f} (target <= 1.2)")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
