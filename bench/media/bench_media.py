#!/usr/bin/env python3
"""Opening and describing media files against mediainfo and a loop of ffprobe.

Generates (once) a folder of 100 short HD clips (1920x1080 H.264 with AAC in .mov and .mp4,
ProRes with PCM in .mov, MPEG-2 in MXF, with timecodes), compiles bench/media/describe_clips.cpp
against the static libraries of a build folder, and times on the same warm folder, in
alternated pairs (ours, reference, ours, reference, ...):
  - describe_clips over every clip, one at a time, against `mediainfo --Output=JSON FOLDER`;
  - describe_clips with one reader per core, against mediainfo;
  - the tool's whole metadata run, `kvox -s FOLDER -m FILE`, against mediainfo;
  - the same run against `ffprobe -show_format -show_streams FILE`, one process per clip.
Prints for each the median and range of wall and CPU time, the ratios of the medians, the peak
memory and the machine's load. Target: at most half of mediainfo's time. A fixed part of each
run is the start of a process that links Debian's shared FFmpeg (about 130 libraries): the
script first alternates describe_clips over every clip with describe_clips over none and
prints the time per clip after the start.

describe_clips runs with the glibc heap settings the kvox executable gives itself
(OrbiskMediaEngine/main.cpp); --plain-heap runs it with glibc's defaults.

Usage: bench/media/bench_media.py [--build build] [--clips DIR] [--pairs N] [--plain-heap]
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
from benchlib import ROOT, TOOL_HEAP, alternate, compile_against_build, measured, report  # noqa: E402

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-media"))
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--plain-heap", action="store_true", help="run describe_clips with glibc's default heap")
    args = parser.parse_args()
    for tool in ("ffmpeg", "ffprobe", "mediainfo"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (apt-get install {'ffmpeg' if tool != 'mediainfo' else 'mediainfo'})")

    generate(args.clips)
    clips = sorted(os.path.join(args.clips, name) for name in os.listdir(args.clips))
    with tempfile.TemporaryDirectory() as work:
        describer = os.path.join(work, "describe_clips")
        compile_describer(os.path.abspath(args.build), describer)
        heap = [] if args.plain_heap else TOOL_HEAP
        readers = os.cpu_count()
        kvox = [os.path.join(args.build, "kvox"), "-s", args.clips, "-m", os.path.join(work, "metadata.json")]
        mediainfo = lambda: [["mediainfo", "--Output=JSON", args.clips]]  # noqa: E731
        ffprobe = lambda: [["ffprobe", "-v", "error", "-show_format", "-show_streams", clip]  # noqa: E731
                           for clip in clips]
        # Warm the page cache once.
        measured([*heap, describer, *clips])

        print(f"{len(clips)} clips in {args.clips}, {args.pairs} alternated pairs per case"
              f"{', describe_clips on the default heap' if args.plain_heap else ''}")
        # The start of a process that links FFmpeg (loading its libraries) against the same
        # process describing every clip: what is left is the cost of the clips.
        every_clip = lambda: [[*heap, describer, *clips]]  # noqa: E731
        start = alternate(every_clip, lambda: [[*heap, describer]], args.pairs)
        report("describe_clips, every clip against none", start, "clips", "no clip")
        for field in ("wall", "cpu"):
            per_clip = (statistics.median(getattr(r, field) for r in start.ours) -
                        statistics.median(getattr(r, field) for r in start.theirs)) / len(clips)
            print(f"  per clip   {field} {per_clip * 1000:.2f} ms after the process start")
        cases = [
            ("media layer, 1 reader", every_clip, "mediainfo", mediainfo),
            (f"media layer, {readers} readers", lambda: [[*heap, describer, "-j", str(readers), *clips]],
             "mediainfo", mediainfo),
            ("kvox -m (the whole metadata run)", lambda: [kvox], "mediainfo", mediainfo),
            ("kvox -m (the whole metadata run)", lambda: [kvox], "ffprobe", ffprobe),
        ]
        for name, ours, reference, theirs in cases:
            report(f"{name} against {reference}", alternate(ours, theirs, args.pairs), "ours", reference)


if __name__ == "__main__":
    main()
