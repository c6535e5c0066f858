#!/usr/bin/env python3
"""Turns kbgrid_bench's JSON output into the tables of bench/README.md.

    kbgrid_bench --benchmark_out=run.json --benchmark_out_format=json
    python3 bench/summarise.py run.json [--markdown]

A configuration is a workload (grid/radial/128/W4/plain, deapod/256); its
variants are the rest of a benchmark's name (literal, one_call,
spread/threads:8, coils8/plan_batch, ...). For each it prints the median
time, the rates and the speed-up over the literal engine of the same
configuration in the same run. --markdown prints the tables of
bench/README.md: one row per workload for one thread, and the thread scaling.
"""
import json
import sys
from collections import OrderedDict


def medians(path):
    with open(path) as f:
        data = json.load(f)
    rows = OrderedDict()
    for b in data["benchmarks"]:
        name = b["run_name"] if "run_name" in b else b["name"]
        name = name.split("/iterations:")[0].replace("/real_time", "")
        repeated = b.get("run_type") == "aggregate"
        if repeated and b.get("aggregate_name") != "median":
            continue
        if not repeated and b.get("repetitions", 1) > 1:
            continue  # the single repetitions; their median comes separately
        rows[name] = b
    return rows


def split(name):
    parts = name.split("/")
    cut = 5 if parts[0] == "grid" else 2
    return "/".join(parts[:cut]), "/".join(parts[cut:])


def ms(b):
    return b["real_time"]


def markdown(groups):
    threads = [1, 2, 4, 8, 15]
    print("\n| workload | literal | one call (plan + spread) | plan | spread | interpolate | 8 coils: 8 calls / plan batch |")
    print("|---|---|---|---|---|---|---|")
    for config, v in groups.items():
        if not config.startswith("grid"):
            continue
        base = ms(v["literal"])
        def cell(key, rate=True):
            if key not in v:
                return "–"
            t = ms(v[key])
            text = f"{t:.0f} ms"
            if rate and "samples/s" in v[key]:
                text += f", {v[key]['samples/s'] / 1e6:.1f} M/s, {base / t:.1f}×"
            return text
        coils = "–"
        if "coils8/separate_calls" in v:
            a, b = ms(v["coils8/separate_calls"]), ms(v["coils8/plan_batch"])
            coils = f"{a:.0f} / {b:.0f} ms = {b / a:.2f}×"
        print(f"| {config.split('/', 1)[1]} | {base:.0f} ms | {cell('one_call')} | "
              f"{cell('plan/threads:1', False)} | {cell('spread/threads:1')} | "
              f"{cell('interpolate/threads:1')} | {coils} |")
    print("\n| workload, step | " + " | ".join(f"{t} thr" for t in threads) + " | 15 thr / 1 thr |")
    print("|---|" + "---|" * (len(threads) + 1))
    for config, v in groups.items():
        if not config.startswith("grid") or not config.endswith("plain"):
            continue
        for step in ("plan", "spread", "interpolate"):
            keys = [f"{step}/threads:{t}" for t in threads]
            if not all(k in v for k in keys):
                continue
            times = [ms(v[k]) for k in keys]
            print(f"| {config.split('/', 1)[1]} {step} | " + " | ".join(f"{t:.0f} ms" for t in times) +
                  f" | {times[0] / times[-1]:.1f}× |")
    for config, v in groups.items():
        if not config.startswith("deapod"):
            continue
        keys = [k for k in v if k.startswith("one_pass")]
        print(f"\n{config}: literal {ms(v['literal']):.0f} ms, two passes {ms(v['two_pass']):.0f} ms, "
              f"copy {ms(v['copy']):.0f} ms; one pass " +
              ", ".join(f"{k.split(':')[1]} thr {ms(v[k]):.0f} ms" for k in keys))


def main():
    rows = medians(sys.argv[1])
    groups = OrderedDict()
    for name, b in rows.items():
        config, variant = split(name)
        groups.setdefault(config, OrderedDict())[variant] = b
    if "--markdown" in sys.argv:
        markdown(groups)
        return
    for config, variants in groups.items():
        base = variants.get("literal")
        print(f"\n{config}")
        for variant, b in variants.items():
            rates = ", ".join(f"{k} {b[k] / 1e6:.1f}M" for k in ("samples/s", "updates/s", "cells/s") if k in b)
            ratio = f"{ms(base) / ms(b):6.2f}x" if base else ""
            print(f"  {variant:24s} {ms(b):10.1f} ms  {ratio}  {rates}")


if __name__ == "__main__":
    main()
