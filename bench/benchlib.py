"""Helpers the benchmarks share: building a small driver program against the project's
static libraries, and timing one run with its peak memory."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUNDLE = os.path.join(ROOT, "NerithKit", "resources", "Nerith_NerithKit.bundle")
# Everything the project's static libraries link against (the linker keeps only what is used).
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


def timed(command):
    """Runs a command once; returns (seconds, peak resident memory in MB). A failing command
    ends the benchmark with its error output."""
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        if status != 0:
            errors.seek(0)
            sys.exit(f"failed: {' '.join(command)}\n{errors.read().decode(errors='replace')}")
    return elapsed, usage.ru_maxrss / 1024
