#!/usr/bin/env python3
"""The thumbnail run against ffmpegthumbnailer run over the clips in parallel.

Uses the folder of 100 HD clips of bench/media (made once), and times on the warm folder:
  - `kvox -s FOLDER -t -d OUT -c 4 -x 320`: four 320-pixel thumbnails of every clip;
  - ffmpegthumbnailer making the same four thumbnails of every clip (at 12.5, 37.5, 62.5
    and 87.5 percent, 320 pixels), one process per thumbnail, `xargs -P $(nproc)`.
Prints both times, their ratio (target: at most 0.5) and kvox's peak memory (target: at
most 300 MB).

Usage: bench/thumbnails/bench_thumbnails.py [--build build] [--clips DIR] [--runs N]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "media"))
import bench_media  # noqa: E402  (the shared clip generator)


def timed(command, runs, before=None):
    best = None
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-media"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not shutil.which("ffmpegthumbnailer"):
        sys.exit("ffmpegthumbnailer is needed (apt-get install ffmpegthumbnailer)")

    bench_media.generate(args.clips)
    clips = sorted(os.path.join(args.clips, name) for name in os.listdir(args.clips))
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "kvox")
        reference = os.path.join(work, "reference")

        def fresh(folder):
            return lambda: (shutil.rmtree(folder, ignore_errors=True), os.makedirs(folder))

        jobs = os.path.join(work, "jobs.txt")
        with open(jobs, "w") as listing:
            for clip in clips:
                name = os.path.splitext(os.path.basename(clip))[0]
                for i, percent in enumerate((12.5, 37.5, 62.5, 87.5)):
                    listing.write(f"{clip}\t{percent}\t{os.path.join(reference, f'{name}_{i}.jpg')}\n")
        reference_cmd = ["sh", "-c",
                         f"cut -f1-3 '{jobs}' | tr '\\t' '\\n' | xargs -d '\\n' -n 3 -P {os.cpu_count()} "
                         "sh -c 'ffmpegthumbnailer -i \"$0\" -t \"$1%\" -s 320 -q 6 -o \"$2\"'"]
        kvox_cmd = [os.path.join(args.build, "kvox"), "-s", args.clips, "-t", "-d", out, "-c", "4", "-x", "320"]

        timed(kvox_cmd, 1, fresh(out))  # warm the page cache
        kvox_s = timed(kvox_cmd, args.runs, fresh(out))
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        made = len(os.listdir(out))
        reference_s = timed(reference_cmd, args.runs, fresh(reference))
        reference_made = len(os.listdir(reference))
    print(f"{len(clips)} clips, best of {args.runs} runs")
    print(f"  kvox -t -c 4 -x 320:           {kvox_s:7.3f} s, {made} images, peak {peak_mb:.0f} MB")
    print(f"  ffmpegthumbnailer, {os.cpu_count()} at once: {reference_s:7.3f} s, {reference_made} images")
    print(f"  ratio: {kvox_s / reference_s:.2f} (target <= 0.5)")


if __name__ == "__main__":
    main()
