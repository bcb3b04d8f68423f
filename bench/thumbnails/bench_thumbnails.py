#!/usr/bin/env python3
"""Thumbnails of 1080p H.264 clips: CPU per thumbnail, and the tool against ffmpegthumbnailer.

Generates (once) a folder of 1920x1080 25 fps H.264 clips (6 s, B-frames, a key frame every
second, AAC sound, in .mov), compiles bench/thumbnails/thumbnail_clips.cpp against the static
libraries of the build folder (and of --before, an older build folder, if given) and runs,
in alternated pairs (A B A B, --pairs pairs):
  - thumbnail_clips -c N for N = 0, 1 and 8: the clips' thumbnails as the thumbnail run makes
    them, one clip after the other; -c 0 opens each clip's files but makes no image. Against
    the --before build's driver, else against ffmpegthumbnailer making the same images.
    CPU per thumbnail = (CPU at -c N - CPU at -c 0) / (clips x N), from the medians; targets:
    at most 8 ms at -c 1, and -c 8 at most 8 times -c 1 per clip (ratio of per-clip CPU).
  - the tool, `kvox -s FOLDER -t -d OUT -c N -x 320` for N = 1 and 8, against ffmpegthumbnailer
    making the same images (at (i + 0.5) / N of each clip, 320 pixels), one process per image,
    `xargs -P $(nproc)`. Peak memory target: at most 300 MB.

Usage: bench/thumbnails/bench_thumbnails.py [--build build] [--before BUILD] [--clips DIR]
       [--count N] [--pairs N] [--plain-heap]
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
# Without the tool's heap settings every decode faults in fresh pages for FFmpeg's
# per-picture tables, a cost the tool does not have.
from benchlib import ROOT, TOOL_HEAP, alternate, compile_against_build, report  # noqa: E402

SECONDS = 6


def generate(folder, count):
    """count copies of one clip, so that every clip costs the same."""
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "clip_00.mov")
    if not os.path.exists(first):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=s=1920x1080:r=25:d={SECONDS}", "-f", "lavfi", "-i",
                        f"sine=d={SECONDS}:sample_rate=48000", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-g", "25", "-bf", "3", "-c:a", "aac", first], check=True)
    for i in range(1, count):
        path = os.path.join(folder, f"clip_{i:02d}.mov")
        if not os.path.exists(path):
            shutil.copyfile(first, path)
    return sorted(os.path.join(folder, f"clip_{i:02d}.mov") for i in range(count))


def compile_driver(build, out):
    compile_against_build(build, os.path.join(HERE, "thumbnail_clips.cpp"), out, ["libplatform.a", "libNerithKit.a"],
                          with_bundle=True)


def reference_command(clips, count, folder, jobs):
    """ffmpegthumbnailer making count images per clip at the generator's times."""
    with open(jobs, "w") as listing:
        for clip in clips:
            name = os.path.splitext(os.path.basename(clip))[0]
            for i in range(count):
                percent = (i + 0.5) * 100 / count
                listing.write(f"{clip}\t{percent}\t{os.path.join(folder, f'{name}_{i}.jpg')}\n")
    return ["sh", "-c",
            f"tr '\\t' '\\n' < '{jobs}' | xargs -d '\\n' -n 3 -P {os.cpu_count()} "
            "sh -c 'ffmpegthumbnailer -i \"$0\" -t \"$1%\" -s 320 -q 6 -o \"$2\"'"]


def median_cpu(runs):
    return statistics.median(r.cpu for r in runs)


def per_thumbnail(label, cpu, clips):
    """Prints CPU per thumbnail at -c 1 and -c 8 from the median CPU of each count."""
    one = (cpu[1] - cpu[0]) / clips
    eight = (cpu[8] - cpu[0]) / clips
    print(f"  {label:7} per thumbnail: -c 1 {one * 1000:.1f} ms, -c 8 {eight / 8 * 1000:.1f} ms; "
          f"-c 8 / -c 1 per clip {eight / one:.2f} (fixed part per clip {cpu[0] / clips * 1000:.1f} ms)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--before", help="an older build folder to compare the driver with")
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-thumbnails"))
    parser.add_argument("--count", type=int, default=10, help="number of clips")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--plain-heap", action="store_true", help="run the driver with glibc's default heap")
    args = parser.parse_args()
    for tool in ("ffmpeg", "ffmpegthumbnailer"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (apt-get install {tool})")

    clips = generate(args.clips, args.count)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out")

        def fresh():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        drivers = {"after": os.path.join(work, "after", "thumbnail_clips")}
        if args.before:
            drivers["before"] = os.path.join(work, "before", "thumbnail_clips")
        for side, driver in drivers.items():
            os.makedirs(os.path.dirname(driver))
            compile_driver(os.path.abspath(args.build if side == "after" else args.before), driver)

        heap = [] if args.plain_heap else TOOL_HEAP

        def driver_run(side, count):
            return lambda: [[*heap, drivers[side], "-c", str(count), "-x", "320", out, *clips]]

        def reference_run(count):
            jobs = os.path.join(work, f"jobs_{count}.txt")
            return lambda: [reference_command(clips, count, out, jobs)] if count else [["true"]]

        print(f"{len(clips)} clips of {SECONDS} s, 1920x1080 H.264")
        cpu = {side: {} for side in drivers}
        for count in (0, 1, 8):
            other, name = ((driver_run("before", count), "before") if args.before
                           else (reference_run(count), "reference"))
            comparison = alternate(driver_run("after", count), other, args.pairs, fresh)
            report(f"thumbnail_clips -c {count}", comparison, "after", name)
            cpu["after"][count] = median_cpu(comparison.ours)
            if args.before:
                cpu["before"][count] = median_cpu(comparison.theirs)
        for side in drivers:
            per_thumbnail(side, cpu[side], len(clips))

        kvox = os.path.join(args.build, "kvox")
        for count in (1, 8):
            comparison = alternate(lambda: [[kvox, "-s", args.clips, "-t", "-d", out, "-c", str(count), "-x", "320"]],
                                   reference_run(count), args.pairs, fresh)
            report(f"kvox -t -c {count} -x 320", comparison, "kvox", "ffmpegthumbnailer")


if __name__ == "__main__":
    main()
