"""Writes docs/performance.md and docs/performance.svg from one run of kernel_bench (Google
Benchmark JSON with every repetition) and the lines modhost bench printed."""
import json
import platform
import re
import subprocess
import sys
from pathlib import Path

GOAL_COUNTS = range(2, 9)


# What the 32-bit DLL's call of 64 samples spends around its passes, measured by hand with
# modhost bench under wine (fastest of three interleaved processes, ns per call), since the
# variants it compares are not kept: (piece, N = 2, 4, 8 before, the same after, what changed).
ROUTINE_PIECES = [
    ("AVX-512 loops' frame realigned to 64 bytes", (5.8, 11.3, 16.4), (5.6, 8.1, 15.1),
     "built as told a 64-byte aligned stack: no frame, and EBP a seventh register"),
    ("four registers saved by the C++ entry", (5.7, 8.1, 15.1), (5.4, 7.8, 15.0),
     "not taken: measured with the entry written out, which saves none"),
    ("the entry's checks, choice of loop and second set of arguments", (5.6, 9.1, 15.0), (4.9, 8.1, 14.4),
     "a routine per path and N chosen at Open, reading the output and inputs from one flat record; "
     "processProduct is four instructions and a jump to it, and at N = 2 and 3 the passes run in it"),
    ("a routine of nothing but the checks and the passes, N = 2 only", (5.6,), (4.8,),
     "not kept: measured as the most a routine of its own could save"),
]
ROUTINE_PROFILE_CALL_NS = 5.0  # the median call of the profiled run
ROUTINE_PROFILE = [  # N = 2, block 64: the DLL's share of cpu-clock samples (perf record), by address
    ("the host's timing loop (in modhost, 32-bit)", 0.095),
    ("processProduct (record, routine, jump)", 0.034),
    ("the routine's set-up (three registers saved, checks, start and count read from the stack, pointers)", 0.135),
    ("the eight passes", 0.672),
    ("after the passes (rest test, vzeroupper, restores, return)", 0.064),
]


def routine_pieces_section():
    lines = ["", "## The 32-bit DLL's call of 64 samples, piece by piece (measured by hand)", "",
             "Not part of a `scripts/bench` run: the variants compared are not kept. `modhost bench` on "
             "the DLL under wine, pinned, the fastest of three interleaved processes, ns per call "
             "for N = 2, 4, 8.", "",
             "| piece | before | after | change |", "|---|---|---|---|"]
    for piece, before, after, change in ROUTINE_PIECES:
        lines.append(f"| {piece} | {' / '.join(fmt(v, 1) for v in before)} | "
                     f"{' / '.join(fmt(v, 1) for v in after)} | {change} |")
    lines += ["", f"Where the DLL's call goes at N = 2 now ({fmt(ROUTINE_PROFILE_CALL_NS, 1)} ns, the median "
              "call of the profiled run; the native library takes 4.3, all of it the passes' throughput), "
              "from `perf record -e cpu-clock` under wine, by address:", "",
              "| part | share of samples | ns per call |", "|---|---|---|"]
    for part, share in ROUTINE_PROFILE:
        lines.append(f"| {part} | {share * 100:.1f} % | {fmt(share * ROUTINE_PROFILE_CALL_NS, 2)} |")
    lines += ["", "With these the DLL took 1.32 / 1.24 / 1.07 times as long as the native library at "
              "block 64 before and 1.07 / 1.09 / 1.02 after, in the runs of `scripts/bench` on an AVX-512 "
              "EPYC (1.06-1.13 at N = 2 and 4 in runs by hand): the goal of 1.05 is met at N = 8 only. "
              "What is left is not the module's choice "
              "or its bookkeeping: the routine the host calls finds its record and jumps, the routine "
              "checks its arguments once and runs the passes from one base register, and no countdown "
              "runs on a varying output (the winding-down routine is a different one). A routine "
              "written with nothing but the checks and the passes took 4.8 ns, as this one does. The "
              "rest is what a 32-bit call costs around 64 samples of work: the host's loop passes "
              "three arguments on the stack and counts its calls in two registers, the routine saves "
              "three registers, reads its arguments back from the stack before any pointer is known, "
              "and restores them after; natively all of it overlaps the passes (an empty routine costs "
              "1.1 ns a call in the DLL and 1.6 natively, so the call alone is not slower), in the DLL "
              "about 0.5 ns of it does not. Sampling by address lays some of the first loads' wait on "
              "the set-up before them, so the passes' share reads low.",
              "", "A call of 64 samples in the DLL also moves with where its code lands: two builds "
              "whose routines for N = 3 differed in little more than register names took 6.1 and 7.1 ns, every run "
              "alike. The same DLL measured with other jobs on the other cores (load average 9) took "
              "9.3 ns at N = 4 against 7.5 natively, every round alike: its short calls move with the "
              "machine's load more than the native library's do, so the figures table above can miss "
              "where a quieter run met, and the reverse."]
    return lines


