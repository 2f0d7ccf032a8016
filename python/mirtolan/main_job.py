"""The main job: the exact leave-p-out risk curve of the kNN classifier for k = 1 ... 40 and a few
test-set sizes p, as a table with the best k and a PNG plot.

    python3 -m mirtolan.main_job [data.csv [column]] [--p 1,10,50] [--k-max 40]
                                 [--out build/risk_curve.png] [--no-scale]

Without a file it uses the built-in data (data/pima_tr.csv, column "type"). With a file, every
other numeric column is a coordinate; rows with a missing value are dropped.
"""

import argparse
import csv
import math
import os
import sys
import time

import numpy as np

from . import _api

HERE = os.path.dirname(os.path.abspath(__file__))
BUILTIN = os.path.normpath(os.path.join(HERE, "..", "..", "data", "pima_tr.csv"))
MISSING = {"", "na", "nan", "null", "?"}


class ProgressBar:
    """A bar on stderr that appears only once the work has lasted more than half a second."""

    def __init__(self, label, stream=sys.stderr, delay=0.5):
        self.label, self.stream, self.delay = label, stream, delay
        self.start = time.monotonic()
        self.shown = False
        self.last = 0.0

    def __call__(self, done, total):
        elapsed = time.monotonic() - self.start
        if done < total and (elapsed < self.delay or elapsed - self.last < 0.2):
            return  # short work shows no bar; long work redraws it five times a second
        if done == total and not self.shown:
            return
        self.shown, self.last = True, elapsed
        width = 30
        filled = width * done // total
        eta = elapsed / done * (total - done)
        self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (width - filled)}] "
                          f"{done}/{total}  {elapsed:5.1f} s, {eta:5.1f} s left ")
        if done == total:
            self.stream.write("\n")
        self.stream.flush()


def read_csv(path, column):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if not rows:
        raise ValueError(f"{path} is empty")
    header, body = [h.strip() for h in rows[0]], [r for r in rows[1:] if r]
    if column is None:
        column = header[-1]
    if column not in header:
        raise ValueError(f"{path} has no column {column!r}; columns: {', '.join(header)}")
    target = header.index(column)
    body = [r for r in body if len(r) == len(header)]
    kept = [r for r in body if all(v.strip().lower() not in MISSING for v in r)]
    if len(kept) < len(body):
        print(f"note: dropped {len(body) - len(kept)} rows with a missing value", file=sys.stderr)
    features, names = [], []
    for c, name in enumerate(header):
        if c == target:
            continue
        try:
            features.append([float(r[c]) for r in kept])
            names.append(name)
        except ValueError:
            print(f"note: column {name!r} is not numeric and is not used", file=sys.stderr)
    if not names:
        raise ValueError(f"{path} has no numeric column besides {column!r}")
    y = np.array([r[target].strip() for r in kept])
    return np.array(features, dtype=np.float64).T, y, names, column


def standardise(x):
    """Each coordinate centred and divided by its standard deviation, so that no unit dominates
    the Euclidean distance; constant columns are only centred."""
    sd = x.std(axis=0, ddof=1)
    sd[~(sd > 0)] = 1.0
    return (x - x.mean(axis=0)) / sd


def choose_grid(n, k_max, ps):
    k_max = min(k_max, n - 1)
    if ps is None:
        ps = sorted({1, max(1, n // 20), max(1, n // 4), max(1, n // 2)})
    ps = [p for p in ps if k_max + p <= n] or [1]
    k_max = min(k_max, n - max(ps))
    return list(range(1, k_max + 1)), ps


def table(curve):
    ks, ps, risk = curve.k, curve.p, curve.risk
    best = {p: k for p, k, _ in curve.best()}
    lines = ["    k  " + "".join(f"{'p = ' + str(p):>12}" for p in ps)]
    for b, k in enumerate(ks):
        cells = "".join(f"{risk[a, b]:>11.4f}{'*' if best[p] == k else ' '}"
                        for a, p in enumerate(ps))
        lines.append(f"{k:5d}  {cells}")
    lines.append("")
    lines.append("best k (smallest risk, * above; ties go to the smallest k):")
    for p, k, r in curve.best():
        lines.append(f"  p = {p:<4d} k = {k:<3d} risk = {r:.4f}")
    return "\n".join(lines)


def plot(curve, path, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 5), dpi=100)
    for a, p in enumerate(curve.p):
        line, = ax.plot(curve.k, curve.risk[a], marker="o", markersize=3, label=f"p = {p}")
        bk = curve.k[int(np.argmin(curve.risk[a]))]
        ax.plot([bk], [curve.risk[a].min()], marker="*", markersize=12, color=line.get_color())
    ax.set_xlabel("k (neighbours in the vote)")
    ax.set_ylabel("exact leave-p-out risk (misclassification)")
    ax.set_title(title)
    ax.grid(True, alpha=0.3)
    ax.legend(title="test-set size (star: best k)")
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path)
    plt.close(fig)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="main-job", description=__doc__.split("\n\n")[0])
    ap.add_argument("csv", nargs="?", help="a CSV file with a header (default: built-in data)")
    ap.add_argument("column", nargs="?", help="the class column (default: the last one)")
    ap.add_argument("--p", help="test-set sizes, comma-separated (default: 1, n/20, n/4, n/2)")
    ap.add_argument("--k-max", type=int, default=40, help="largest k (default 40)")
    ap.add_argument("--out", default=os.path.join("build", "risk_curve.png"), help="PNG path")
    ap.add_argument("--no-scale", action="store_true", help="use the coordinates as they are")
    ap.add_argument("--threads", type=int, help="one grid call on this many threads instead of "
                    "one call per (k, p) (ranks equidistant neighbours by row number)")
    args = ap.parse_args(argv)

    path = args.csv or BUILTIN
    column = args.column if args.csv else (args.column or "type")
    try:
        x, y, names, column = read_csv(path, column)
        if not args.no_scale:
            x = standardise(x)
        ps = [int(v) for v in args.p.split(",")] if args.p else None
        ks, ps = choose_grid(len(y), args.k_max, ps)
        what = "built-in data: Pima.tr, 200 women" if not args.csv else path
        print(f"mirtolan {_api._library.version()}: {what}")
        print(f"n = {len(y)} observations, d = {len(names)} coordinates ({', '.join(names)}"
              f"{', standardised' if not args.no_scale else ''}), class column {column!r}")
        curve = _api.lpo_risk(x, y, k=ks, p=ps, progress=ProgressBar("leave-p-out"),
                              threads=args.threads)
    except (OSError, ValueError) as exc:
        print(f"main-job: {exc}", file=sys.stderr)
        return 2
    print(f"classes: {curve.labels[0]!r} -> 0, {curve.labels[1]!r} -> 1")
    print(f"exact leave-p-out risk of the kNN classifier (all C(n, p) splits, none drawn):\n")
    print(table(curve))
    plot(curve, args.out, f"kNN leave-p-out risk, {os.path.basename(path)} (n = {len(y)})")
    print(f"\nplot: {os.path.abspath(args.out)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
