"""Helpers the benchmarks share: building a small driver program against the project's
static libraries, timing one run with its CPU and peak memory, and comparing two sides in
alternated pairs (A B A B) so that a shared machine's changing load falls on both."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUNDLE = os.path.join(ROOT, "NerithKit", "resources", "Nerith_NerithKit.bundle")
# Everything the project's static libraries link against (the linker keeps only what is used).
# The glibc heap settings kvox and kvox-media restart themselves with (OrbiskMediaEngine/main.cpp);
# a driver built on the static libraries runs under them to cost what the tool costs.
TOOL_HEAP = ["env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432"]
LINK_MODULES = ["libavformat", "libavcodec", "libavutil", "libswscale", "libswresample", "icu-uc", "icu-i18n",
                "expat", "yaml-cpp", "freetype2", "libcurl", "libcrypto", "zlib", "libjpeg"]


def compile_against_build(build, source, out, libraries, with_bundle=False):
    """Compiles SOURCE into OUT, linked with the build folder's LIBRARIES (in link order) and
    their outside libraries; with_bundle puts the module's resources beside it, as beside kvox."""
    libs = [os.path.join(build, name) for name in libraries]
    for lib in libs:
        if not os.path.exists(lib):
            sys.exit(f"missing {lib}: build the project first")
    pkg = subprocess.run(["pkg-config", "--libs", *LINK_MODULES], check=True, capture_output=True,
                         text=True).stdout.split()
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT, source, *libs, *pkg, "-lpthread", "-o", out],
                   check=True)
    target = os.path.join(os.path.dirname(out), "Nerith_NerithKit.bundle")
    if with_bundle and not os.path.exists(target):
        shutil.copytree(BUNDLE, target)


@dataclass
class Run:
    """One measured run: wall seconds, CPU seconds (user + system) and peak memory in MB."""
    wall: float
    cpu: float
    peak: float


def measured(command):
    """Runs a command once and measures it. A failing command ends the benchmark with its
    error output."""
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        if status != 0:
            errors.seek(0)
            sys.exit(f"failed: {' '.join(command)}\n{errors.read().decode(errors='replace')}")
    return Run(elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024)


def timed(command):
    """Runs a command once; returns (seconds, peak resident memory in MB)."""
    run = measured(command)
    return run.wall, run.peak


def measured_all(commands):
    """Runs commands one after the other as one run: summed wall and CPU, the largest peak."""
    runs = [measured(command) for command in commands]
    return Run(sum(r.wall for r in runs), sum(r.cpu for r in runs), max(r.peak for r in runs))


@dataclass
class Comparison:
    ours: list
    theirs: list
    loads: list


def alternate(ours, theirs, pairs=5, before_each=None):
    """Runs the two sides in alternated pairs (ours, theirs, ours, theirs, ...). Each side is a
    function that returns the list of commands of one run; before_each (if given) is called
    before every run, e.g. to empty an output folder. The load average is read before each pair."""
    result = Comparison([], [], [])
    for _ in range(pairs):
        result.loads.append(os.getloadavg()[0])
        for side, runs in ((ours, result.ours), (theirs, result.theirs)):
            if before_each:
                before_each()
            runs.append(measured_all(side()))
    return result


def spread(values):
    """'median (min-max)' of a list of numbers."""
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def report(name, comparison, ours_name="ours", theirs_name="reference"):
    """Prints one comparison: wall and CPU of both sides as median (range), the ratios of the
    medians, peak memory and the machine's load over the pairs."""
    c = comparison
    def med(runs, field):
        return statistics.median(getattr(r, field) for r in runs)
    wall_ratio = med(c.ours, "wall") / med(c.theirs, "wall")
    cpu_ratio = med(c.ours, "cpu") / med(c.theirs, "cpu") if med(c.theirs, "cpu") > 0 else float("nan")
    print(f"{name}: {len(c.ours)} alternated pairs, load {spread(c.loads)}")
    for label, runs in ((ours_name, c.ours), (theirs_name, c.theirs)):
        print(f"  {label:10} wall {spread([r.wall for r in runs])} s, cpu {spread([r.cpu for r in runs])} s, "
              f"peak {max(r.peak for r in runs):.0f} MB")
    print(f"  ratio      wall {wall_ratio:.2f}, cpu {cpu_ratio:.2f} (medians)")
    return wall_ratio, cpu_ratio
