#!/usr/bin/env python3
"""Clip discovery against a plain walk of the same tree.

Generates card trees of 100,000 (and, with --million, 1,000,000) empty files: mostly the
frame files of frame sequences, plus the layouts of the twelve detectors (loose, spanned and
chaptered movies, raw clip folders, MXF and AVCHD cards, tape streams, sound files) and
clutter. Then times `kvox -s TREE -z OUT` against `find TREE -printf '%y %p\\n'` on the
same warm tree in alternated pairs and prints wall time, CPU and peak memory of both.
Targets: wall ratio at most 1.0 at both sizes, CPU growing linearly with the file count,
peak memory under 200 MB at 1,000,000 files.

Usage: bench/discovery/bench_discovery.py [--kvox build/kvox] [--root DIR] [--pairs N] [--million]
"""
import argparse
import os
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import alternate, measured, report  # noqa: E402

UNIT = 100_000  # files of one generated block; a larger card is several blocks side by side


def unit_paths(root):
    """The paths of one 100,000-file block."""
    paths = []
    add = paths.append
    # Frame sequences: 30 folders of 2,000 frames with a sound file named like the clip.
    for s in range(30):
        clip = f"A{s:03d}C001_230101_R1AB"
        folder = os.path.join(root, "ARRI", clip)
        paths += [os.path.join(folder, f"{clip}.{f:07d}.ari") for f in range(2000)]
        add(os.path.join(folder, f"{clip}.wav"))
    for s in range(5):
        clip = f"B{s:03d}C002_230101_R2CD"
        folder = os.path.join(root, "ARX", clip)
        paths += [os.path.join(folder, f"{clip}.{f:07d}.arx") for f in range(1000)]
        add(os.path.join(folder, f"{clip}.wav"))
    # MXF card: video, audio and (empty, so unreadable) clip files.
    for c in range(1000):
        add(os.path.join(root, "P2", "CONTENTS", "VIDEO", f"{c:04d}AB.MXF"))
        add(os.path.join(root, "P2", "CONTENTS", "AUDIO", f"{c:04d}AB00.MXF"))
        add(os.path.join(root, "P2", "CONTENTS", "CLIP", f"{c:04d}AB.XML"))
    # AVCHD card, tape streams.
    for c in range(1500):
        add(os.path.join(root, "AVCHD", "PRIVATE", "AVCHD", "BDMV", "STREAM", f"{c:05d}.MTS"))
    for c in range(500):
        add(os.path.join(root, "HDV", f"HDV_{c:04d}.M2T"))
        add(os.path.join(root, "DV", f"tape_{c:04d}.dv"))
    # Raw clips: spanned raw files in clip folders, raw movies, high-speed clips.
    for c in range(500):
        clip = f"A002_C{c:03d}_0101AB"
        folder = os.path.join(root, "RED", "A002_0101AB.RDM", f"{clip}.RDC")
        add(os.path.join(folder, f"{clip}_001.R3D"))
        add(os.path.join(folder, f"{clip}_002.R3D"))
        add(os.path.join(root, "CANON", "DCIM", "100CANON", f"MVI_{c:04d}.CRM"))
        add(os.path.join(root, "BRAW", f"A003_01011200_C{c:03d}.braw"))
        add(os.path.join(root, "CINE", f"Clip_{c:04d}.cine"))
        add(os.path.join(root, "Sound", f"Take_{c:04d}.wav"))
    # EX spans and action-camera chapters.
    for c in range(1000):
        for part in (1, 2):
            name = f"339_{c:04d}_{part:02d}"
            add(os.path.join(root, "EX", "CLPR", name, f"{name}.MP4"))
        add(os.path.join(root, "ACTION", "DCIM", "100MEDIA", f"GOPR{c:04d}.MP4"))
        add(os.path.join(root, "ACTION", "DCIM", "100MEDIA", f"GP01{c:04d}.MP4"))
    # Folders of loose movies with hidden files and clutter, up to the block's size.
    d = 0
    while len(paths) < UNIT:
        folder = os.path.join(root, "Footage", f"Day{d // 50:02d}", f"Roll{d:04d}")
        for i in range(40):
            add(os.path.join(folder, f"Take_{i:03d}.mov"))
            add(os.path.join(folder, f"._Take_{i:03d}.mov"))
            add(os.path.join(folder, f"notes_{i:03d}.txt"))
        d += 1
    return paths[:UNIT]


def make_unit(root):
    made = set()
    for path in unit_paths(root):
        folder = os.path.dirname(path)
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))
    return UNIT


def card(base, files):
    """The card of FILES files under BASE, generated once (a stamp marks a complete card)."""
    tree = os.path.join(base, f"card-{files // 1000}k")
    stamp = os.path.join(base, f".card-{files // 1000}k.done")
    if not os.path.exists(stamp):
        units = [os.path.join(tree, f"Card{u:02d}") for u in range(files // UNIT)]
        with ProcessPoolExecutor(max_workers=4) as pool:
            count = sum(pool.map(make_unit, units))
        with open(stamp, "w") as f:
            f.write(str(count))
    return tree


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvox", default="build/kvox")
    parser.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "kvox-bench-discovery"),
                        help="where the generated cards are kept between runs")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--million", action="store_true", help="also the 1,000,000-file card (slow to generate)")
    args = parser.parse_args()
    if args.pairs < 5:
        sys.exit("at least five pairs")
    kvox = os.path.abspath(args.kvox)
    os.makedirs(args.root, exist_ok=True)
    out = os.path.join(args.root, "clips.json")

    for files in [UNIT, 10 * UNIT] if args.million else [UNIT]:
        tree = card(args.root, files)
        find = ["find", tree, "-printf", "%y %p\n"]
        ours = [kvox, "-s", tree, "-z", out]
        measured(find)  # warm the file-system caches
        measured(ours)
        comparison = alternate(lambda: [ours], lambda: [find], pairs=args.pairs)
        report(f"discovery of {files:,} files", comparison, "kvox -z", "find")
    return 0


if __name__ == "__main__":
    sys.exit(main())
