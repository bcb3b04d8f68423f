# Thin wrapper over CMake: `make demo` lists, describes and thumbnails the clips of a generated sample card,
# `make check` builds and runs every test, plain and under the sanitizers.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja

.PHONY: all build build-tool build-asan build-fuzz demo check clean

all: build

build:
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

# Only the two executables the demo runs, not the tests.
build-tool:
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target kvox kvox-media

build-asan:
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKVOX_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

# libFuzzer binaries of the fuzz targets: build-fuzz/fuzz/<name>_fuzz fuzz/corpus/<name>_fuzz
build-fuzz:
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVOX_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)

demo: build-tool
	scripts/make-sample-card build/sample-card
	build/kvox -s build/sample-card -z build/sample-clips.json
	cat build/sample-clips.json
	build/kvox -s build/sample-card -m build/sample-metadata.json
	cat build/sample-metadata.json
	rm -rf build/sample-thumbs && mkdir -p build/sample-thumbs
	build/kvox -s build/sample-card -t -d build/sample-thumbs -c 4
	ls build/sample-thumbs

check: build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-asan
