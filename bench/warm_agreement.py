"""How many rounds a warm-start ratio needs: two independent runs of the warm
starts at each round count, for both workloads, each judged by the median of
per-round ratios and by the ratio of medians. Writes warm-agreement.md."""
import os
import statistics
import sys
import time

import many_bench
from measure import paired_ratio, paired_trimmed_ratio, trimmed_ratio

PAIRS = (("the application", ("warm", "launcher"), ("warm", "SHELL32 relay")),
         ("many files", ("many warm", "launcher"), ("many warm", "SHELL32 relay")))


def one_run(bench, many, relay32, rounds):
    """Fresh samples of one run of both workloads' warm loops, as the full
    benchmark runs them; returns {workload: (paired, of medians)}."""
    bench.samples = []
    bench.run_rounds(bench.warm_variants(), rounds, bench.args.warmup, f"{rounds} rounds, warm: ")
    bench.run_rounds(many_bench.warm_variants(many, relay32), rounds, bench.args.warmup,
                     f"{rounds} rounds, many files, warm: ")
    figures = {}
    for name, mine, baseline in PAIRS:
        def median(key):
            return statistics.median(s[3] for s in bench.samples if (s[0], s[1]) == key)
        figures[name] = (paired_ratio(bench.samples, mine, baseline), median(mine) / median(baseline),
                         trimmed_ratio(bench.samples, mine, baseline),
                         paired_trimmed_ratio(bench.samples, mine, baseline))
    return figures


def run(bench, counts, runs=2):
    many, relay32 = many_bench.pack_tree(bench, bench.args.many_files)
    started = time.strftime("%Y-%m-%d %H:%M")
    load = os.getloadavg()[0]
    results = []     # (rounds, run, workload, paired, of medians, seconds)
    for rounds in counts:
        for n in range(runs):
            start = time.perf_counter()
            figures = one_run(bench, many, relay32, rounds)
            seconds = time.perf_counter() - start
            for name, (paired, of_medians, trimmed, paired_trimmed) in figures.items():
                results.append((rounds, n + 1, name, paired, of_medians, seconds, trimmed, paired_trimmed))
                print(f"{rounds} rounds, run {n + 1}, {name}: median of ratios {paired:.3f}, "
                      f"ratio of medians {of_medians:.3f}, ratio of trimmed means {trimmed:.3f}, "
                      f"trimmed mean of ratios {paired_trimmed:.3f}")
            sys.stdout.flush()
    lines = ["# Warm-start ratios: rounds needed for two runs to agree", "",
             f"Run {started} on {os.cpu_count()} cores, load average {load:.1f} at the start and "
             f"{os.getloadavg()[0]:.1f} at the end. Each run: {bench.args.warmup} warm-up rounds, then "
             f"the given number of interleaved rounds of the warm starts (launcher, bare relay, SHELL32 "
             f"relay and direct child for the application; launcher and SHELL32 relay for "
             f"{many.files} files), as the full benchmark runs them. Ratio: launcher against the "
             f"SHELL32 relay. Gap: the larger of two runs' ratios over the smaller, minus 1.", "",
             "| rounds | workload | estimator | run 1 / run 2 | gap |", "|---|---|---|---|---|"]
    estimators = ((3, "median of per-round ratios"), (4, "ratio of medians"),
                  (6, "ratio of 10 % trimmed means"), (7, "10 % trimmed mean of per-round ratios"))
    for rounds in counts:
        for name, _, _ in PAIRS:
            mine = [r for r in results if r[0] == rounds and r[2] == name]
            for column, estimator in estimators:
                values = [r[column] for r in mine]
                gap = (max(values) / min(values) - 1) * 100
                lines.append(f"| {rounds} | {name} | {estimator} | {' / '.join(f'{v:.3f}' for v in values)} | "
                             f"{gap:.1f} % |")
    lines += ["", "Seconds per run (both workloads): " +
              ", ".join(f"{rounds} rounds {statistics.mean(r[5] for r in results if r[0] == rounds):.0f}"
                        for rounds in counts)]
    path = os.path.join(bench.args.results, "warm-agreement.md")
    os.makedirs(bench.args.results, exist_ok=True)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    print("\n".join(lines))
