#!/usr/bin/env python3
"""Rewrapping and audio conversion through the transcoding engine against ffmpeg.

Generates (once) 10 clips of 30 seconds and one clip of 2 minutes (with --long also one of
10 minutes), 1920x1080 H.264 at 25 fps with 48 kHz stereo AAC, compiles
bench/engine/convert_clips.cpp against the static libraries of a build folder, and times on
the same warm clips, in alternated pairs (engine, ffmpeg, engine, ffmpeg, ...):
  - rewrap:     convert_clips copy (video passthrough, audio copied) against `ffmpeg -c copy`,
                the 10 short clips one after the other;
  - pcm24:      convert_clips pcm24 (video passthrough, audio to 48 kHz 24-bit PCM) against
                `ffmpeg -c:v copy -c:a pcm_s24le`, the same clips;
  - rewrap-2m:  the rewrap of the 2-minute clip (and rewrap-10m of the 10-minute one).
Prints for each the median and range of wall and CPU time, the ratios of the medians (target:
CPU at most 1.2, wall at most 1.0 for the long rewraps), the peak memory (target: under
200 MB) and the machine's load.

The engine runs with the glibc heap settings the kvox executable gives itself
(OrbiskMediaEngine/main.cpp); --plain-heap runs it with glibc's defaults.

With --before BUILD (an older build folder), each case is also timed against that build's engine
in alternated pairs.

Usage: bench/engine/bench_engine.py [--build build] [--before BUILD] [--clips DIR] [--pairs N] [--long]
                                    [--only NAME[,NAME...]] [--plain-heap]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
# Without the tool's heap settings the engine's threads trim and fault their heaps in again
# for every few packets, a cost the tool does not have.
from benchlib import ROOT, TOOL_HEAP, alternate, compile_against_build, report  # noqa: E402


def generate(path, seconds, tone=440):
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".part.mov"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=s=1920x1080:r=25:d={seconds}", "-f", "lavfi", "-i",
                    f"sine=f={tone}:d={seconds}:sample_rate=48000,aformat=channel_layouts=stereo",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-timecode", "01:00:00:00", partial], check=True)
    os.rename(partial, path)
    return path


def compile_converter(build, out):
    compile_against_build(build, os.path.join(HERE, "convert_clips.cpp"),
                          out, ["libZado.a", "libplatform.a", "libNerithKit.a"], with_bundle=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-engine"))
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--long", action="store_true", help="also rewrap a 10-minute clip (about 1 GB)")
    parser.add_argument("--only", default="", help="comma-separated cases to run (rewrap, pcm24, rewrap-2m, rewrap-10m)")
    parser.add_argument("--plain-heap", action="store_true", help="run the engine with glibc's default heap")
    parser.add_argument("--before", help="an older build folder whose engine each case is also timed against")
    args = parser.parse_args()

    # Clips are made when a chosen case first needs them.
    def short():
        return [generate(os.path.join(args.clips, f"clip_{i:02d}.mov"), 30, 440 + 10 * i) for i in range(10)]

    def long(name, seconds):
        return lambda: [generate(os.path.join(args.clips, name), seconds)]

    cases = [("rewrap", "copy", ["-c", "copy"], short),
             ("pcm24", "pcm24", ["-c:v", "copy", "-c:a", "pcm_s24le"], short),
             ("rewrap-2m", "copy", ["-c", "copy"], long("clip_2m.mov", 120))]
    if args.long:
        cases.append(("rewrap-10m", "copy", ["-c", "copy"], long("clip_10m.mov", 600)))
    if args.only:
        wanted = set(args.only.split(","))
        cases = [case for case in cases if case[0] in wanted]

    work = tempfile.mkdtemp(prefix="kvox-bench-engine-")
    try:
        converter = os.path.join(work, "convert_clips")
        compile_converter(args.build, converter)
        before = None
        if args.before:
            before = os.path.join(work, "convert_clips_before")
            compile_converter(args.before, before)
        out = os.path.join(work, "out")

        def empty_output():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        print(f"clips in {args.clips}, {args.pairs} alternated pairs per case"
              f"{', engine on the default heap' if args.plain_heap else ''}")
        heap = [] if args.plain_heap else TOOL_HEAP
        for name, mode, codec, make_clips in cases:
            clips = make_clips()
            # One process per clip on both sides.
            ours = lambda: [[*heap, converter, mode, out, clip] for clip in clips]  # noqa: E731
            theirs = lambda: [["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", clip, "-map", "0", *codec,  # noqa: E731
                               os.path.join(out, os.path.basename(clip))] for clip in clips]
            report(f"{name} ({len(clips)} clip{'s' if len(clips) > 1 else ''})",
                   alternate(ours, theirs, args.pairs, empty_output), "engine", "ffmpeg")
            if before:
                previous = lambda: [[*heap, before, mode, out, clip] for clip in clips]  # noqa: E731
                report(f"{name}, against the older build", alternate(ours, previous, args.pairs, empty_output),
                       "engine", "before")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
