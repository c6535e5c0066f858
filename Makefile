# Thin front end over CMake and CTest. `make test` and `make demo` install what
# a fresh Debian machine lacks (as root), build and run.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
# The interpreter the distribution's NumPy and pybind11 are installed for.
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)

.PHONY: all deps configure build test demo iterative sense python-check demo-python clean

all: build

deps:
	@bash tools/install-deps.sh

# A build tree made here is made for Ninja, which compiles a target's own
# objects while the libraries it links are still being built (Make's
# generator waits for them, so the long core sources, the test support and
# the tests would be compiled one after another). A tree that exists keeps
# the generator it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

configure: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=Release -DKBGRID_BUILD_TESTS=ON -DKBGRID_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo reconstruction: prints its timings and errors, writes the PNG.
# Both plug-in folders are built complete (build/octave/cube and
# build/octave/box, each with its Regridding, Degridding, Unapod and the
# helpers); the demo runs from the cube folder. --no-history: Octave saves no
# history, so it does not fail at exit where it cannot write one.
OCTAVE_FOLDERS := $(foreach form,cube box,kbgrid_octave_regridding_$(form) \
  kbgrid_octave_degridding_$(form) kbgrid_octave_unapod_$(form) \
  kbgrid_octave_ramped_fftn_$(form) kbgrid_octave_nufft_$(form)) kbgrid_octave_m
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(OCTAVE_FOLDERS)
	octave-cli --no-gui --quiet --no-history --eval "addpath('$(abspath $(BUILD))/octave/cube'); \
	  addpath('$(CURDIR)/examples'); demo_reconstruction('$(abspath $(BUILD))/demo_reconstruction.png');"

# Gridding against conjugate gradients on undersampled radial data: prints
# the nrmse of each reconstruction, writes the PNG. Built and run as the demo.
iterative: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(OCTAVE_FOLDERS)
	octave-cli --no-gui --quiet --no-history --eval "addpath('$(abspath $(BUILD))/octave/cube'); \
	  addpath('$(CURDIR)/examples'); iterative_reconstruction('$(abspath $(BUILD))/iterative_reconstruction.png');"

# The Python package: the offline pip install in a fresh virtual environment
# and its tests against the installed copy; the demo reconstruction in Python.
python-check: build
	BUILD=$(BUILD) PYTHON=$(PYTHON) bash tools/python-install-check.sh

demo-python: build
	PYTHONPATH=$(abspath $(BUILD))/python $(PYTHON) examples/python/demo_reconstruction.py \
	  $(abspath $(BUILD))/demo_reconstruction_python.png

# Four-coil SENSE by conjugate gradients against gridding, radial and
# stack-of-stars: prints the nrmse of each, writes the PNG.
sense: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(OCTAVE_FOLDERS)
	octave-cli --no-gui --quiet --no-history --eval "addpath('$(abspath $(BUILD))/octave/cube'); \
	  addpath('$(CURDIR)/examples'); sense_reconstruction('$(abspath $(BUILD))/sense_reconstruction.png');"

clean:
	rm -rf $(BUILD)

# The Octave package of both plug-in folders, for `pkg install` (see
# docs/octave-package.md): $(BUILD)/kbgrid-<version>.tar.gz.
.PHONY: octave-package
octave-package: configure
	cmake --build $(BUILD) -j $(JOBS) --target kbgrid_octave_package

# Stress runs, each in its own build tree (see README, "Stress runs").
SAN_BUILD  ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 60
SANITIZE   := -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: sanitize tsan fuzz windows

