#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it runs
# apt-get (update once, then install); otherwise it names what is missing.
#   tools/install-deps.sh            what make test, sanitize and fuzz need
#   tools/install-deps.sh windows    what make windows needs: the MinGW-w64 cross
#                                    compiler, Wine and the GoogleTest sources
#                                    (170 MB to fetch), so only on demand
set -euo pipefail

case "${1:-}" in
  "")
    # ninja-build: the generator of the trees the Makefile makes.
    packages=(g++ make cmake ninja-build libgtest-dev libbenchmark-dev octave liboctave-dev libfftw3-dev)
    # clang and its runtime libraries for the libFuzzer build (make fuzz).
    packages+=(clang libclang-rt-14-dev)
    # Debian's reference BLAS and LAPACK, which the sanitizer run of Octave
    # loads in place of whatever optimised BLAS the machine selects.
    packages+=(libblas3 liblapack3)
    # BART, whose .cfl files the tests of kb_readcfl and kb_writecfl read and
    # write (those checks are skipped where it is missing).
    packages+=(bart)
    # The Python package (python/): its build, tests and examples.
    packages+=(python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest
               python3-setuptools python3-venv python3-pip python3-dask python3-distributed
               python3-h5py python3-matplotlib)
    ;;
  windows)
    # liboctave-dev for the mex.h the plug-in sources are compiled against.
    packages=(make cmake ninja-build g++-mingw-w64-x86-64-posix wine64 googletest liboctave-dev)
    ;;
  *)
    echo "usage: $0 [windows]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
