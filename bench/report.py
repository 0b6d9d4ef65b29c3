"""The benchmark's table: printed, and written as Markdown, CSV and a chart."""
import csv
import os
import platform
import shutil
import subprocess
import time

from measure import summarise

MIB = 1024 * 1024


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def mib(value):
    return f"{value / MIB:.1f} MiB"


def verdict(ratio, limit):
    return "meets" if ratio <= limit else "MISSES"


def time_row(name, launcher, baseline, limit, note="", paired=None):
    """launcher: a Summary of wall times; baseline: a Summary or a number.
    paired, when given, is the median of the per-round ratios, and is the
    ratio judged; the ratio of the two medians goes into the note."""
    base = baseline if isinstance(baseline, (int, float)) else baseline.median
    ratio = launcher.median / base
    if paired is not None:
        note = (note + "; " if note else "") + \
            f"median of per-round ratios {paired:.3f} (judged), ratio of medians {ratio:.3f}"
        ratio = paired
    return dict(scenario=name, launcher=f"{ms(launcher.median)} ±{launcher.spread * 50:.0f}%",
                baseline=ms(base), ratio=ratio, target=f"≤ {limit:.2f}×", limit=limit,
                verdict=verdict(ratio, limit), note=note,
                launcher_value=launcher.median, baseline_value=base, unit="s")


def memory_row(name, launcher, baseline, allowance, target_text):
    """The limit is baseline + allowance, shown as a ratio to the baseline."""
    ratio = launcher / baseline
    limit = (baseline + allowance) / baseline
    return dict(scenario=name, launcher=mib(launcher), baseline=mib(baseline), ratio=ratio,
                target=f"≤ {target_text} (≤ {limit:.2f}×)", limit=limit,
                verdict=verdict(ratio, limit),
                note=f"launcher − relay = {mib(launcher - baseline)}",
                launcher_value=launcher, baseline_value=baseline, unit="bytes")


def size_row(name, value, baseline, limit, note=""):
    ratio = value / baseline
    return dict(scenario=name, launcher=f"{value:,} B", baseline=f"{baseline:,} B", ratio=ratio,
                target=f"≤ {limit:.2f}×", limit=limit, verdict=verdict(ratio, limit), note=note,
                launcher_value=value, baseline_value=baseline, unit="bytes")


def count_row(name, value, limit, note=""):
    return dict(scenario=name, launcher=f"{value:.2f}", baseline="1 per file", ratio=value,
                target=f"≤ {limit:.2f}", limit=limit, verdict=verdict(value, limit), note=note,
                launcher_value=value, baseline_value=limit, unit="calls")


def info_row(name, value, baseline, unit, note=""):
    """A figure reported beside a baseline without a target."""
    text = (lambda v: f"{v:.1f} s") if unit == "s" else (lambda v: f"{v:,}")
    return dict(scenario=name, launcher=text(value), baseline=text(baseline), ratio=value / baseline,
                target="none", limit=None, verdict="(figure)", note=note,
                launcher_value=value, baseline_value=baseline, unit=unit)


def rate_row(name, value, baseline, note=""):
    """A throughput in bytes per second, shown in MB/s, without a target."""
    return dict(scenario=name, launcher=f"{value / 1e6:.1f} MB/s", baseline=f"{baseline / 1e6:.1f} MB/s",
                ratio=value / baseline, target="none", limit=None, verdict="(figure)", note=note,
                launcher_value=value, baseline_value=baseline, unit="bytes/s")


COLUMNS = ("scenario", "launcher", "baseline", "ratio", "target", "verdict")


def cells(row):
    return [f"{row[c]:.3f}" if c == "ratio" else str(row[c]) for c in COLUMNS]


def table_lines(rows):
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "|".join("---" for _ in COLUMNS) + "|"]
    return lines + ["| " + " | ".join(cells(r)) + " |" for r in rows]


def print_table(rows):
    table = [list(COLUMNS)] + [cells(r) for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(COLUMNS))]
    for n, line in enumerate(table):
        print("  ".join(v.ljust(w) for v, w in zip(line, widths)).rstrip())
        if n == 0:
            print("-" * (sum(widths) + 2 * (len(widths) - 1)))


def comparison_lines(bench):
    """The launcher against the one of --before-runtime, both in this run."""
    if not bench.comparisons:
        return []
    lines = ["", "## Against the launcher of the earlier runtime", "",
             f"The same payload linked against `{bench.args.before_runtime}`, timed in the same loops, "
             "interleaved. Ratios are judged as in the table above (medians of per-round ratios); the last "
             "column is the median of per-round quotients of the two launchers.", "",
             "| scenario | ratio now | ratio before | now / before, per round |", "|---|---|---|---|"]
    for scenario, now, before, quotient in bench.comparisons:
        lines.append(f"| {scenario} | {now:.3f} | {before:.3f} | {quotient:.3f} |")
    return lines


