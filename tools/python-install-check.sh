#!/usr/bin/env bash
# Installs the Python package the way a user does, offline, and runs its
# tests against the installed copy:
#   python3 -m venv --system-site-packages <tmp>/venv
#   <tmp>/venv/bin/python -m pip install --no-build-isolation --no-index <repo>
#   pytest python/tests   (from outside the source tree)
# NumPy, pybind11, setuptools, pytest, h5py, dask come from the system
# (Debian packages); pip fetches nothing (--no-index).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
python="${PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python=python3
work="$(mktemp -d /tmp/kbgrid-pip-XXXXXX)"
trap 'rm -rf "$work"' EXIT

"$python" -m venv --system-site-packages "$work/venv"
# The source tree is copied so that the build leaves nothing in it.
mkdir -p "$work/src"
tar -C "$repo" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$work/src" -xf -
"$work/venv/bin/python" -m pip install --no-build-isolation --no-index -q "$work/src"

cd "$work"
"$work/venv/bin/python" - <<'PY'
import kbgrid, kbgrid.io, kbgrid.dask
assert "site-packages" in kbgrid.__file__, kbgrid.__file__
print("installed", kbgrid.__version__, "at", kbgrid.__file__)
PY
# The bit comparisons with the plug-ins run where a build has made them
# (BUILD, default build/, as make test leaves it).
build="${BUILD:-build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
if [ -d "$build/octave/cube" ] && [ -d "$build/octave/box" ]; then
  export KBGRID_OCTAVE_CUBE_DIR="$build/octave/cube" KBGRID_OCTAVE_BOX_DIR="$build/octave/box"
fi
KBGRID_SOURCE_DIR="$repo" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  --rootdir "$work" -c "$repo/python/tests/pytest.ini" "$repo/python/tests"
