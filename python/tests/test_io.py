import os
import shutil
import subprocess

import numpy as np
import pytest

import kbgrid.io as kio
from conftest import same_bits


def test_cfl_round_trip_and_layout(tmp_path, rng):
    a = (rng.standard_normal((3, 4, 5)) + 1j * rng.standard_normal((3, 4, 5))).astype(np.complex64)
    base = str(tmp_path / "x")
    kio.write_cfl(base, a)
    assert open(base + ".hdr").read() == "# Dimensions\n3 4 5\n"
    raw = np.fromfile(base + ".cfl", dtype="<f4")
    assert raw[0] == a[0, 0, 0].real and raw[1] == a[0, 0, 0].imag
    assert raw[2] == a[1, 0, 0].real  # first dimension fastest
    back = kio.read_cfl(base + ".cfl")
    assert same_bits(np.ascontiguousarray(back), np.ascontiguousarray(a))
    kio.write_cfl(tmp_path / "y.hdr", np.arange(6.0).reshape(2, 3, 1, 1))
    assert kio.read_cfl(tmp_path / "y").shape == (2, 3)
    with open(base + ".hdr", "w") as f:
        f.write("# Dimensions\n3 4 6\n")
    with pytest.raises(ValueError, match="need 72"):
        kio.read_cfl(base)


@pytest.mark.skipif(shutil.which("bart") is None, reason="needs the bart command")
def test_cfl_agrees_with_bart(tmp_path):
    env = dict(os.environ, BART_COMPAT_VERSION="")
    subprocess.run(["bart", "ones", "3", "2", "3", "4", str(tmp_path / "ones")], check=True,
                   env=env, capture_output=True)
    ones = kio.read_cfl(tmp_path / "ones")
    assert ones.shape == (2, 3, 4) and (ones == 1).all()
    a = np.arange(24, dtype=float).reshape(2, 3, 4) + 1j
    kio.write_cfl(tmp_path / "a", a)
    subprocess.run(["bart", "flip", "1", str(tmp_path / "a"), str(tmp_path / "b")], check=True,
                   env=env, capture_output=True)
    assert np.array_equal(kio.read_cfl(tmp_path / "b"), a[::-1].astype(np.complex64))


def ismrmrd_dtypes():
    """The acquisition record of the ISMRMRD format (ismrmrd.h), as HDF5 compounds."""
    import h5py

    counters = np.dtype([(n, "<u2") for n in (
        "kspace_encode_step_1", "kspace_encode_step_2", "average", "slice", "contrast", "phase",
        "repetition", "set", "segment")] + [("user", "<u2", (8,))])
    head = np.dtype([
        ("version", "<u2"), ("flags", "<u8"), ("measurement_uid", "<u4"),
        ("scan_counter", "<u4"), ("acquisition_time_stamp", "<u4"),
        ("physiology_time_stamp", "<u4", (3,)), ("number_of_samples", "<u2"),
        ("available_channels", "<u2"), ("active_channels", "<u2"),
        ("channel_mask", "<u8", (16,)), ("discard_pre", "<u2"), ("discard_post", "<u2"),
        ("center_sample", "<u2"), ("encoding_space_ref", "<u2"),
        ("trajectory_dimensions", "<u2"), ("sample_time_us", "<f4"), ("position", "<f4", (3,)),
        ("read_dir", "<f4", (3,)), ("phase_dir", "<f4", (3,)), ("slice_dir", "<f4", (3,)),
        ("patient_table_position", "<f4", (3,)), ("idx", counters),
        ("user_int", "<i4", (8,)), ("user_float", "<f4", (8,))])
    vlen = h5py.vlen_dtype(np.dtype("<f4"))
    return head, np.dtype([("head", head), ("traj", vlen), ("data", vlen)])


def test_ismrmrd_raw_data(tmp_path, rng):
    h5py = pytest.importorskip("h5py")
    head_t, acq_t = ismrmrd_dtypes()
    coils, ns, dims = 3, 10, 3
    acqs = np.zeros(4, dtype=acq_t)
    want_data, want_traj = [], []
    for i in range(4):
        h = np.zeros((), head_t)
        h["version"] = 1
        h["number_of_samples"] = ns
        h["active_channels"] = h["available_channels"] = coils
        h["trajectory_dimensions"] = dims
        h["discard_pre"], h["discard_post"] = (2, 1) if i == 2 else (0, 0)
        h["flags"] = (1 << 18) if i == 0 else 0  # the first is a noise measurement
        h["scan_counter"] = i
        d = (rng.standard_normal((coils, ns)) + 1j * rng.standard_normal((coils, ns))).astype(
            np.complex64)
        t = rng.standard_normal((ns, dims)).astype(np.float32)
        acqs[i]["head"] = h
        acqs[i]["data"] = d.view(np.float32).ravel()  # channel after channel, (re, im) pairs
        acqs[i]["traj"] = t.ravel()  # sample after sample
        if i:
            keep = slice(int(h["discard_pre"]), ns - int(h["discard_post"]))
            want_data.append(d[:, keep])
            want_traj.append(t[keep])
    path = tmp_path / "raw.h5"
    with h5py.File(path, "w") as f:
        g = f.create_group("dataset")
        g.create_dataset("data", data=acqs)
        g.create_dataset("xml", data=np.array([b"<ismrmrdHeader/>"], dtype=h5py.string_dtype()))
    raw = kio.read_ismrmrd(path)
    assert raw.acquisitions == 3 and raw.xml == "<ismrmrdHeader/>"
    assert raw.data.shape == (coils, 27) and raw.data.dtype == np.complex128
    assert np.array_equal(raw.data, np.concatenate(want_data, axis=1))
    assert raw.trajectory.shape == (27, dims)
    assert np.array_equal(raw.trajectory, np.concatenate(want_traj))
    assert kio.read_ismrmrd(path, include_noise=True).acquisitions == 4
    with pytest.raises(ValueError, match="no nothing/data"):
        kio.read_ismrmrd(path, dataset="nothing")
