"""Writes docs/performance.md and docs/performance.svg from one run of kernel_bench (Google
Benchmark JSON, median aggregates) and the lines modhost bench printed."""
import json
import platform
import re
import subprocess
import sys
from pathlib import Path

GOAL_COUNTS = range(2, 9)


def load(path):
    data = json.loads(Path(path).read_text())
    times = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        fields = dict(part.split("=", 1) for part in run["run_name"].split("/") if "=" in part)
        kind = "call" if run["run_name"].startswith("call/") else fields.get("inputs", "ordinary")
        key = (kind, fields["job"], int(fields["N"]), int(fields["block"]))
        # CPU time: the machine is shared, and time spent descheduled is not the kernel's.
        times[key] = run["cpu_time"] / int(fields["block"])
    return data["context"], times


def machine_description(context):
    def command(*args):
        try:
            return subprocess.run(args, capture_output=True, text=True, check=True).stdout
        except (OSError, subprocess.CalledProcessError):
            return ""
    cpu = re.search(r"^Model name:\s*(.+)$", command("lscpu"), re.M)
    flags = Path("/proc/cpuinfo").read_text() if Path("/proc/cpuinfo").exists() else ""
    has = lambda flag: re.search(rf"\b{flag}\b", flags) is not None
    compiler = command("g++", "--version").splitlines()
    return [
        f"- CPU: {cpu.group(1) if cpu else platform.processor()}, {context['num_cpus']} cores "
        f"reported at {context['mhz_per_cpu']} MHz; AVX2 {'yes' if has('avx2') else 'no'}, "
        f"AVX-512F {'yes' if has('avx512f') else 'no'}",
        f"- System: {platform.system()} {platform.release()}; compiler: {compiler[0] if compiler else '?'}",
        f"- Path chosen at load: `{context.get('chosen_path', '?')}`",
        f"- Run: {context['date']}, load average {', '.join(f'{x:.1f}' for x in context['load_avg'])}. "
        "The machine was shared with other jobs while it ran; figures are medians of the "
        "repetitions, in CPU time.",
    ]


def fmt(value, digits=3):
    return "—" if value is None else f"{value:.{digits}f}"


def ratio(numerator, denominator):
    return None if numerator is None or denominator is None else numerator / denominator


