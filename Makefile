# Thin front end over CMake and CTest. `make test` and `make demo` install what
# a fresh Debian machine lacks (as root), build and run.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test demo clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo reconstruction: prints its timings and errors, writes the PNG.
# Only the cube folder is needed: its two plug-ins and the helpers beside them.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target kbgrid_octave_regridding_cube \
	  kbgrid_octave_unapod_cube kbgrid_octave_m
	octave-cli --no-gui --quiet --eval "addpath('$(abspath $(BUILD))/octave/cube'); \
	  addpath('$(CURDIR)/examples'); demo_reconstruction('$(abspath $(BUILD))/demo_reconstruction.png');"

clean:
	rm -rf $(BUILD)
