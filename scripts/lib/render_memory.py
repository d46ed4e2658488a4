"""Runs modhost render at growing lengths and reports peak resident memory and time per sample.

Peak memory is the largest resident set of modhost and the child it renders in, as GNU time
reports it (the kernel's count for a process and its waited-for children). Python itself would
count its own size into its children's, which is why a small C program starts each render.
"""
import os
import subprocess
import sys
import tempfile
import time

modhost, library, report = sys.argv[1:4]
rate = 44100
ten_inputs = [arg for i in range(1, 11) for arg in ("-i", f"sine:{i * 100}:0.9")]
cases = [
    ("10 inputs, 2 s, --plot", ten_inputs, 2, 1024),
    ("10 inputs, 60 s, --plot", ten_inputs, 60, 1024),
    ("10 inputs, 3600 s, --plot", ten_inputs, 3600, 1024),
    ("2 inputs, 600 s, --block 1, --plot", ["-i", "sine:3", "-i", "noise"], 600, 1),
]

rows = []
with tempfile.TemporaryDirectory() as folder:
    for name, inputs, seconds, block in cases:
        command = [modhost, "render", library, *inputs, "-o", os.path.join(folder, "out.wav"),
                   "--plot", os.path.join(folder, "out.svg"), "--seconds", str(seconds), "--block", str(block), "-q"]
        timed = subprocess.run(["/usr/bin/time", "-f", "%e %M", *command], check=True, capture_output=True, text=True)
        wall, peak_kib = timed.stderr.strip().splitlines()[-1].split()
        samples = seconds * rate
        rows.append((name, float(peak_kib) / 1024.0, float(wall) * 1e9 / samples, float(wall)))
        print(f"{name}: peak {rows[-1][1]:.1f} MiB, {rows[-1][2]:.1f} ns per sample, {rows[-1][3]:.2f} s", flush=True)

with open(report, "w") as out:
    out.write("# modhost render: memory and time by length\n\n")
    out.write("Written by `scripts/bench-render`. A render streams: inputs are read, outputs written and the\n"
              "plot's envelopes gathered one block at a time, so its peak resident memory does not grow with\n"
              "its length. Goal: the hour of 10 inputs with `--plot` under 64 MiB, and no slower per sample\n"
              "than the 2 s render (which pays for start-up over fewer samples).\n\n")
    out.write("| render | peak resident memory | ns per sample (all inputs) | wall time |\n|---|---|---|---|\n")
    for name, peak, ns, wall in rows:
        out.write(f"| {name} | {peak:.1f} MiB | {ns:.1f} | {wall:.2f} s |\n")
    hour = rows[2]
    out.write(f"\nThe hour: {hour[1]:.1f} MiB of the 64 MiB goal ({'met' if hour[1] < 64 else 'NOT met'}).\n")
    out.write(f"Machine: {os.cpu_count()} logical CPUs, measured {time.strftime('%Y-%m-%d')}.\n")