def main(json_path, modhost_path, out_md, out_svg):
    context, times = load(json_path)
    get = lambda job, n, block, kind="ordinary": times.get((kind, job, n, block))
    chosen = context.get("chosen_path", "portable")
    counts = sorted({key[2] for key in times})
    paths = [job for job in ("ours:avx512", "ours:avx2", "ours:sse2", "ours:portable")
             if any(key[1] == job for key in times)]
    floor = f"floor:{chosen}" if any(k[1] == f"floor:{chosen}" for k in times) else "floor:sse2"

    lines = ["# Performance of the product kernel", "",
             "Measured by `scripts/bench` (Google Benchmark, `bench/kernel_bench.cpp`); regenerate "
             "it rather than editing it.", "", "## Machine", ""]
    lines += machine_description(context)
    lines += ["", "## Time per output sample (ns)", "",
              "`ours` is `writeProduct` as the module calls it (the path chosen at load); the "
              "paths are run one by one as well. `floor` widens every input and narrows one "
              "result per sample on the chosen instruction set, with no multiplications: the "
              "work no implementation of these exact results can avoid. `volk-float` "
              "(single-precision multiplies) and `memcpy` of the inputs are bounds that do not "
              "give our results. VOLK and Eigen do the same job (see `bench/baselines/`); for "
              "N = 1 ours is a copy, theirs a round trip through double.", ""]
    columns = ["ours:dispatched"] + paths + [floor, "scalar", "volk", "eigen", "volk-float", "memcpy"]
    for block in (1024, 64):
        lines += [f"### Block of {block} samples", "",
                  "| N | " + " | ".join(c.replace("ours:dispatched", "ours") for c in columns) + " |",
                  "|---" * (len(columns) + 1) + "|"]
        for n in counts:
            lines.append(f"| {n} | " + " | ".join(fmt(get(c, n, block)) for c in columns) + " |")
        lines += ["", f"Ratios at block {block} (× means how many times ours is faster, "
                  "except `ours/floor`):", "",
                  "| N | ours/floor | VOLK/ours | Eigen/ours | scalar/ours | scalar/sse2 |",
                  "|---|---|---|---|---|---|"]
        for n in counts:
            ours = get("ours:dispatched", n, block)
            lines.append(f"| {n} | {fmt(ratio(ours, get(floor, n, block)), 2)} | "
                         f"{fmt(ratio(get('volk', n, block), ours), 2)} | "
                         f"{fmt(ratio(get('eigen', n, block), ours), 2)} | "
                         f"{fmt(ratio(get('scalar', n, block), ours), 2)} | "
                         f"{fmt(ratio(get('scalar', n, block), get('ours:sse2', n, block)), 2)} |")
        lines.append("")

    lines += ["## Subnormal and NaN inputs (block 1024)", "",
              "Subnormal: every scaled product lands among the single-precision subnormals. "
              "NaN: input 0 is all quiet NaNs. Ratios are against ordinary inputs; the host's "
              "flush settings are left alone, so subnormals are computed in full.", "",
              "| N | ours ordinary (ns) | subnormal/ordinary | NaN/ordinary | scalar subnormal/ordinary |",
              "|---|---|---|---|---|"]
    for n in counts:
        ours = get("ours:dispatched", n, 1024)
        lines.append(f"| {n} | {fmt(ours)} | {fmt(ratio(get('ours:dispatched', n, 1024, 'subnormal'), ours), 2)} | "
                     f"{fmt(ratio(get('ours:dispatched', n, 1024, 'nan'), ours), 2)} | "
                     f"{fmt(ratio(get('scalar', n, 1024, 'subnormal'), get('scalar', n, 1024)), 2)} |")
    lines += ["", "## One call with count = 1 (ns per call)", "",
              "`direct` calls `writeProduct` as the process routine does; the other columns go "
              "through the benchmark's job pointer as well.", "",
              "| N | direct | " + " | ".join(["dispatched"] + [p.split(":")[1] for p in paths] + ["scalar"]) + " |",
              "|---" * (len(paths) + 4) + "|"]
    for n in counts:
        cells = [get(j, n, 1, "call") for j in ["ours:direct", "ours:dispatched"] + paths + ["scalar"]]
        lines.append(f"| {n} | " + " | ".join(fmt(c, 2) for c in cells) + " |")

    lines += ["", "## Goals (block 1024 unless stated, N from 2 to 8)", "", "| goal | result |", "|---|---|"]
    def goal(name, values, test):
        missed = [f"N={n}: {fmt(v, 2)}" for n, v in values if v is None or not test(v)]
        worst = [v for _, v in values if v is not None]
        summary = "met" if not missed else "missed at " + ", ".join(missed)
        lines.append(f"| {name} | {summary} (range {fmt(min(worst), 2)}–{fmt(max(worst), 2)}) |")
    each = lambda f: [(n, f(n)) for n in GOAL_COUNTS]
    ours = lambda n, block=1024: get("ours:dispatched", n, block)
    goal("within 1.15× of the conversion floor", each(lambda n: ratio(ours(n), get(floor, n, 1024))), lambda v: v <= 1.15)
    goal("≥ 1.4× faster than VOLK", each(lambda n: ratio(get("volk", n, 1024), ours(n))), lambda v: v >= 1.4)
    goal("≥ 1.4× faster than Eigen", each(lambda n: ratio(get("eigen", n, 1024), ours(n))), lambda v: v >= 1.4)
    goal("≥ 2× faster than VOLK at block 64", each(lambda n: ratio(get("volk", n, 64), ours(n, 64))), lambda v: v >= 2)
    goal("≥ 2× faster than Eigen at block 64", each(lambda n: ratio(get("eigen", n, 64), ours(n, 64))), lambda v: v >= 2)
    goal("≥ 3× faster than the scalar loop", each(lambda n: ratio(get("scalar", n, 1024), ours(n))), lambda v: v >= 3)
    goal("SSE2 path ≥ 1.5× faster than the scalar loop",
         each(lambda n: ratio(get("scalar", n, 1024), get("ours:sse2", n, 1024))), lambda v: v >= 1.5)
    goal("subnormal inputs within 1.1× of ordinary",
         each(lambda n: ratio(get("ours:dispatched", n, 1024, "subnormal"), ours(n))), lambda v: v <= 1.1)
    goal("NaN inputs within 1.1× of ordinary",
         each(lambda n: ratio(get("ours:dispatched", n, 1024, "nan"), ours(n))), lambda v: v <= 1.1)
    goal("one count = 1 call under 5 ns (N = 2)", [(2, get("ours:direct", 2, 1, "call"))], lambda v: v < 5)

    modhost = Path(modhost_path).read_text().strip() if modhost_path and Path(modhost_path).exists() else ""
    if modhost:
        lines += ["", "## Through the C surface: `modhost bench`", "",
                  "Module 0 driven by process calls alone, natively and as the 32-bit DLL under "
                  "wine (which runs its code natively on the same CPU).", "", "```", modhost, "```"]
    lines += ["", "## Reading the figures", ""]
    if not any(key[1] == "ours:avx512" for key in times):
        lines.append("- This CPU has no AVX-512, so the AVX-512 path is neither measured nor run "
                     "by the tests here; it is built into both binaries and chosen where the CPU "
                     "and the operating system support it.")
    lines += [
        "- N ≤ 0 and N ≥ 9 take the general rule, one sample at a time by design (each input "
        "times ten, then 0.1), so they run near the scalar loop and behind VOLK and Eigen, "
        "which work across samples. The goals cover N = 2 to 8.",
        "- The distance to the conversion floor grows with N: a pass of four samples at N = 8 "
        "costs the floor 9 conversions and ours 9 conversions and 8 multiplications. In trials "
        "on this core the multiplications were not free beside the conversions (8 conversions "
        "alone 3.8 cycles, with 8 independent multiplications 4.4), and running 2, 4 or 8 "
        "passes interleaved, or skewing passes to shorten each chain, gained 0 to 10 %. The "
        "multiplications of one sample keep a fixed order, which is what gives every path the "
        "same bits, so they cannot be regrouped into fewer or shorter chains.",
        "- Buffers are laid out as an allocator would lay them out, a cache line apart modulo "
        "4 KiB with the output first. Blocks that all start at one offset in a page, or an "
        "output a few passes ahead of an input modulo 4 KiB (4K aliasing), slow every "
        "implementation down by up to 3× and measure the layout instead of the code.",
        "- Other jobs shared the machine: single figures can be off by tens of percent, so "
        "compare within a row and rerun `scripts/bench` before reading much into one cell.",
    ]
    lines += ["", "## Chart", "", "![ns per sample at block 1024](performance.svg)", ""]
    Path(out_md).write_text("\n".join(lines))
    Path(out_svg).write_text(chart(counts, get, floor))


