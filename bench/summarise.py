#!/usr/bin/env python3
"""Turns kbgrid_bench's JSON output into the tables of bench/README.md.

    kbgrid_bench --benchmark_out=run.json --benchmark_out_format=json
    python3 bench/summarise.py run.json [--markdown]

For every configuration (everything before the last path element of a
benchmark's name) it prints each variant's median time, its rates and its
speed-up over the literal engine of the same configuration in the same run.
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
        name = name.split("/iterations:")[0]
        repeated = b.get("run_type") == "aggregate"
        if repeated and b.get("aggregate_name") != "median":
            continue
        if not repeated and "repetitions" in b and b["repetitions"] > 1:
            continue  # the single repetitions; their median comes separately
        rows[name] = b
    return rows


def markdown(groups):
    """One table per kind (grid, deapod): a row per configuration, the
    literal engine's time and every other variant's speed-up over it."""
    kinds = OrderedDict()
    for config, variants in groups.items():
        kinds.setdefault(config.split("/")[0], OrderedDict())[config] = variants
    for kind, configs in kinds.items():
        names = [v for v in next(iter(configs.values())) if v != "literal"]
        rate = "updates/s" if kind == "grid" else "cells/s"
        last = names[-1] if kind == "grid" else "one_pass"
        print(f"\n| {kind} | literal ms | " + " | ".join(f"{n} ms (x)" for n in names) +
              f" | {last} {rate} |")
        print("|" + "---|" * (len(names) + 3))
        for config, variants in configs.items():
            base = variants["literal"]["real_time"]
            cells = [f"{variants[n]['real_time']:.0f} ({base / variants[n]['real_time']:.1f}x)"
                     if variants[n]["real_time"] >= 10 else
                     f"{variants[n]['real_time']:.1f} ({base / variants[n]['real_time']:.1f}x)"
                     for n in names]
            print(f"| {config.split('/', 1)[1]} | {base:.0f} | " + " | ".join(cells) +
                  f" | {variants[last][rate] / 1e6:.0f}M |")


def main():
    rows = medians(sys.argv[1])
    groups = OrderedDict()
    for name, b in rows.items():
        config, variant = name.rsplit("/", 1)
        groups.setdefault(config, OrderedDict())[variant] = b
    if "--markdown" in sys.argv:
        markdown(groups)
        return
    for config, variants in groups.items():
        base = variants.get("literal")
        print(f"\n{config}")
        for variant, b in variants.items():
            ms = b["real_time"]
            rates = ", ".join(f"{k} {b[k] / 1e6:.1f}M" for k in ("samples/s", "updates/s", "cells/s") if k in b)
            ratio = f"{base['real_time'] / ms:6.2f}x" if base else ""
            print(f"  {variant:16s} {ms:10.1f} ms  {ratio}  {rates}")


if __name__ == "__main__":
    main()
