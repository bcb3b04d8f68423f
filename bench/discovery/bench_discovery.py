#!/usr/bin/env python3
"""Clip discovery against a plain walk of the same tree.

Generates a card tree of about 100,000 files (folders of movie files, spanned and chaptered
recordings, frame-sequence folders with sound files, MXF and AVCHD card layouts, clutter),
then times `kvox -s TREE -z OUT` against `find TREE -printf '%y %p\\n'` on the same, warm
tree and prints the ratio and kvox's peak memory. Target: ratio at most 2, memory < 100 MB.

Usage: bench/discovery/bench_discovery.py [--kvox build/kvox] [--tree DIR] [--runs N]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def touch_all(paths):
    for p in paths:
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb"):
            pass


def generate(root, target=100_000):
    paths = []
    # Frame sequences: 30 folders of 2,000 frames with a sound file named like the clip.
    for s in range(30):
        clip = f"A{s:03d}C001_230101_R1AB"
        folder = os.path.join(root, "ARRI", clip)
        paths += [os.path.join(folder, f"{clip}.{f:07d}.ari") for f in range(2000)]
        paths.append(os.path.join(folder, f"{clip}.wav"))
    # MXF card: video, audio and clip files.
    for c in range(2000):
        paths.append(os.path.join(root, "P2", "CONTENTS", "VIDEO", f"{c:04d}AB.MXF"))
        paths.append(os.path.join(root, "P2", "CONTENTS", "AUDIO", f"{c:04d}AB00.MXF"))
        paths.append(os.path.join(root, "P2", "CONTENTS", "CLIP", f"{c:04d}AB.XML"))
    # AVCHD card.
    for c in range(1500):
        paths.append(os.path.join(root, "AVCHD", "PRIVATE", "AVCHD", "BDMV", "STREAM", f"{c:05d}.MTS"))
    # EX spans and action-camera chapters.
    for c in range(1000):
        for part in (1, 2):
            name = f"339_{c:04d}_{part:02d}"
            paths.append(os.path.join(root, "EX", "CLPR", name, f"{name}.MP4"))
    for c in range(1000):
        paths.append(os.path.join(root, "ACTION", "DCIM", "100MEDIA", f"GOPR{c:04d}.MP4"))
        paths.append(os.path.join(root, "ACTION", "DCIM", "100MEDIA", f"GP01{c:04d}.MP4"))
    # Folders of loose movies, and clutter, until the target count.
    d = 0
    while len(paths) < target:
        folder = os.path.join(root, "Footage", f"Day{d // 50:02d}", f"Roll{d:04d}")
        for i in range(40):
            paths.append(os.path.join(folder, f"Take_{i:03d}.mov"))
            paths.append(os.path.join(folder, f"._Take_{i:03d}.mov"))
            paths.append(os.path.join(folder, f"notes_{i:03d}.txt"))
        d += 1
    touch_all(paths[:target])
    return len(paths[:target])


def timed(cmd, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvox", default="build/kvox")
    parser.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "kvox-bench-card"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    stamp = os.path.join(args.tree, ".generated")
    if not os.path.exists(stamp):
        count = generate(args.tree)
        open(stamp, "w").write(str(count))
    count = int(open(stamp).read())
    out = os.path.join(tempfile.gettempdir(), "kvox-bench-clips.json")

    find_cmd = ["find", args.tree, "-printf", "%y %p\n"]
    kvox_cmd = [args.kvox, "-s", args.tree, "-z", out]
    timed(find_cmd, 1)  # warm the cache
    find_s = timed(find_cmd, args.runs)
    kvox_s = timed(kvox_cmd, args.runs)
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(f"files: {count}")
    print(f"find:  {find_s * 1000:.1f} ms (median of {args.runs})")
    print(f"kvox:  {kvox_s * 1000:.1f} ms (median of {args.runs})")
    print(f"ratio: {kvox_s / find_s:.2f} (target <= 2.0)")
    print(f"peak memory of the runs: {peak_mb:.1f} MB (target < 100)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
