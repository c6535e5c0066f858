"""Builds the kbgrid Python package: the C++ core and its binding as one
extension module, kbgrid._core.

The core's sources are found by folder, so a file added to the core is built
here without a change. Everything comes from this repository and the
installed pybind11 headers; nothing is fetched.
"""
import glob
import os
import platform

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

import pybind11

ROOT = os.path.dirname(os.path.abspath(__file__))

# The core (the library the CMake build calls kbgrid_core) and the binding.
CORE_FOLDERS = ("common", "gridding", "deapodization", "nufft")


# Sources built with flags of their own (as in CMakeLists.txt): the NUFFT's
# inner loops for AVX2, chosen at run time, on x86-64 only.
X86 = platform.machine().lower() in ("x86_64", "amd64")
OWN_FLAGS = {os.path.join("nufft", "tile_kernels_avx2.cpp"): ["-mavx2", "-mno-fma"]}


def sources():
    found = []
    for folder in CORE_FOLDERS:
        found += glob.glob(os.path.join(folder, "**", "*.cpp"), recursive=True)
    found += glob.glob(os.path.join("python", "src", "*.cpp"))
    found.append(os.path.join("host", "usage_checks.cpp"))  # the checks hosts share
    return sorted(f for f in found if f not in OWN_FLAGS)


def have_fftw():
    """FFTW3's header where the compiler looks (Debian: libfftw3-dev); the
    NUFFT plans its transforms with it."""
    return any(os.path.exists(os.path.join(d, "fftw3.h"))
               for d in ("/usr/include", "/usr/local/include"))


FFTW = have_fftw()
DEFINES = [("KBGRID_HAVE_FFTW", "1" if FFTW else "0"), ("KBGRID_NUFFT_AVX2", "1" if X86 else "0")]


# Every operation rounded on its own, as in the CMake build: no contraction
# into fused multiply-adds and no fast-math reassociation.
COMPILE_ARGS = ["-std=c++17", "-O2", "-g0", "-ffp-contract=off", "-fno-fast-math",
                "-fvisibility=hidden", "-pthread"]


class BuildExt(build_ext):
    def initialize_options(self):
        super().initialize_options()
        # Several files at once unless the caller says otherwise.
        self.parallel = min(6, os.cpu_count() or 1)

    def build_extension(self, ext):
        # The sources with flags of their own, compiled first and linked in.
        own = [f for f in OWN_FLAGS if X86]
        if own:
            ext.extra_objects = list(ext.extra_objects or []) + [
                obj for f in own
                for obj in self.compiler.compile(
                    [f], output_dir=self.build_temp, macros=ext.define_macros,
                    include_dirs=ext.include_dirs,
                    extra_postargs=COMPILE_ARGS + OWN_FLAGS[f])]
        super().build_extension(ext)


setup(
    ext_modules=[
        Extension(
            "kbgrid._core",
            sources=sources(),
            include_dirs=[os.path.join(ROOT, "include"), ROOT, pybind11.get_include()],
            language="c++",
            define_macros=DEFINES,
            libraries=["fftw3", "fftw3f"] if FFTW else [],
            extra_compile_args=COMPILE_ARGS,
            extra_link_args=["-pthread"],
        )
    ],
    cmdclass={"build_ext": BuildExt},
    # Beside the CMake tree (build/), not inside it.
    options={"build": {"build_base": "build-python"}},
)
