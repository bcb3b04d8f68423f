#!/usr/bin/env python3
"""Video re-encoding through the transcode service against the ffmpeg command line.

Generates (once) 10 clips of 20 seconds, 1920x1080 ProRes 422 at 25 fps, compiles
bench/transcode/transcode_clips.cpp against the static libraries of a build folder, and times
on the same warm clips, in alternated pairs (ours, ffmpeg, ours, ffmpeg, ...), each run one
clip after the other:
  - h264:   transcode_clips avc1 (libx264, its default preset, 20 Mb/s) against
            `ffmpeg -c:v libx264 -preset medium -b:v 20M -pix_fmt yuv420p`;
  - prores: transcode_clips apcn (ProRes 422) against
            `ffmpeg -c:v prores_ks -profile:v standard -pix_fmt yuv422p10le`.
Prints the median and range of wall and CPU time of each side, the ratios of the medians
(target: at most 1.1), the peak memory and the machine's load.
Pass --size 3840x2160 for the memory figure of 4K sources (target: under 500 MB).

Usage: bench/transcode/bench_transcode.py [--build build] [--clips DIR] [--count N]
       [--seconds S] [--size WxH] [--pairs N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import ROOT, alternate, compile_against_build, report  # noqa: E402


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-transcode"))
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--pairs", type=int, default=5)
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
            report(name, alternate(lambda: [[transcoder, *ours_args, ours_out, *clips]],
                                   lambda: [ffmpeg_all(ffmpeg_codec)], args.pairs, clear), "ours", "ffmpeg")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