def load(path):
    """The run's context and two tables from one kernel_bench JSON file:
    - (kind, job, N, block) -> ns per sample: the fastest repetition, except in the cold case.
      The machine is shared: other jobs only ever add time to a repetition, so the fastest one
      is the steadiest figure of the code. The cold case measures a slow state on purpose, so
      it keeps the median of its repetitions.
    - (path, N, block) -> a kernel path's time over its floor (b)'s, both timed in alternate
      turns within each repetition: the median of the repetitions' ratios."""
    data = json.loads(Path(path).read_text())
    repetitions, ratios = {}, {}
    for run in data["benchmarks"]:
        fields = dict(part.split("=", 1) for part in run["run_name"].split("/") if "=" in part)
        prefix = run["run_name"].split("/", 1)[0]
        aggregate = run.get("run_type") == "aggregate"
        if prefix == "paired":
            if not aggregate:
                key = (fields["job"].split(":", 1)[1], int(fields["N"]), int(fields["block"]))
                ratios.setdefault(key, []).append(run["ratio"])
            continue
        kind = prefix if prefix in ("call", "cold") else fields.get("inputs", "ordinary")
        if aggregate:
            if kind != "cold" or run.get("aggregate_name") != "median":
                continue
        elif kind == "cold":
            continue
        key = (kind, fields["job"], int(fields["N"]), int(fields["block"]))
        # CPU time: time spent descheduled is not the kernel's. The cold case times its one call
        # by hand (the scalar work before it is CPU time too).
        elapsed = run["real_time"] if kind == "cold" else run["cpu_time"]
        to_ns = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
        repetitions.setdefault(key, []).append(elapsed * to_ns / int(fields["block"]))
    times = {key: min(values) for key, values in repetitions.items()}
    in_turns = {key: sorted(values)[len(values) // 2] for key, values in ratios.items()}
    return data["context"], times, in_turns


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
        "The machine was shared with other jobs while it ran, which only ever add time: "
        "figures are the fastest of the repetitions (the cold case: their median), in CPU time.",
    ]


def load_modhost(path):
    """(where, library, inputs, block) -> the fastest round's ns per call (each round is one
    process, whose own figure is the median of its timings)."""
    rounds = {}
    if not path or not Path(path).exists():
        return {}
    pattern = re.compile(r"^(\w+) (\S+): (\d+) inputs, block (\d+), .*?([0-9.]+) ns per call")
    for line in Path(path).read_text().splitlines():
        match = pattern.match(line)
        if match:
            where, library, inputs, block, ns = match.groups()
            name = Path(library).stem
            rounds.setdefault((where, name, int(inputs), int(block)), []).append(float(ns))
    return {key: min(values) for key, values in rounds.items()}


def fmt(value, digits=3):
    return "—" if value is None else f"{value:.{digits}f}"


def ratio(numerator, denominator):
    return None if numerator is None or denominator is None else numerator / denominator


# The goals of the figures table, each a ratio measured side by side in one run.
KERNEL_OVER_FLOOR_GOALS = ((1024, 1.05), (64, 1.15))
DLL_OVER_NATIVE_GOAL = 1.05
GENERAL_RULE_GOAL = 8.0
SMALL_CALLS_GOAL = 1.0


def rule_speed_up(in_turns, n, block):
    """The general rule as the module runs it against the one-sample rule, timed in turns."""
    turns = in_turns.get(("dispatched", n, block))
    return None if not turns else 1.0 / turns


def figures_section(chosen, in_turns, modhost):
    """The six figures the kernel and the library are held to, in one table."""
    rows = []
    def row(name, cells, worst, goal_text, met):
        rows.append(f"| {name} | {cells} | {goal_text} | {'—' if worst is None else ('met' if met(worst) else 'missed')} |")
    for block, limit in KERNEL_OVER_FLOOR_GOALS:
        values = {n: in_turns.get((chosen, n, block)) for n in GOAL_COUNTS}
        known = {n: v for n, v in values.items() if v is not None}
        worst_n = max(known, key=known.get) if known else None
        row(f"{chosen} kernel / floor (b), block {block}, worst N of 2–8",
            f"{fmt(known[worst_n], 2)} (N {worst_n}; range {fmt(min(known.values()), 2)}–{fmt(max(known.values()), 2)})"
            if known else "—", known.get(worst_n), f"≤ {limit:.2f}", lambda v, limit=limit: v <= limit)
    for block in (1024, 64):
        values = [ratio(modhost.get(("wine", "tanvelle", n, block)), modhost.get(("native", "tanvelle", n, block)))
                  for n in (2, 4, 8)]
        known = [v for v in values if v is not None]
        row(f"32-bit DLL under wine / native library, block {block}, N 2/4/8",
            " / ".join(fmt(v, 2) for v in values), max(known) if known else None,
            f"≤ {DLL_OVER_NATIVE_GOAL:.2f}", lambda v: v <= DLL_OVER_NATIVE_GOAL)
    speed_ups = {(n, block): rule_speed_up(in_turns, n, block) for n in (9, 12, 16) for block in (64, 1024)}
    known = {k: v for k, v in speed_ups.items() if v is not None}
    worst = min(known, key=known.get) if known else None
    row("general rule (N 9/12/16, blocks 64 and 1024) over a one-sample loop, worst",
        f"×{fmt(known[worst], 2)} (N {worst[0]}, block {worst[1]}; range ×{fmt(min(known.values()), 2)}–×{fmt(max(known.values()), 2)})"
        if known else "—", known.get(worst), f"≥ ×{GENERAL_RULE_GOAL:g}", lambda v: v >= GENERAL_RULE_GOAL)
    small = {(n, c): ratio(modhost.get(("native", "tanvelle", n, c)), modhost.get(("native", "plain_loop_module", n, c)))
             for n in (2, 8, 9, 16) for c in (1, 4, 7)}
    known = {k: v for k, v in small.items() if v is not None}
    worst = max(known, key=known.get) if known else None
    row("counts 1–7 against a plain-loop module (N 2/8/9/16, counts 1/4/7), worst",
        f"{fmt(known[worst], 2)} (N {worst[0]}, count {worst[1]})" if known else "—", known.get(worst),
        f"≤ {SMALL_CALLS_GOAL:.1f}", lambda v: v <= SMALL_CALLS_GOAL)
    return ["", "## The figures", "",
            f"Each a ratio of two jobs measured side by side in this run, pinned to one CPU: the "
            f"kernel on the path chosen here (`{chosen}`) against floor (b) on the same instruction "
            "set, and the general rule against the one-sample rule, in alternate turns of a few "
            "microseconds within one benchmark (the median of the repetitions); the libraries through "
            "their C surface with `modhost bench`, in rounds that interleave every case in separate "
            "processes (the fastest round). The 32-bit DLL runs its own widest path under wine on "
            "the same CPU (as the native library does) and is compared with the native library.", "",
            "| figure | measured | goal | |", "|---|---|---|---|"] + rows


def main(json_path, modhost_path, out_md, out_svg):
    context, times, in_turns = load(json_path)
    get = lambda job, n, block, kind="ordinary": times.get((kind, job, n, block))
    chosen = context.get("chosen_path", "portable")
    counts = sorted({key[2] for key in times})
    paths = [job for job in ("ours:avx512", "ours:avx2", "ours:sse2", "ours:portable")
             if any(key[1] == job for key in times)]
    floor = f"floor:{chosen}" if any(k[1] == f"floor:{chosen}" for k in times) else "floor:sse2"
    floor_b = floor.replace("floor:", "floor-mul:")
    modhost = load_modhost(modhost_path)

    lines = ["# Performance of the product kernel", "",
             "Measured by `scripts/bench` (Google Benchmark, `bench/kernel_bench.cpp`); regenerate "
             "it rather than editing it.", "", "## Machine", ""]
    lines += machine_description(context)
    lines += figures_section(chosen, in_turns, modhost)
    lines += ["", "## Time per output sample (ns)", "",
              "`ours` is `writeProduct` as the module calls it (the path chosen at load); the "
              "paths are run one by one as well. `floor` (a) widens every input and narrows one "
              "result per sample on the chosen instruction set, with no multiplications; "
              "`floor-mul` (b) also multiplies every widened input by the scale, no "
              "multiplication waiting on another: every input must be widened and every "
              "multiplication made, so (b) is the floor of the job itself. `volk-float` "
              "(single-precision multiplies) and `memcpy` of the inputs are bounds that do not "
              "give our results. VOLK and Eigen do the same job (see `bench/baselines/`); for "
              "N = 1 ours is a copy, theirs a round trip through double.", ""]
    columns = ["ours:dispatched"] + paths + [floor, floor_b, "scalar", "volk", "eigen", "volk-float", "memcpy"]
    for block in (1024, 64):
        lines += [f"### Block of {block} samples", "",
                  "| N | " + " | ".join(c.replace("ours:dispatched", "ours") for c in columns) + " |",
                  "|---" * (len(columns) + 1) + "|"]
        for n in counts:
            lines.append(f"| {n} | " + " | ".join(fmt(get(c, n, block)) for c in columns) + " |")
        lines += ["", f"Ratios at block {block} (× means how many times ours is faster, "
                  "except `ours/floor`):", "",
                  "| N | ours/floor (a) | ours/floor (b) | VOLK/ours | Eigen/ours | scalar/ours | scalar/sse2 |",
                  "|---|---|---|---|---|---|---|"]
        for n in counts:
            ours = get("ours:dispatched", n, block)
            lines.append(f"| {n} | {fmt(ratio(ours, get(floor, n, block)), 2)} | "
                         f"{fmt(ratio(ours, get(floor_b, n, block)), 2)} | "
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

    wide_paths = [p.split(":")[1] for p in paths if p in ("ours:avx512", "ours:avx2")]
    lines += ["", "## Each wide path against its own floors", "",
              "The path's time per sample and its ratio to the floors on the same instruction "
              "set: (a) conversions only, (b) conversions and one multiplication per input. "
              "`in turns` times the path and (b) in alternate turns of a few microseconds within "
              "one benchmark (the tenth-fastest turn of each, the median of the repetitions), "
              "so that load from elsewhere falls on both alike; the goals use it.", ""]
    for block in (1024, 64):
        lines += [f"Block {block}:", "", "| N | " + " | ".join(
            f"{p} (ns) | {p}/(b) | {p}/(b) in turns | {p}/(a)" for p in wide_paths) + " |",
            "|---" * (1 + 4 * len(wide_paths)) + "|"]
        for n in GOAL_COUNTS:
            cells = []
            for p in wide_paths:
                t = get(f"ours:{p}", n, block)
                cells += [fmt(t), fmt(ratio(t, get(f"floor-mul:{p}", n, block)), 2),
                          fmt(in_turns.get((p, n, block)), 2),
                          fmt(ratio(t, get(f"floor:{p}", n, block)), 2)]
            lines.append(f"| {n} | " + " | ".join(cells) + " |")
        lines.append("")

    rule_counts = [n for n in counts if n >= 9]
    lines += ["## The general rule (N ≥ 9), several passes at a time", "",
              "`one-sample` is the general rule as it was, one sample at a time (the inputs four "
              "at a time); the speed-up is ours (dispatched) against it, in the same process.", "",
              "| N | block | one-sample (ns) | ours (ns) | " + " | ".join(p.split(":")[1] for p in paths) +
              " | speed-up | speed-up in turns |",
              "|---|---|---|---|" + "---|" * len(paths) + "---|---|"]
    for n in rule_counts:
        for block in (1024, 64):
            old_rule = get("one-sample-rule", n, block)
            lines.append(f"| {n} | {block} | {fmt(old_rule)} | {fmt(ours_at(get, n, block))} | " +
                         " | ".join(fmt(get(p, n, block)) for p in paths) +
                         f" | {fmt(ratio(old_rule, ours_at(get, n, block)), 2)} | "
                         f"{fmt(rule_speed_up(in_turns, n, block), 2)} |")

    cold_jobs = list(dict.fromkeys(["ours:dispatched", f"ours:{chosen}", "ours:avx2", floor, floor_b]))
    lines += ["", "## The cold case: one call after 20 ms of scalar work", "",
              "Each timed call follows 20 ms of integer-only work, as a host that calls once per "
              "block and does other work between may see it: the wide vector units have gone "
              "idle and come back slowly. Time per sample (ns), and the ratio to the same job "
              "warm.", "",
              "| N | block | " + " | ".join(f"{j} cold | cold/warm" for j in cold_jobs) + " |",
              "|---|---|" + "---|---|" * len(cold_jobs)]
    for n in (2, 8):
        for block in (64, 1024):
            cells = []
            for j in cold_jobs:
                c = get(j, n, block, "cold")
                cells += [fmt(c), fmt(ratio(c, get(j, n, block)), 1)]
            lines.append(f"| {n} | {block} | " + " | ".join(cells) + " |")

    big = [b for b in sorted({k[3] for k in times if k[1] == "stream"})]
    lines += ["", "## Blocks beyond the caches", "",
              "Ours against a stream that reads the same N input blocks and writes one output "
              "block, with single-precision adds between (`bench/baselines/memory_stream.cpp`). "
              "Time per sample (ns).", "",
              "| N | block | ours | stream | ours/stream |", "|---|---|---|---|---|"]
    for n in (2, 8):
        for block in big:
            o, st = get("ours:dispatched", n, block), get("stream", n, block)
            lines.append(f"| {n} | 2^{block.bit_length() - 1} | {fmt(o)} | {fmt(st)} | {fmt(ratio(o, st), 2)} |")

    if modhost:
        lines += ["", "## Through the C surface: `modhost bench`", "",
                  "Module 0 driven by process calls alone, its buffers in one arena, each on a "
                  "64-byte boundary and a cache line further modulo 4 KiB than the one before, "
                  "the output first; the fastest of interleaved rounds in separate processes, "
                  "pinned to one CPU. The 32-bit DLL runs under wine, natively on the same CPU.", "",
                  "Native library against the DLL (ns per sample):", "",
                  "| N | block | native | DLL | DLL/native |", "|---|---|---|---|---|"]
        for n in (2, 4, 8):
            for block in (64, 1024):
                nat, dll = modhost.get(("native", "tanvelle", n, block)), modhost.get(("wine", "tanvelle", n, block))
                lines.append(f"| {n} | {block} | {fmt(nat and nat / block)} | {fmt(dll and dll / block)} | {fmt(ratio(dll, nat), 2)} |")
        lines += ["", "Small calls against a module on a plain loop (`bench/plain_loop_module/`), "
                  "natively (ns per call):", "",
                  "| N | count | ours | plain loop | ours/plain |", "|---|---|---|---|---|"]
        for n in (2, 8, 9, 16):
            for block in (1, 4, 7):
                o, pl = modhost.get(("native", "tanvelle", n, block)), modhost.get(("native", "plain_loop_module", n, block))
                lines.append(f"| {n} | {block} | {fmt(o, 1)} | {fmt(pl, 1)} | {fmt(ratio(o, pl), 2)} |")

    lines += routine_pieces_section()

    lines += ["", "## Goals (block 1024 unless stated, N from 2 to 8)", "", "| goal | result |", "|---|---|"]
    def goal(name, values, test):
        missed = [f"N={n}: {fmt(v, 2)}" for n, v in values if v is None or not test(v)]
        worst = [v for _, v in values if v is not None]
        summary = "met" if not missed else "missed at " + ", ".join(missed)
        span = f" (range {fmt(min(worst), 2)}–{fmt(max(worst), 2)})" if worst else ""
        lines.append(f"| {name} | {summary}{span} |")
    each = lambda f: [(n, f(n)) for n in GOAL_COUNTS]
    ours = lambda n, block=1024: get("ours:dispatched", n, block)
    # The goal is the chosen path's: the others are shown above for comparison.
    for p in [p for p in wide_paths if p == chosen]:
        for block, limit in KERNEL_OVER_FLOOR_GOALS:
            goal(f"{p} path ≤ {limit:.2f}× of floor (b) at block {block}, timed in turns",
                 each(lambda n: in_turns.get((p, n, block),
                                             ratio(get(f"ours:{p}", n, block), get(f"floor-mul:{p}", n, block)))),
                 lambda v, limit=limit: v <= limit)
    for block in (1024, 64):
        goal(f"general rule ≥ {GENERAL_RULE_GOAL:g}× its one-sample speed at block {block} (N = 9, 12, 16), timed in turns",
             [(n, rule_speed_up(in_turns, n, block) or ratio(get("one-sample-rule", n, block), ours(n, block)))
              for n in rule_counts],
             lambda v: v >= GENERAL_RULE_GOAL)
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
    goal("beyond the caches (2^26 samples) within 1.2× of the stream (N = 2, 8)",
         [(n, ratio(get("ours:dispatched", n, 1 << 26), get("stream", n, 1 << 26))) for n in (2, 8)],
         lambda v: v <= 1.2)
    if modhost:
        for block in (64, 1024):
            goal(f"DLL ≤ 1.05× the native library at block {block} (N = 2, 4, 8)",
                 [(n, ratio(modhost.get(("wine", "tanvelle", n, block)), modhost.get(("native", "tanvelle", n, block))))
                  for n in (2, 4, 8)], lambda v: v <= 1.05)
        for count in (1, 4, 7):
            goal(f"count {count} no slower than the plain-loop module (N = 2, 8, 9, 16)",
                 [(n, ratio(modhost.get(("native", "tanvelle", n, count)), modhost.get(("native", "plain_loop_module", n, count))))
                  for n in (2, 8, 9, 16)], lambda v: v <= 1.0)
    lines += ["", "The cold case has no goal: it shows what the core's power state costs a "
              "call, for the kernel and the floors alike.", ""]
    lines += ["", "## Reading the figures", ""]
    if not any(key[1] == "ours:avx512" for key in times):
        lines.append("- This CPU has no AVX-512, so the AVX-512 path is neither measured nor run "
                     "by the tests here; it is built into both binaries and chosen where the CPU "
                     "and the operating system support it.")
    lines += [
        "- N ≤ 0 and N ≥ 9 take the general rule (each input times ten, then 0.1). Each "
        "sample keeps that order of multiplications, so the bits are those of a loop that takes "
        "one sample at a time, but several passes of samples are in flight at once: the chain "
        "of two multiplications per input is latency, and independent samples fill it.",
        "- Floor (a) leaves out the multiplications, which are not free beside the conversions; "
        "floor (b) adds one per input, none waiting on another. What remains between the "
        "kernel and (b) is the latency of each pass's chain and the loop's control. The "
        "multiplications of one sample keep a fixed order, which is what gives every path the "
        "same bits, so they cannot be regrouped into fewer or shorter chains. The 64-bit "
        "AVX2 loops (and from N = 4 on the AVX-512 ones) carry two passes side by side, which "
        "overlaps two chains in program order as well as in the core, and from N = 4 on the "
        "64-bit AVX-512, AVX2 and SSE2 loops skew the "
        "passes by one stage: each turn starts the next passes' chains and finishes the current "
        "ones', so no turn waits on a whole chain. The 32-bit loops do neither: with eight "
        "vector registers both were slower there.",
        "- Every case runs 50 ms before it is timed, and the hot loops of the kernel and the "
        "floors start on 64-byte boundaries: a cold core, or a loop that straddles a cache "
        "line, measures the core's state or the linker's placement instead of the code.",
        "- Buffers are laid out as an allocator would lay them out, a cache line apart modulo "
        "4 KiB with the output first. Blocks that all start at one offset in a page, or an "
        "output a few passes ahead of an input modulo 4 KiB (4K aliasing), slow every "
        "implementation down by up to 3× and measure the layout instead of the code.",
        "- A call of a few dozen samples or fewer can take up to twice as long in one process "
        "as in the next: it depends on where the loader puts the stack, the heap and the code "
        "(with address randomisation off, every run gives the same figure). `modhost bench` lays its buffers out "
        "in one arena, each a cache line further modulo 4 KiB, so the layout is the same in every "
        "build, and `scripts/bench` takes the fastest of several processes; small-call figures are "
        "still the least steady here.",
        "- Other jobs shared the machine: single figures can be off by tens of percent, so "
        "compare within a row and rerun `scripts/bench` before reading much into one cell.",
    ]
    lines += ["", "## Chart", "", "![ns per sample at block 1024](performance.svg)", ""]
    Path(out_md).write_text("\n".join(lines))
    Path(out_svg).write_text(chart(counts, get, floor, floor_b))


def ours_at(get, n, block):
    return get("ours:dispatched", n, block)


def chart(counts, get, floor, floor_b):
    series = [("ours", "ours:dispatched", "#1f77b4"), ("floor (a)", floor, "#bbbbbb"),
              ("floor (b)", floor_b, "#7f7f7f"), ("one-sample rule", "one-sample-rule", "#9467bd"),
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
        x = left + s * (width - left) // len(series)
        out.append(f'<rect x="{x}" y="{height - 22}" width="12" height="12" fill="{colour}"/>')
        out.append(f'<text x="{x + 16}" y="{height - 12}">{label}</text>')
    out.append("</svg>\n")
    return "\n".join(out)


if __name__ == "__main__":
    main(*sys.argv[1:5])
