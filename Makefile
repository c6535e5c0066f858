# Thin front end over CMake and CTest. `make test` and `make demo` install what
# a fresh Debian machine lacks (as root), build and run.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test demo iterative clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKBGRID_BUILD_TESTS=ON -DKBGRID_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo reconstruction: prints its timings and errors, writes the PNG.
# Only the cube folder is needed: Regridding, Unapod, the kb_ramped_fftn that
# centered_ifftn runs on, and the helpers beside them.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target kbgrid_octave_regridding_cube \
	  kbgrid_octave_unapod_cube kbgrid_octave_ramped_fftn_cube kbgrid_octave_m
	octave-cli --no-gui --quiet --eval "addpath('$(abspath $(BUILD))/octave/cube'); \
	  addpath('$(CURDIR)/examples'); demo_reconstruction('$(abspath $(BUILD))/demo_reconstruction.png');"

# Gridding against conjugate gradients on undersampled radial data: prints
# the nrmse of each reconstruction, writes the PNG. Both plug-in folders are
# built; the example runs from the cube folder.
ITERATIVE_TARGETS := $(foreach form,cube box,kbgrid_octave_regridding_$(form) \
  kbgrid_octave_degridding_$(form) kbgrid_octave_unapod_$(form) kbgrid_octave_ramped_fftn_$(form))
iterative: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(ITERATIVE_TARGETS) kbgrid_octave_m
	octave-cli --no-gui --no-history --quiet --eval "addpath('$(abspath $(BUILD))/octave/cube'); \
	  addpath('$(CURDIR)/examples'); iterative_reconstruction('$(abspath $(BUILD))/iterative_reconstruction.png');"

clean:
	rm -rf $(BUILD)

# Stress runs, each in its own build tree (see README, "Stress runs").
SAN_BUILD  ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 60
SANITIZE   := -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: sanitize fuzz

# Every finding of AddressSanitizer or UndefinedBehaviorSanitizer aborts its
# test; a request the allocator cannot meet returns null, as without it, so
# that the out-of-memory paths are the ones tested. The package test builds an
# uninstrumented consumer, so it stays out here.
# The instrumented plug-ins run in the ordinary Octave, which needs the
# sanitizer runtime loaded first; Octave's own unfreed memory is not ours.
# OpenBLAS 0.3.21's threaded zgemv reads past the end of its operands, which
# the sanitizer's tightly packed heap turns into a crash of Octave's own
# matrix products: one BLAS thread keeps it on the path that stays in bounds.
sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE)" "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$(SANITIZE)" "-DCMAKE_MODULE_LINKER_FLAGS=$(SANITIZE)"
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=allocator_may_return_null=1 \
	  ctest --output-on-failure -j $(JOBS) -LE 'octave|soak|package'
	cd $(SAN_BUILD) && LD_PRELOAD=$$(g++ -print-file-name=libasan.so) OPENBLAS_NUM_THREADS=1 \
	  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 ctest --output-on-failure -j $(JOBS) -L octave

# A bounded libFuzzer run; new inputs go to $(FUZZ_BUILD)/corpus, a failing
# input to $(FUZZ_BUILD)/crash-*. The repository's corpus is only read.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DKBGRID_FUZZ=ON -DKBGRID_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kbgrid_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/kbgrid_fuzz -max_total_time=$(FUZZ_TIME) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus fuzz/corpus fuzz/regressions
