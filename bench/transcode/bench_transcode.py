#!/usr/bin/env python3
"""Video re-encoding through the transcode service against the ffmpeg command line.

Generates (once) 10 clips of 20 seconds, 1920x1080 ProRes 422 at 25 fps, compiles
bench/transcode/transcode_clips.cpp against the static libraries of a build folder, and times
on the same warm clips, one clip after the other:
  - h264:   transcode_clips avc1 (libx264, its default preset, 20 Mb/s) against
            `ffmpeg -c:v libx264 -preset medium -b:v 20M -pix_fmt yuv420p`;
  - prores: transcode_clips apcn (ProRes 422) against
            `ffmpeg -c:v prores_ks -profile:v standard -pix_fmt yuv422p10le`.
Prints each time, the ratios (target: at most 1.1) and the peak memory of each run.
Pass --size 3840x2160 for the memory figure of 4K sources (target: under 500 MB).

Usage: bench/transcode/bench_transcode.py [--build build] [--clips DIR] [--count N]
       [--seconds S] [--size WxH] [--runs N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import ROOT, compile_against_build, timed  # noqa: E402


def generate(folder, count, seconds, size):
    os.makedirs(folder, exist_ok=True)
    clips = []
    for i in range(count):
        path = os.path.join(folder, f"clip_{size}_{seconds}s_{i:02d}.mov")
        clips.append(path)
        if os.path.exists(path):
            continue
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=s={size}:r=25:d={seconds}", "-c:v", "prores_ks", "-profile:v", "standard",
                        "-pix_fmt", "yuv422p10le", path], check=True)
    return clips


def compile_transcoder(build, out):
    compile_against_build(build, os.path.join(HERE, "transcode_clips.cpp"), out, ["libplatform.a", "libNerithKit.a"])


def best(command, runs, before):
    results = []
    for _ in range(runs):
        before()
        results.append(timed(command))
    return min(r[0] for r in results), max(r[1] for r in results)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-transcode"))
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    clips = generate(args.clips, args.count, args.seconds, args.size)
    work = tempfile.mkdtemp(prefix="kvox-bench-transcode-")
    try:
        transcoder = os.path.join(work, "transcode_clips")
        compile_transcoder(os.path.abspath(args.build), transcoder)
        ours_out = os.path.join(work, "ours")
        theirs_out = os.path.join(work, "ffmpeg")

        def clear():
            for folder in (ours_out, theirs_out):
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)

        def ffmpeg_all(codec):
            # One ffmpeg per clip, one after the other, as a shell loop would.
            script = "".join(
                f"ffmpeg -v error -y -i '{clip}' -an {codec} '{theirs_out}/{os.path.basename(clip)}' && "
                for clip in clips) + "true"
            return ["sh", "-c", script]

        cases = [
            ("h264", ["avc1", "20000000"], "-c:v libx264 -preset medium -b:v 20M -pix_fmt yuv420p"),
            ("prores", ["apcn", "0"], "-c:v prores_ks -profile:v standard -pix_fmt yuv422p10le"),
        ]
        print(f"{len(clips)} clips, {args.seconds} s of {args.size} ProRes 422 each")
        for name, ours_args, ffmpeg_codec in cases:
            ours, ours_mb = best([transcoder, *ours_args, ours_out, *clips], args.runs, clear)
            theirs, theirs_mb = best(ffmpeg_all(ffmpeg_codec), args.runs, clear)
            print(f"{name:7s} ours {ours:7.2f} s ({ours_mb:6.0f} MB peak)   ffmpeg {theirs:7.2f} s "
                  f"({theirs_mb:6.0f} MB peak)   ratio {ours / theirs:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