# Every finding of AddressSanitizer or UndefinedBehaviorSanitizer aborts its
# test; a request the allocator cannot meet returns null, as without it, so
# that the out-of-memory paths are the ones tested. The package test builds an
# uninstrumented consumer, so it stays out here.
# The instrumented plug-ins run in the ordinary Octave, which needs the
# sanitizer runtime loaded first; Octave's own unfreed memory is not ours.
# (test_build_mex's compiler runs without that preload, uninstrumented: see
# tests/octave/mex_standin/mex.m.)
# Octave's BLAS and LAPACK are Debian's reference builds here (libblas3,
# liblapack3, put first on the library path), whatever BLAS the machine has
# selected: OpenBLAS picks its kernels from the CPU at start-up, and several
# of them (Haswell, Zen, SkylakeX zgemv, under zheev) read past their operands,
# which the sanitizer's tightly packed heap turns into a crash of Octave's
# own eig. The reference code is the same on every CPU, so the run is too.
# The Python package is not built here: Python cannot load an instrumented
# module without the runtime preloaded, so its tests (label python) run only
# in `make test` and `make python-check`, against uninstrumented builds.
MULTIARCH := $(shell gcc -print-multiarch 2>/dev/null)
REFERENCE_BLAS := /usr/lib/$(MULTIARCH)/blas:/usr/lib/$(MULTIARCH)/lapack
sanitize: deps
	cmake -S . -B $(SAN_BUILD) $(call generator,$(SAN_BUILD)) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
	  -DKBGRID_BUILD_PYTHON=OFF \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE)" "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$(SANITIZE)" "-DCMAKE_MODULE_LINKER_FLAGS=$(SANITIZE)"
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=allocator_may_return_null=1 \
	  ctest --output-on-failure -j $(JOBS) -LE 'octave|soak|package|python'
	cd $(SAN_BUILD) && LD_LIBRARY_PATH=$(REFERENCE_BLAS) LD_PRELOAD=$$(g++ -print-file-name=libasan.so) \
	  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 ctest --output-on-failure -j $(JOBS) -L octave

# ThreadSanitizer over the core and its tests, which run every threaded path
# (spreading, interpolation, plan making, deapodization) at several thread
# counts: any data race aborts its test. Requests the allocator cannot meet
# return null, as without it, so that the out-of-memory paths are the ones
# tested.
TSAN_BUILD ?= build-tsan
tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(call generator,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
	  -DKBGRID_BUILD_TESTS=ON -DKBGRID_BUILD_BENCH=OFF -DKBGRID_BUILD_PLUGINS=OFF -DKBGRID_BUILD_PYTHON=OFF \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=thread" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1 ctest --output-on-failure -j $(JOBS) -L core

# A bounded libFuzzer run; new inputs go to $(FUZZ_BUILD)/corpus, a failing
# input to $(FUZZ_BUILD)/crash-*. The repository's corpus is only read.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(call generator,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DKBGRID_FUZZ=ON -DKBGRID_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kbgrid_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/kbgrid_fuzz -max_total_time=$(FUZZ_TIME) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus fuzz/corpus fuzz/regressions

# The core, its tests and the fuzz replay cross-built for 64-bit Windows with
# MinGW-w64 and run under Wine, headless, in a prefix inside $(WIN_BUILD); the
# plug-in sources compiled as build_mex.m has mex compile them, against
# Octave's mex.h, and not linked (see README, "Windows"). Every test counts:
# where MinGW-w64's pow, exp or sin answer a reference call otherwise than
# the reference's library did, that record is held to a bound instead of the
# bit (docs/accuracy.md). A test that fails is run once more, and fails the
# run only if it fails again: Wine can cut off a program with no output, and
# every check here is deterministic, so a real fault fails both times.
WIN_BUILD ?= build-win
windows:
	@bash tools/install-deps.sh windows
	cmake -S . -B $(WIN_BUILD) $(call generator,$(WIN_BUILD)) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DKBGRID_BUILD_TESTS=ON -DKBGRID_GTEST_SOURCE_DIR=/usr/src/googletest \
	  -DKBGRID_MEX_CHECK_INCLUDE_DIR=$$(mkoctfile -p OCTINCLUDEDIR)
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake/wine-run.sh $(abspath $(WIN_BUILD))/wineprefix wineboot --init
	cmake/wine-session.sh $(abspath $(WIN_BUILD))/wineprefix \
	  ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS) --repeat until-pass:2
