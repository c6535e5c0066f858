"""Builds the kbgrid Python package: the C++ core and its binding as one
extension module, kbgrid._core.

The core's sources are found by folder, so a file added to the core is built
here without a change. Everything comes from this repository and the
installed pybind11 headers; nothing is fetched.
"""
import glob
import os

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

import pybind11

ROOT = os.path.dirname(os.path.abspath(__file__))

# The core (the library the CMake build calls kbgrid_core) and the binding.
CORE_FOLDERS = ("common", "gridding", "deapodization", "nufft")


def sources():
    found = []
    for folder in CORE_FOLDERS:
        found += glob.glob(os.path.join(folder, "**", "*.cpp"), recursive=True)
    found += glob.glob(os.path.join("python", "src", "*.cpp"))
    return sorted(found)


# Every operation rounded on its own, as in the CMake build: no contraction
# into fused multiply-adds and no fast-math reassociation.
COMPILE_ARGS = ["-std=c++17", "-O2", "-g0", "-ffp-contract=off", "-fno-fast-math",
                "-fvisibility=hidden", "-pthread"]


class BuildExt(build_ext):
    def initialize_options(self):
        super().initialize_options()
        # Several files at once unless the caller says otherwise.
        self.parallel = min(6, os.cpu_count() or 1)


setup(
    ext_modules=[
        Extension(
            "kbgrid._core",
            sources=sources(),
            include_dirs=[os.path.join(ROOT, "include"), ROOT, pybind11.get_include()],
            language="c++",
            extra_compile_args=COMPILE_ARGS,
            extra_link_args=["-pthread"],
        )
    ],
    cmdclass={"build_ext": BuildExt},
    # Beside the CMake tree (build/), not inside it.
    options={"build": {"build_base": "build-python"}},
)
