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


def time_row(name, launcher, baseline, limit, note=""):
    """launcher: a Summary of wall times; baseline: a Summary or a number."""
    base = baseline if isinstance(baseline, (int, float)) else baseline.median
    ratio = launcher.median / base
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
    return dict(scenario=name, launcher=f"{value:.2f}", baseline="1 (the design)", ratio=value,
                target=f"≤ {limit:.2f}", limit=limit, verdict=verdict(value, limit), note=note,
                launcher_value=value, baseline_value=limit, unit="calls")


COLUMNS = ("scenario", "launcher", "baseline", "ratio", "target", "verdict")


def table_lines(rows):
    cells = [list(COLUMNS)] + [[r[c] if c != "ratio" else f"{r[c]:.3f}" for c in COLUMNS] for r in rows]
    lines = ["| " + " | ".join(row) + " |" for row in cells]
    lines.insert(1, "|" + "|".join("---" for _ in COLUMNS) + "|")
    return lines


def print_table(rows):
    widths = [max(len(str(r[c] if c != "ratio" else f"{r[c]:.3f}")) for r in rows + [dict(zip(COLUMNS, COLUMNS), ratio=0)])
              for c in COLUMNS]
    widths[3] = max(widths[3], 5)
    header = "  ".join(c.ljust(w) for c, w in zip(COLUMNS, widths))
    print(header)
    print("-" * len(header))
    for r in rows:
        values = [r[c] if c != "ratio" else f"{r[c]:.3f}" for c in COLUMNS]
        print("  ".join(str(v).ljust(w) for v, w in zip(values, widths)))


def write_all(directory, rows, bench):
    os.makedirs(directory, exist_ok=True)
    print()
    print_table(rows)
    write_csv(os.path.join(directory, "bench.csv"), rows)
    write_runs_csv(os.path.join(directory, "runs.csv"), bench)
    chart = write_chart(os.path.join(directory, "bench.png"), rows)
    write_markdown(os.path.join(directory, "bench.md"), rows, bench, chart)
    print(f"\nresults in {directory}: bench.md, bench.csv, runs.csv" + (", bench.png" if chart else ""))


def write_csv(path, rows):
    fields = ["scenario", "launcher_value", "baseline_value", "unit", "ratio", "limit", "verdict", "note"]
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow({**r, "ratio": f"{r['ratio']:.4f}", "limit": f"{r['limit']:.4f}"})


def write_runs_csv(path, bench):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["kind", "scenario", "variant", "round", "wall_s", "peak_rss_bytes",
                    "peak_working_set_bytes", "harness_elapsed_us"])
        for scenario, variant, r, wall, rss in bench.samples:
            w.writerow(["timed", scenario, variant, r, f"{wall:.4f}", rss * 1024, "", ""])
        for variant, r, ws, elapsed in bench.memory:
            w.writerow(["harness", "memory", variant, r, "", "", ws, elapsed])


def variant_lines(bench):
    lines = ["| scenario | variant | median | IQR | min | max | runs (ms, in order) |",
             "|---|---|---|---|---|---|---|"]
    seen = []
    for s in bench.samples:
        if (s[0], s[1]) not in seen:
            seen.append((s[0], s[1]))
    for scenario, variant in seen:
        walls = [s[3] for s in bench.samples if s[0] == scenario and s[1] == variant]
        st = summarise(walls)
        lines.append(f"| {scenario} | {variant} | {ms(st.median)} | {ms(st.q3 - st.q1)} | "
                     f"{ms(st.low)} | {ms(st.high)} | {' '.join(f'{w * 1000:.0f}' for w in walls)} |")
    return lines


def memory_lines(bench):
    lines = ["| variant | peak RSS (Unix, median) | peak working set (harness, median) | harness elapsed (median) |",
             "|---|---|---|---|"]
    rss = {}
    for scenario, variant, _, _, kib in bench.samples:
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
        f"{os.cpu_count()} cores, load average {load[0]:.1f} at the end of the run. "
        "Other work ran on the machine at the same time, so single runs are noisy: "
        "the figures are medians of interleaved runs after warm-up runs.",
        "",
        f"Workload: {f['files']} files, {f['bytes']:,} bytes ({f['libraries']} PE files from "
        f"Debian's Wine package in five subfolders, plus the demo application); the largest "
        f"is {f['largest']} ({f['largest_bytes']:,} bytes). Payload {f['payload_bytes']:,} bytes "
        f"(index {f['index_bytes']:,}, data stream {f['data_bytes']:,}) for {f['entries']} entries; "
        f"the launcher is {f['launcher_bytes']:,} bytes.",
        "",
    ]
    lines += table_lines(rows)
    lines += ["", "Notes:", ""]
    lines += [f"- {r['scenario']}: {r['note']}" for r in rows if r["note"]]
    lines += [f"- Launcher times are median ±half the interquartile range; "
              f"{bench.args.runs} timed rounds after {bench.args.warmup} warm-up rounds."]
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
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def write_chart(path, rows):
    """A bar chart of each ratio beside its limit, with gnuplot. Returns the
    path, or None when gnuplot is missing."""
    if not shutil.which("gnuplot"):
        print("gnuplot is missing: no chart")
        return None
    data = path + ".dat"
    with open(data, "w") as f:
        for r in rows:
            label = r["scenario"].replace('"', "'")
            f.write(f'"{label}" {r["ratio"]:.4f} {r["limit"]:.4f}\n')
    top = max(max(r["ratio"], r["limit"]) for r in rows) * 1.15
    script = f"""
set terminal pngcairo size 1200,640 font ",10"
set output "{path}"
set title "Launcher against its baselines: measured ratio and its limit (lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set ylabel "ratio to the baseline"
set yrange [0:{top:.3f}]
set xtics rotate by -25 left noenhanced
set key top left
set grid ytics
set bmargin 9
set rmargin 14
plot "{data}" using 2:xtic(1) title "measured" lc rgb "#3060c0", \\
     "" using 3 title "limit" lc rgb "#c0c0c0"
"""
    done = subprocess.run(["gnuplot"], input=script.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    os.remove(data)
    if done.returncode != 0:
        print("gnuplot failed: " + done.stdout.decode(errors="replace"))
        return None
    return path