def chart(counts, get, floor):
    series = [("ours", "ours:dispatched", "#1f77b4"), ("floor", floor, "#7f7f7f"),
              ("VOLK", "volk", "#ff7f0e"), ("Eigen", "eigen", "#2ca02c"),
              ("scalar", "scalar", "#d62728")]
    width, height, left, top, bottom = 900, 420, 60, 40, 60
    plot_w, plot_h = width - left - 20, height - top - bottom
    peak = max((get(job, n, 1024) or 0) for _, job, _ in series for n in counts) or 1
    group = plot_w / len(counts)
    bar = group * 0.8 / len(series)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           'font-family="sans-serif" font-size="12">',
           f'<text x="{left}" y="20" font-size="14">Product kernel: ns per output sample, block 1024 '
           '(lower is better)</text>',
           f'<line x1="{left}" y1="{top + plot_h}" x2="{left + plot_w}" y2="{top + plot_h}" stroke="black"/>',
           f'<line x1="{left}" y1="{top}" x2="{left}" y2="{top + plot_h}" stroke="black"/>']
    for step in range(5):
        value = peak * step / 4
        y = top + plot_h - plot_h * step / 4
        out.append(f'<text x="{left - 6}" y="{y + 4:.0f}" text-anchor="end">{value:.2f}</text>')
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" stroke="#ddd"/>')
    for i, n in enumerate(counts):
        x0 = left + i * group + group * 0.1
        for s, (_, job, colour) in enumerate(series):
            value = get(job, n, 1024)
            if value is None:
                continue
            h = plot_h * value / peak
            out.append(f'<rect x="{x0 + s * bar:.1f}" y="{top + plot_h - h:.1f}" width="{bar - 1:.1f}" '
                       f'height="{h:.1f}" fill="{colour}"/>')
        out.append(f'<text x="{left + i * group + group / 2:.1f}" y="{top + plot_h + 16}" '
                   f'text-anchor="middle">N={n}</text>')
    for s, (label, _, colour) in enumerate(series):
        x = left + s * 110
        out.append(f'<rect x="{x}" y="{height - 22}" width="12" height="12" fill="{colour}"/>')
        out.append(f'<text x="{x + 16}" y="{height - 12}">{label}</text>')
    out.append("</svg>\n")
    return "\n".join(out)


if __name__ == "__main__":
    main(*sys.argv[1:5])