def load_text(bench):
    loads = sorted(getattr(bench, "loads", []))
    if not loads:
        return ""
    return (f"Load average (1 min) after each round: median {loads[len(loads) // 2]:.1f}, "
            f"lowest {loads[0]:.1f}, highest {loads[-1]:.1f}. ")


def write_all(directory, rows, bench):
    os.makedirs(directory, exist_ok=True)
    print()
    print_table(rows)
    extra = comparison_lines(bench)
    if extra:
        print("\n".join(extra))
    write_csv(os.path.join(directory, "bench.csv"), rows)
    write_runs_csv(os.path.join(directory, "runs.csv"), bench)
    chart = write_chart(os.path.join(directory, "bench.png"), [r for r in rows if r["limit"] is not None])
    write_markdown(os.path.join(directory, "bench.md"), rows, bench, chart)
    print(f"\nresults in {directory}: bench.md, bench.csv, runs.csv" + (", bench.png" if chart else ""))


def write_csv(path, rows):
    fields = ["scenario", "launcher_value", "baseline_value", "unit", "ratio", "limit", "verdict", "note"]
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow({**r, "ratio": f"{r['ratio']:.4f}",
                        "limit": "" if r["limit"] is None else f"{r['limit']:.4f}"})


def write_runs_csv(path, bench):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["kind", "scenario", "variant", "round", "wall_s", "cpu_s", "wineserver_cpu_s",
                    "peak_rss_bytes", "peak_working_set_bytes", "harness_elapsed_us"])
        for scenario, variant, r, wall, rss, cpu, server in bench.samples:
            w.writerow(["timed", scenario, variant, r, f"{wall:.4f}", f"{cpu:.2f}", f"{server:.2f}",
                        rss * 1024, "", ""])
        for variant, r, ws, elapsed in bench.memory:
            w.writerow(["harness", "memory", variant, r, "", "", "", "", ws, elapsed])


def variant_lines(bench):
    lines = ["| scenario | variant | median | IQR | min | max | CPU | wineserver CPU | runs (ms, in order) |",
             "|---|---|---|---|---|---|---|---|---|"]
    seen = []
    for s in bench.samples:
        if (s[0], s[1]) not in seen:
            seen.append((s[0], s[1]))
    for scenario, variant in seen:
        mine = [s for s in bench.samples if s[0] == scenario and s[1] == variant]
        walls = [s[3] for s in mine]
        st = summarise(walls)
        cpu = summarise([s[5] for s in mine]).median
        server = summarise([s[6] for s in mine]).median
        lines.append(f"| {scenario} | {variant} | {ms(st.median)} | {ms(st.q3 - st.q1)} | "
                     f"{ms(st.low)} | {ms(st.high)} | {ms(cpu)} | {ms(server)} | "
                     f"{' '.join(f'{w * 1000:.0f}' for w in walls)} |")
    return lines


def memory_lines(bench):
    lines = ["| variant | peak RSS (Unix, median) | peak working set (harness, median) | harness elapsed (median) |",
             "|---|---|---|---|"]
    rss = {}
    for scenario, variant, _, _, kib, _, _ in bench.samples:
        key = {("cold", "launcher"): "cold launcher", ("warm", "launcher"): "warm launcher",
               ("warm", "relay"): "relay"}.get((scenario, variant))
        if key:
            rss.setdefault(key, []).append(kib * 1024)
    for key in ("cold launcher", "warm launcher", "relay"):
        ws = [m[2] for m in bench.memory if m[0] == key]
        el = [m[3] for m in bench.memory if m[0] == key]
        lines.append(f"| {key} | {mib(summarise(rss[key]).median)} | "
                     f"{mib(summarise(ws).median) if ws else 'n/a'} | "
                     f"{ms(summarise(el).median / 1e6) if el else 'n/a'} |")
    return lines


