#!/usr/bin/env python3
"""The cost per frame of a burned-in overlay in the transcode service's picture processing.

Compiles bench/overlay/overlay_frames.cpp against the static libraries of a build folder and
times, in alternated pairs, FRAMES 1080p frames through the picture processor (scaled to RGB,
overlay drawn, converted to ProRes's 10-bit 4:2:2) with:
  - ours:      a 64 KB overlay text holding a running timecode, most of it outside the picture;
  - reference: a plain running-timecode overlay.
Target: the long text at most 2x the plain timecode's time per frame.

Usage: bench/overlay/bench_overlay.py [--build build] [--frames N] [--pairs N]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from benchlib import ROOT, alternate, compile_against_build, report  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kvox-bench-overlay-")
    try:
        driver = os.path.join(work, "overlay_frames")
        compile_against_build(os.path.abspath(args.build), os.path.join(HERE, "overlay_frames.cpp"), driver,
                              ["libplatform.a", "libNerithKit.a"])
        frames = str(args.frames)
        comparison = alternate(lambda: [[driver, "long", frames]], lambda: [[driver, "timecode", frames]],
                               pairs=args.pairs)
        report(f"overlay, {args.frames} 1080p frames", comparison, "64 KB text", "timecode")
        per_frame = {name: statistics.median(r.wall for r in runs) / args.frames * 1000
                     for name, runs in (("64 KB text", comparison.ours), ("timecode", comparison.theirs))}
        for name, ms in per_frame.items():
            print(f"  {name:10} {ms:.2f} ms per frame (median run, start-up included)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
