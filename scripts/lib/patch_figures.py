"""Adds the patch figures to docs/render-memory.md: the reference host's own time per module call
(from patch_bench's JSON) and the peak resident memory of modhost rendering the 100-gain chain
at growing lengths.

Usage: patch_figures.py PATCH_BENCH_JSON MODHOST LIBRARY_DIR REPORT

The host's time is the engine measured in process, not modhost's `modules (...)` table: that
table times each module's whole turn of a block (its inputs copied, its events, the timeline
kept as well as its process calls) from one block in 8, so a patch's time less the table's
leaves only the sources and the sink, and not the engine's work per call.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import bench_patches  # noqa: E402

bench_json, modhost, library_dir, report = sys.argv[1:5]
memory_seconds = (10, 100, 1000)
memory_block = 64
goal_ns = 50.0

with open(bench_json) as f:
    runs = json.load(f)["benchmarks"]
# One row per patch and block: the median of the repetitions (each the tenth-fastest of its turns).
medians = {}
for run in runs:
    if run.get("aggregate_name") != "median":
        continue
    fields = dict(part.split("=", 1) for part in run["run_name"].split("/") if "=" in part)
    medians[(fields["patch"], int(fields["block"]))] = run

memory = []
with tempfile.TemporaryDirectory() as folder:
    for seconds in memory_seconds:
        patch = bench_patches.write(folder, f"chain-{seconds}s.toml", bench_patches.chain(memory_block, seconds))
        command = [modhost, "render", patch, "--library-path", library_dir, "-q", "--timeout", "600"]
        timed = subprocess.run(["/usr/bin/time", "-f", "%e %M", *command], check=True, capture_output=True, text=True)
        wall, peak_kib = timed.stderr.strip().splitlines()[-1].split()
        memory.append((seconds, float(peak_kib) / 1024.0, float(wall)))
        print(f"chain of {bench_patches.chain_length} gains, {seconds} s: peak {memory[-1][1]:.1f} MiB, {wall} s", flush=True)


def cpu_name():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


with open(report, "a") as out:
    out.write("\n## Patches: the host's time per module call\n\n")
    out.write(f"Written by `scripts/bench-render` from `patch_bench` (bench/patch_render_bench.cpp): the reference\n"
              f"host's engine renders each patch in process into a sink that keeps nothing, in turns with the same\n"
              f"modules' process routines called alone on the same buffers and with the patch's sources rendered\n"
              f"alone, pinned to one CPU and warmed up; each figure is the median of the repetitions. The host's\n"
              f"time is the patch's less the modules'; the sources are part of it (each is rendered once a block).\n"
              f"modhost's `modules (...)` table is no yardstick for it: it times each module's whole turn of a\n"
              f"block, its inputs copied and its events and timeline kept as well as its calls.\n"
              f"The chain: a sine into {bench_patches.chain_length} gains in a row. The fan: {bench_patches.fan_width}"
              f" square waves into the multiplier's\nrepeating input, one module call a block. "
              f"Goal: at most {goal_ns:.0f} ns of the host's per module call at block 64.\n\n")
    out.write("| patch | block | host ns per module call | of it, sources | modules' own ns per call | patch ns per call |\n"
              "|---|---|---|---|---|---|\n")
    for patch in ("chain", "fan"):
        for block in bench_patches.blocks:
            run = medians.get((patch, block))
            if run is None:
                out.write(f"| {patch} | {block} | not measured | | | |\n")
                continue
            out.write(f"| {patch} | {block} | {run['host_ns']:.1f} | {run['sources_ns']:.1f} | {run['modules_ns']:.1f} |"
                      f" {run['patch_ns']:.1f} |\n")
    for patch in ("chain", "fan"):
        run = medians.get((patch, 64))
        if run is not None:
            verdict = "met" if run["host_ns"] <= goal_ns else "NOT met"
            beyond = run["host_ns"] - run["sources_ns"]
            out.write(f"\nThe {patch} at block 64: {run['host_ns']:.1f} ns a call of the {goal_ns:.0f} ns goal ({verdict}); "
                      f"{beyond:.1f} ns of it beyond rendering the sources.")
    out.write("\n\n## Patches: memory by length\n\n")
    out.write(f"Peak resident memory of modhost and the child it renders in (GNU time's count), rendering the\n"
              f"chain of {bench_patches.chain_length} gains at block {memory_block} with its last output written"
              f" to a WAV. Goal: no growth with the length.\n\n")
    out.write("| render | peak resident memory | wall time |\n|---|---|---|\n")
    for seconds, peak, wall in memory:
        out.write(f"| chain of {bench_patches.chain_length}, {seconds} s | {peak:.1f} MiB | {wall:.2f} s |\n")
    growth = memory[-1][1] - memory[0][1]
    out.write(f"\nFrom {memory[0][0]} s to {memory[-1][0]} s: {growth:+.1f} MiB "
              f"({'flat' if growth < 1.0 else 'GROWS'}, within 1 MiB).\n")
    out.write(f"CPU: {cpu_name()}, {os.cpu_count()} logical CPUs, measured {time.strftime('%Y-%m-%d')}.\n")
