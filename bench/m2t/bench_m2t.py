#!/usr/bin/env python3
"""Cards of HDV-like transport-stream clips whose sound the bounded stream analysis misses.

Generates (once) three clips, MPEG-2 video at 1440x1080, 25 fps, 25 Mb/s (constant rate) with
MPEG-1 layer II sound, 75 s each, in .m2t:
  - normal: sound from the start;
  - mute: a declared sound stream (PID) that carries no packet;
  - late: sound from 30 s on, to the end.
and a card folder of --count hard links to each (so that a card costs little disk). Then times
the tool on each odd card against the normal card, in alternated pairs (odd, normal, odd,
normal, ...): `kvox -s CARD -m FILE` (metadata run) and `kvox -s CARD -t -d OUT` (thumbnail
run). For each it prints the median and range of the wall time and of the bytes the process
read (rchar of /proc/PID/io, read before the process is reaped), the ratios of the medians and
the machine's load. Targets: the thumbnail run reads about what it reads on the normal card
(it never looks for sound parameters); the metadata run stays within a small multiple of the
normal card. With --before BUILD (an older build folder) it also times each odd card with this
build's kvox against that build's, alternated the same way.

Usage: bench/m2t/bench_m2t.py [--build build] [--before BUILD] [--clips DIR] [--count N] [--pairs N]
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
from benchlib import ROOT, spread  # noqa: E402

SECONDS = 75
LATE = 30
VIDEO = ["-c:v", "mpeg2video", "-b:v", "25M", "-minrate", "25M", "-maxrate", "25M", "-bufsize", "9781248",
         "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p"]
SOUND = ["-c:a", "mp2", "-b:a", "384k"]


def generate_clip(path, kind):
    if os.path.exists(path):
        return
    picture = ["-f", "lavfi", "-i", f"testsrc2=s=1440x1080:r=25:d={SECONDS}"]
    if kind == "late":
        sound = ["-itsoffset", str(LATE), "-f", "lavfi", "-i", f"sine=r=48000:d={SECONDS - LATE}"]
    else:
        sound = ["-f", "lavfi", "-i", f"sine=r=48000:d={SECONDS}"]
    muted = ["-frames:a", "0"] if kind == "mute" else []
    partial = path + ".part"
    subprocess.run(["ffmpeg", "-v", "error", "-y", *picture, *sound, "-map", "0:v", "-map", "1:a", *VIDEO, *SOUND,
                    "-ac", "2", *muted, "-f", "mpegts", partial], check=True)
    os.replace(partial, path)


def card(root, kind, count):
    """A card folder of count hard links to the kind's clip."""
    os.makedirs(root, exist_ok=True)
    clip = os.path.join(root, f"{kind}.m2t")
    generate_clip(clip, kind)
    folder = os.path.join(root, f"card-{kind}-{count}")
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        link = os.path.join(folder, f"clip_{i:02d}.m2t")
        if not os.path.exists(link):
            os.link(clip, link)
    return folder


def run(command):
    """Runs the command once; (wall seconds, MB read). The process's /proc/PID/io is read once it
    has exited and before it is reaped."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    wall = time.perf_counter() - start
    with open(f"/proc/{process.pid}/io") as io:
        fields = dict(line.split(": ") for line in io.read().splitlines())
    if process.wait() != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall, int(fields["rchar"]) / 1e6


def compare(name, ours, theirs, pairs, before_each, labels=("odd", "normal")):
    walls = {label: [] for label in labels}
    reads = {label: [] for label in labels}
    loads = []
    for _ in range(pairs):
        loads.append(os.getloadavg()[0])
        for label, command in zip(labels, (ours, theirs)):
            before_each()
            wall, read = run(command)
            walls[label].append(wall)
            reads[label].append(read)
    print(f"{name}: {pairs} alternated pairs, load {spread(loads)}")
    for label in labels:
        print(f"  {label:7} wall {spread(walls[label])} s, read {spread(reads[label])} MB")
    a, b = labels
    print(f"  ratio   wall {statistics.median(walls[a]) / statistics.median(walls[b]):.2f}, "
          f"read {statistics.median(reads[a]) / statistics.median(reads[b]):.2f} (medians)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--before", help="an older build folder to time the odd cards against")
    parser.add_argument("--clips", default=os.path.join(tempfile.gettempdir(), "kvox-bench-m2t"))
    parser.add_argument("--count", type=int, default=25)
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg is needed (apt-get install ffmpeg)")
    kvox = os.path.join(os.path.abspath(args.build), "kvox")
    if not os.path.exists(kvox):
        sys.exit(f"missing {kvox}: build the project first")
    cards = {kind: card(args.clips, kind, args.count) for kind in ("normal", "mute", "late")}
    print(f"{args.count} clips of {SECONDS} s per card in {args.clips}, {args.pairs} alternated pairs per case")
    with tempfile.TemporaryDirectory() as work:
        thumbs = os.path.join(work, "thumbs")

        def empty_output():
            shutil.rmtree(thumbs, ignore_errors=True)
            os.makedirs(thumbs)
            for name in os.listdir(work):
                if name.endswith(".json"):
                    os.remove(os.path.join(work, name))

        def metadata(kind, tool=kvox):
            return [tool, "-s", cards[kind], "-m", os.path.join(work, f"{kind}.json")]

        def thumbnails(kind, tool=kvox):
            return [tool, "-s", cards[kind], "-t", "-d", thumbs]

        run(metadata("normal"))  # warm the page cache
        for kind in ("mute", "late"):
            compare(f"kvox -m, {kind} card against the normal one", metadata(kind), metadata("normal"), args.pairs,
                    empty_output)
            compare(f"kvox -t, {kind} card against the normal one", thumbnails(kind), thumbnails("normal"),
                    args.pairs, empty_output)
        if args.before:
            older = os.path.join(os.path.abspath(args.before), "kvox")
            for kind in ("mute", "late"):
                for run_name, command in (("-m", metadata), ("-t", thumbnails)):
                    compare(f"kvox {run_name}, {kind} card, this build against the older one", command(kind),
                            command(kind, older), args.pairs, empty_output, ("this", "older"))


if __name__ == "__main__":
    main()
