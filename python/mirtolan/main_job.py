"""The main job: the exact leave-p-out risk curve of the kNN classifier for k = 1 ... 40 and a few
test-set sizes p, beside the ordinary bootstrap's .632+ estimate for the same k, as a table with
the best k of each and a PNG plot.

    python3 -m mirtolan.main_job [data.csv [column]] [--p 1,10,50] [--k-max 40]
                                 [--out build/risk_curve.png] [--ignore col,...] [--no-scale]
                                 [--threads N]

Without a file it uses the built-in data (data/pima_tr.csv, column "type", two classes);
data/iris.csv with column Species has three. With a file, the class column may hold any number of
classes (coded in sorted order, the coding printed), every other numeric column is a coordinate
(--ignore leaves some out); rows with a missing value in a used column are dropped, and every row
and column left out is reported on stderr with the reason. Equidistant neighbours are ranked by
row order (the earlier line of the file first). Relative paths are taken from the current
directory.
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
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILTIN = os.path.join(REPO, "data", "pima_tr.csv")
# Cells read as missing, compared after stripping blanks and lower-casing.
MISSING = {"", "na", "n/a", "#n/a", "nan", "null", "none", "?", "-", "."}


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


def default_out():
    """build/risk_curve.png in the repository when the package runs from one, else in the current
    directory."""
    if os.path.isfile(os.path.join(REPO, "CMakeLists.txt")):
        return os.path.join(REPO, "build", "risk_curve.png")
    return "risk_curve.png"


def _lines(numbers, limit=5):
    shown = ", ".join(str(v) for v in numbers[:limit])
    return shown + (f" and {len(numbers) - limit} more" if len(numbers) > limit else "")


def _number(text):
    try:
        v = float(text)
    except ValueError:
        return None
    return v if math.isfinite(v) else None


def read_csv(path, column, ignore=(), notes=None):
    """Reads a CSV file with a header into (x, y, coordinate names, class column).

    The class column and every numeric column other than those in ``ignore`` are used; a column is
    numeric when each of its cells is a finite number or missing (blank, NA, N/A, NaN, null, ?, ...).
    Rows with a missing value in a used column are dropped; a missing value in a column that is not
    used drops nothing. Every column left out and every row dropped is reported in ``notes``, with
    the reason and the file's line numbers. A row with more or fewer fields than the header is
    refused, not dropped: it usually means a comma inside an unquoted field.
    """
    notes = [] if notes is None else notes
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.reader(f)
            rows = [(reader.line_num, r) for r in reader]
    except UnicodeDecodeError as exc:
        raise ValueError(f"{path} is not UTF-8 text (byte {exc.start}: {exc.object[exc.start:exc.start + 1]!r}); "
                         f"save it as UTF-8") from None
    except csv.Error as exc:
        raise ValueError(f"{path}: not a readable CSV file ({exc})") from None
    rows = [(ln, r) for ln, r in rows if any(v.strip() for v in r)]
    if not rows:
        raise ValueError(f"{path} is empty")
    (_, head), body = rows[0], rows[1:]
    header = [h.strip() for h in head]
    while header and not header[-1] and all(len(r) < len(header) or not r[len(header) - 1].strip()
                                            for _, r in body):
        header.pop()  # a trailing comma on every line makes an empty last column
    dup = sorted({h for h in header if header.count(h) > 1})
    if dup:
        raise ValueError(f"{path}: the header names column {dup[0]!r} more than once")
    if column is None:
        column = header[-1]
    if column not in header:
        raise ValueError(f"{path} has no column {column!r}; columns: {', '.join(header)}")
    for name in ignore:
        if name not in header:
            raise ValueError(f"--ignore {name}: {path} has no such column; columns: "
                             f"{', '.join(header)}")
        if name == column:
            raise ValueError(f"--ignore {name}: that is the class column")
    width = len(header)
    ragged = []
    for i, (ln, r) in enumerate(body):
        if len(r) > width and not any(v.strip() for v in r[width:]):
            body[i] = (ln, r[:width])  # empty trailing fields
        elif len(r) != width:
            ragged.append((ln, len(r)))
    if ragged:
        ln, got = ragged[0]
        also = f" (also line{'s' if len(ragged) > 2 else ''} {_lines([l for l, _ in ragged[1:]])})" \
            if len(ragged) > 1 else ""
        raise ValueError(f"{path}: line {ln} has {got} fields where the header has {width}{also}; "
                         f"a field holding a comma must be quoted")
    lines = [ln for ln, _ in body]
    cells = [[v.strip() for v in r] for _, r in body]
    missing = [[v.lower() in MISSING for v in r] for r in cells]
    target = header.index(column)
    used = []
    for c, name in enumerate(header):
        if c == target:
            continue
        if name in ignore:
            notes.append(f"column {name!r} is not used (--ignore)")
            continue
        present = [i for i in range(len(cells)) if not missing[i][c]]
        if not present:
            notes.append(f"column {name!r} is empty and is not used")
            continue
        bad = next((i for i in present if _number(cells[i][c]) is None), None)
        if bad is not None:
            notes.append(f"column {name!r} is not numeric (line {lines[bad]}: "
                         f"{cells[bad][c]!r}) and is not used")
            continue
        used.append(c)
    if not used:
        raise ValueError(f"{path} has no numeric column besides {column!r}")
    per_column = {}
    keep = []
    for i in range(len(cells)):
        gaps = [c for c in [target] + used if missing[i][c]]
        for c in gaps:
            per_column.setdefault(c, []).append(lines[i])
        if not gaps:
            keep.append(i)
    dropped = len(cells) - len(keep)
    if dropped:
        parts = [f"{header[c]!r} {len(v)} (line{'s' if len(v) > 1 else ''} {_lines(v)})"
                 for c, v in sorted(per_column.items(), key=lambda kv: -len(kv[1]))]
        notes.append(f"dropped {dropped} of {len(cells)} rows with a missing value, by column: "
                     + "; ".join(parts))
        worst, where = max(per_column.items(), key=lambda kv: len(kv[1]))
        if worst != target and len(where) > len(cells) // 2:
            notes.append(f"column {header[worst]!r} alone is missing in {len(where)} rows; "
                         f"--ignore {header[worst]} keeps them")
    if len(keep) < 2:
        raise ValueError(f"{path}: {len(keep)} row{'s' if len(keep) != 1 else ''} left after "
                         f"dropping rows with a missing value; at least 2 are needed")
    x = np.array([[float(cells[i][c]) for c in used] for i in keep], dtype=np.float64)
    y = np.array([cells[i][target] for i in keep])
    return x, y, [header[c] for c in used], column


def standardise(x):
    """Each coordinate centred and divided by its standard deviation, so that no unit dominates
    the Euclidean distance; constant columns are only centred."""
    sd = x.std(axis=0, ddof=1)
    sd[~(sd > 0)] = 1.0
    return (x - x.mean(axis=0)) / sd


def choose_grid(n, k_max, ps, notes=None):
    """(ks, ps) for n observations: k = 1 ... k_max and the test-set sizes ps (default 1, n/20,
    n/4, n/2, those that leave room for k_max). k_max is lowered, with a note, so that every
    k + p <= n; a p that leaves no training observation is refused."""
    notes = [] if notes is None else notes
    if k_max < 1:
        raise ValueError(f"--k-max {k_max}: the largest k must be at least 1")
    if ps is None:
        top = min(k_max, n - 1)
        ps = sorted(p for p in {1, max(1, n // 20), max(1, n // 4), max(1, n // 2)}
                    if top + p <= n) or [1]
    else:
        for p in ps:
            if not 1 <= p <= n - 1:
                raise ValueError(f"--p {p}: a test set of p observations must leave at least one "
                                 f"to train on: 1 <= p <= n - 1 = {n - 1} (n = {n} rows used)")
        ps = sorted(set(ps))
    top = min(k_max, n - max(ps))
    if top < k_max:
        notes.append(f"k goes up to {top}, not {k_max}: every k + p must be at most n = {n} "
                     f"(largest p = {max(ps)})")
    return list(range(1, top + 1)), ps


def table(curve, boot=None):
    """The leave-p-out risks, one column per p, and with ``boot`` (bootstrap_risk over the same
    k) a last column of its .632+ estimates; the best k of each column is starred and listed."""
    ks, ps, risk = curve.k, curve.p, curve.risk
    best = {p: k for p, k, _ in curve.best()}
    best632 = boot.best("err632plus") if boot is not None else None
    head = "".join(f"{'p = ' + str(p):>12}" for p in ps)
    lines = ["    k  " + head + (f"{'.632+':>12}" if boot is not None else "")]
    for b, k in enumerate(ks):
        cells = "".join(f"{risk[a, b]:>11.4f}{'*' if best[p] == k else ' '}"
                        for a, p in enumerate(ps))
        if boot is not None:
            cells += f"{boot.err632plus[b]:>11.4f}{'*' if best632[0] == k else ' '}"
        lines.append(f"{k:5d}  {cells}")
    lines.append("")
    lines.append("best k (smallest risk, * above; ties go to the smallest k):")
    for p, k, r in curve.best():
        lines.append(f"  p = {p:<4d} k = {k:<3d} risk = {r:.4f}")
    if boot is not None:
        lines.append(f"  .632+    k = {best632[0]:<3d} risk = {best632[1]:.4f}  (ordinary "
                     f"bootstrap)")
    return "\n".join(lines)


def plot(curve, path, title, boot=None):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 5), dpi=100)
    for a, p in enumerate(curve.p):
        line, = ax.plot(curve.k, curve.risk[a], marker="o", markersize=3, label=f"leave-p-out, p = {p}")
        bk = curve.k[int(np.argmin(curve.risk[a]))]
        ax.plot([bk], [curve.risk[a].min()], marker="*", markersize=12, color=line.get_color())
    if boot is not None:
        bk, br = boot.best("err632plus")
        ax.plot(boot.k, boot.err632plus, color="black", linestyle="--", marker="s", markersize=3,
                label=".632+ (ordinary bootstrap)")
        ax.plot([bk], [br], marker="*", markersize=12, color="black")
    ax.set_xlabel("k (neighbours in the vote)")
    ax.set_ylabel("exact risk (misclassification)")
    ax.set_title(title)
    ax.grid(True, alpha=0.3)
    ax.legend(title="star: best k")
    fig.tight_layout()
    try:
        fig.savefig(path, format="png")
    finally:
        plt.close(fig)


def check_out(path):
    """Refuses, before any work, a plot path that cannot be written: a directory, a directory that
    cannot be made, a place without write permission."""
    full = os.path.abspath(path)
    if os.path.isdir(full):
        raise ValueError(f"--out {path}: is a directory; give a file name such as "
                         f"{os.path.join(path, 'risk_curve.png')}")
    folder = os.path.dirname(full)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as exc:
        raise ValueError(f"--out {path}: cannot create the directory {folder} "
                         f"({exc.strerror or exc})") from None
    existed = os.path.exists(full)
    try:
        # Opening for appending changes nothing; a file made only for the test is removed again.
        open(full, "ab").close()
    except OSError as exc:
        raise ValueError(f"--out {path}: cannot write {full} ({exc.strerror or exc})") from None
    if not existed:
        os.remove(full)
    return full


def _sizes(text):
    try:
        values = [int(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: give whole numbers separated by commas, "
                                         f"such as 1,10,50") from None
    if not values:
        raise argparse.ArgumentTypeError("no test-set size given")
    return values


def _ignored(text):
    return [v.strip() for v in text.split(",") if v.strip()]


def main(argv=None):
    ap = argparse.ArgumentParser(prog="main-job", description=__doc__.split("\n\n")[0])
    ap.add_argument("csv", nargs="?", help="a CSV file with a header (default: built-in data); "
                    "a relative path is taken from the current directory")
    ap.add_argument("column", nargs="?", help="the class column (default: the last one)")
    ap.add_argument("--p", type=_sizes, help="test-set sizes, comma-separated (default: 1, n/20, "
                    "n/4, n/2); each must be at most n - 1")
    ap.add_argument("--k-max", type=int, default=40, help="largest k (default 40; lowered, with a "
                    "note, so that k + p <= n)")
    ap.add_argument("--out", default=None, help="PNG path, from the current directory (default: "
                    "the repository's build/risk_curve.png)")
    ap.add_argument("--ignore", type=_ignored, default=[], help="columns not to use, "
                    "comma-separated")
    ap.add_argument("--no-scale", action="store_true", help="use the coordinates as they are")
    ap.add_argument("--threads", type=int, default=1, help="threads of the library's grid call "
                    "(default 1); the results are the same for every count")
    args = ap.parse_args(argv)

    path = args.csv or BUILTIN
    column = args.column if args.csv else (args.column or "type")
    out = args.out or default_out()
    notes = []
    try:
        if args.threads < 1:
            raise ValueError(f"--threads {args.threads}: give at least 1")
        out = check_out(out)
        x, y, names, column = read_csv(path, column, args.ignore, notes)
        if not args.no_scale:
            x = standardise(x)
        ks, ps = choose_grid(len(y), args.k_max, args.p, notes)
        for note in notes:
            print(f"note: {note}", file=sys.stderr)
        what = "built-in data: Pima.tr, 200 women" if not args.csv else path
        print(f"mirtolan {_api._library.version()}: {what}")
        print(f"n = {len(y)} observations, d = {len(names)} coordinates ({', '.join(names)}"
              f"{', standardised' if not args.no_scale else ''}), class column {column!r}")
        curve = _api.lpo_risk(x, y, k=ks, p=ps, progress=ProgressBar("leave-p-out"),
                              threads=args.threads)
        print("classes: " + ", ".join(f"{label!r} -> {c}" for c, label in
                                      enumerate(curve.labels)))
        if len(curve.labels) > 2:
            print(f"{len(curve.labels)} classes: the plurality of the k votes; a vote tied among t "
                  f"classes that include the true one costs 1 - 1/t")
        print("equidistant neighbours ranked by row order (the earlier line of the file first)")
        # The same k through the ordinary bootstrap: one library call, one neighbour search.
        boot = _api.bootstrap_risk(x, y, k=ks, threads=args.threads)
        print("exact leave-p-out risk of the kNN classifier (all C(n, p) splits, none drawn),")
        print("and the .632+ bootstrap estimate (Efron and Tibshirani 1997; every sample of the")
        print("ordinary bootstrap weighed exactly, none drawn):\n")
        print(table(curve, boot))
        try:
            plot(curve, out, f"kNN leave-p-out risk and .632+, {os.path.basename(path)} "
                             f"(n = {len(y)})", boot)
        except OSError as exc:
            raise ValueError(f"--out {args.out or out}: cannot write the plot "
                             f"({exc.strerror or exc})") from None
    except (OSError, ValueError) as exc:
        print(f"main-job: {exc}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("\nmain-job: interrupted", file=sys.stderr)
        return 130
    print(f"\nplot: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
