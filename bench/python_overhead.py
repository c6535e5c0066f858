"""Python call overhead against the C++ call on the 2,048,000-sample radial
workload of bench_core.cpp (8000 spokes x 256 readout points, s = 0.5, 128^3
grid, W = 4, beta = 8).

Times, medians of --repeats runs each:
  python    Gridder.spread / .interpolate as users call them (output allocated)
  out=      the same into a reused output array
  binding   the compiled binding alone (kbgrid._core.Plan, arrays ready): the
            C++ call on the same interleaved arrays, the reference of the
            overhead figure
  C++       bench_core's spread / interpolate with a plan, median of 3 (from
            build/bench/kbgrid_bench, when given with --bench)

With --nufft, the same for Nufft.adjoint / .forward on that trajectory in
cycles per field of view (a 128^3 image, tol 1e-6); kbgrid_bench_nufft
--n=128 --tol=1e-6 --traj=radial gives the C++ figures.

    PYTHONPATH=build/python python3 bench/python_overhead.py --bench build/bench/kbgrid_bench
"""
import argparse
import json
import statistics
import subprocess
import time

import numpy as np

import kbgrid


def kooshball(spokes, readout, s):
    k = np.arange(spokes)
    z = 1.0 - (k + 0.5) / spokes
    r = np.sqrt(1.0 - z * z)
    phi = np.pi * (3.0 - np.sqrt(5.0)) * k
    dirs = np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1)
    t = s * (2.0 * np.arange(readout) / (readout - 1) - 1.0)
    return (dirs[:, None, :] * t[None, :, None]).reshape(-1, 3)


def median_times(calls, repeats):
    """Medians of each call's time, the calls taking turns so that a busy
    machine slows them alike."""
    times = [[] for _ in calls]
    for _ in range(repeats):
        for i, call in enumerate(calls):
            t0 = time.perf_counter()
            call()
            times[i].append(time.perf_counter() - t0)
    return [statistics.median(t) for t in times]


def cpp_times(bench, threads):
    # bench_core runs each configuration three times.
    pattern = f"grid/radial/128/W4/plain/(spread|interpolate)/threads:{threads}/"
    out = subprocess.run([bench, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                         capture_output=True, text=True,
                         check=True)
    runs = json.loads(out.stdout)["benchmarks"]
    got = {}
    for name in ("spread", "interpolate"):
        t = [r["real_time"] / 1e3 for r in runs
             if f"/{name}/" in r["name"] and r.get("run_type") == "iteration"]
        if t:
            got[name] = statistics.median(t)
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench", help="the kbgrid_bench executable, for the C++ figures")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 8], help="counts bench_core runs: 1, 2, 4, 8, 15")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--nufft", action="store_true", help="time Nufft's adjoint and forward instead")
    args = ap.parse_args()
    if args.nufft:
        return nufft_main(args)
    coords = kooshball(8000, 256, 0.5)
    rng = np.random.default_rng(1)
    samples = rng.uniform(-1, 1, coords.shape[0]) + 1j * rng.uniform(-1, 1, coords.shape[0])
    print(f"{coords.shape[0]} radial samples, 128^3 grid, W = 4, beta = 8; medians of "
          f"{args.repeats}, seconds")
    print(f"{'threads':>7} {'call':>12} {'python':>9} {'out=':>9} {'binding':>9} {'C++':>9} "
          f"{'python/binding':>15} {'out=/binding':>13}")
    for threads in args.threads:
        g = kbgrid.Gridder(128, 0.5, coords, 4.0, 8.0, threads=threads)
        grid = g.spread(samples)
        grid_out = np.empty_like(grid, order="F")
        samples_out = np.empty_like(samples)
        flat_grid = np.ascontiguousarray(grid.transpose(2, 1, 0)).reshape(-1)
        flat_out = np.empty_like(flat_grid)
        cpp = cpp_times(args.bench, threads) if args.bench else {}
        rows = {
            "spread": (lambda: g.spread(samples), lambda: g.spread(samples, out=grid_out),
                       lambda: g._plan.spread(samples, flat_out, 1, False)),
            "interpolate": (lambda: g.interpolate(grid), lambda: g.interpolate(grid, out=samples_out),
                            lambda: g._plan.interpolate(flat_grid, samples_out, 1)),
        }
        for name, calls in rows.items():
            t_py, t_out, t_bind = median_times(calls, args.repeats)
            c = cpp.get(name)
            cs = f"{c:9.4f}" if c else f"{'-':>9}"
            print(f"{threads:>7} {name:>12} {t_py:9.4f} {t_out:9.4f} {t_bind:9.4f} {cs} "
                  f"{t_py / t_bind:15.3f} {t_out / t_bind:13.3f}")
    print("binding: the core's call on NumPy's interleaved complex arrays, the GIL released; "
          "C++: bench_core on separate real and imaginary planes")


def nufft_main(args):
    coords = kooshball(8000, 256, 0.5) * 128
    rng = np.random.default_rng(1)
    samples = rng.uniform(-1, 1, coords.shape[0]) + 1j * rng.uniform(-1, 1, coords.shape[0])
    print(f"{coords.shape[0]} radial samples, 128^3 image, tol 1e-6; medians of "
          f"{args.repeats}, seconds")
    print(f"{'threads':>7} {'call':>12} {'python':>9} {'out=':>9} {'binding':>9} "
          f"{'python/binding':>15} {'out=/binding':>13}")
    for threads in args.threads:
        a = kbgrid.Nufft(128, coords, tol=1e-6, threads=threads)
        image = a.adjoint(samples)
        image_out = np.empty_like(image, order="F")
        samples_out = np.empty_like(samples)
        flat_image = np.ascontiguousarray(image.transpose(2, 1, 0)).reshape(-1)
        flat_out = np.empty_like(flat_image)
        rows = {
            "adjoint": (lambda: a.adjoint(samples), lambda: a.adjoint(samples, out=image_out),
                        lambda: a._plan.adjoint(samples, flat_out, 1)),
            "forward": (lambda: a.forward(image), lambda: a.forward(image, out=samples_out),
                        lambda: a._plan.forward(flat_image, samples_out, 1)),
        }
        for name, calls in rows.items():
            t_py, t_out, t_bind = median_times(calls, args.repeats)
            print(f"{threads:>7} {name:>12} {t_py:9.4f} {t_out:9.4f} {t_bind:9.4f} "
                  f"{t_py / t_bind:15.3f} {t_out / t_bind:13.3f}")


if __name__ == "__main__":
    main()