def write_markdown(path, rows, bench, chart):
    f = bench.facts
    calls = bench.calls
    load = os.getloadavg()
    lines = [
        "# Start-up benchmark",
        "",
        f"Run {time.strftime('%Y-%m-%d %H:%M')} on {platform.node() or 'this machine'}: "
        f"{os.cpu_count()} cores, load average {f['load_at_start']:.1f} at the start of the run "
        f"and {load[0]:.1f} at its end. "
        + load_text(bench) +
        "Other work ran on the machine at the same time, so single runs are noisy: "
        "the figures are medians of interleaved runs after warm-up runs.",
        "",
        f"Workload: {f['files']} files, {f['bytes']:,} bytes ({f['libraries']} PE files from "
        f"Debian's Wine package in {f['folders']} folders, plus the demo application); the largest "
        f"is {f['largest']} ({f['largest_bytes']:,} bytes). Payload {f['payload_bytes']:,} bytes "
        f"(index {f['index_bytes']:,}, data stream {f['data_bytes']:,}) for {f['entries']} entries; "
        f"the launcher is {f['launcher_bytes']:,} bytes.",
        "",
    ]
    lines += table_lines(rows)
    lines += ["", "Notes:", ""]
    lines += [f"- {r['scenario']}: {r['note']}" for r in rows if r["note"]]
    lines += [f"- Launcher times are median ±half the interquartile range; {bench.args.runs} timed rounds "
              f"of the cold and repair starts and {bench.args.warm_runs} of the warm starts, each after "
              f"{bench.args.warmup} warm-up rounds. Start ratios are medians of per-round ratios (launcher and "
              f"baseline of the same round; a cold floor is the sum of its programs' times in that round), "
              f"the others ratios of medians."]
    if bench.repeated:
        lines += [f"- Timed again after a failure that did not come again: {'; '.join(bench.repeated)}."]
    lines += comparison_lines(bench)
    if getattr(bench, "phases", None) is not None:
        lines += bench.phases.lines()
    if chart:
        lines += ["", f"![ratios against their targets]({os.path.basename(chart)})"]
    lines += ["", "## Runs", ""] + variant_lines(bench)
    lines += ["", "## Memory", ""] + memory_lines(bench)
    lines += ["", "## File calls of one warm start", "",
              f"Relay trace of one warm start, the launcher's own process. Win32 file calls made "
              f"from the launcher's image, for {f['entries']} payload entries:", "",
              "| function | calls | per entry |", "|---|---|---|"]
    for name, count in sorted(calls["by_function"].items(), key=lambda kv: (-kv[1], kv[0])):
        lines.append(f"| {name} | {count} | {count / f['entries']:.2f} |")
    lines += ["", f"ntdll file calls in the same process, from any module (start-up of the "
              f"run-time library and the loader included): {calls['nt_file_calls']}", "",
              "| function | calls |", "|---|---|"]
    for name, count in sorted(calls["nt_calls"].items(), key=lambda kv: (-kv[1], kv[0])):
        lines.append(f"| {name} | {count} |")
    lines += getattr(bench, "extra_markdown", [])
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def write_chart(path, rows):
    """A bar chart of each ratio as a share of its limit (1 = on the limit),
    labelled with the ratio and the limit, with gnuplot. Returns the path, or
    None when gnuplot is missing. Shares keep ratios near 1 (times) and near
    20 (memory against a small relay) readable on one axis."""
    if not shutil.which("gnuplot"):
        print("gnuplot is missing: no chart")
        return None
    data = path + ".dat"
    with open(data, "w") as f:
        for i, r in enumerate(rows):
            label = r["scenario"].replace('"', "'")
            share = r["ratio"] / r["limit"]
            f.write(f'{i} "{label}" {share:.4f} "{r["ratio"]:.2f} / {r["limit"]:.2f}" '
                    f'{1 if share <= 1 else 2}\n')
    top = max(1.2, max(r["ratio"] / r["limit"] for r in rows) * 1.15)
    script = f"""
set terminal pngcairo size 1200,660 font ",10"
set output "{path}"
set title "Measured ratio as a share of its limit (1.0 = at the target; labels: ratio / limit)"
set style fill solid 0.8 border -1
set boxwidth 0.7
set ylabel "ratio / limit"
set yrange [0:{top:.3f}]
set xrange [-0.6:{len(rows) - 0.4}]
set xtics rotate by -25 left noenhanced
set grid ytics
set key off
set bmargin 10
set rmargin 22
set palette defined (1 "#3a7d44", 2 "#c0392b")
unset colorbox
set cbrange [1:2]
set arrow from graph 0, first 1 to graph 1, first 1 nohead dt 2 lw 2 lc rgb "#444444"
plot "{data}" using 1:3:5:xtic(2) with boxes lc palette, \\
     "" using 1:3:4 with labels offset 0,0.8 noenhanced
"""
    done = subprocess.run(["gnuplot"], input=script.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    os.remove(data)
    if done.returncode != 0:
        print("gnuplot failed: " + done.stdout.decode(errors="replace"))
        return None
    return path
