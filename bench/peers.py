"""One run, same data through this library and the peers a user would pick instead; prints ratios.

Run with Debian's Python (numpy, scipy, scikit-learn from Debian packages) after a Release build:
    bash bench/run-peers.sh
Only ratios are results: absolute times on a shared machine are not. Each timing is the best of
a few repetitions.
"""
import ctypes
import json
import os
import subprocess
import sys
import time

import numpy as np
from numpy.ctypeslib import ndpointer
from scipy.spatial import cKDTree

HERE = os.path.dirname(os.path.abspath(__file__))
LIB = os.environ.get("MIRTOLAN_LIBRARY", os.path.join(HERE, "..", "build-bench", "libmirtolan.so"))
lib = ctypes.CDLL(LIB)
D = ndpointer(np.float64, flags="C_CONTIGUOUS")
I = ndpointer(np.int32, flags="C_CONTIGUOUS")
c_int, c_double, c_dp = ctypes.c_int, ctypes.c_double, ctypes.POINTER(ctypes.c_double)

lib.mirtolan_knn_index.argtypes = [D, c_int, c_int, c_int, I, D]
lib.mirtolan_knn_index_threaded.argtypes = [D, c_int, c_int, c_int, I, D, c_int]
lib.mirtolan_knn_NP_binaire.argtypes = [D, D, c_int, c_int, c_int, c_int, c_dp, D]
lib.mirtolan_EBootstrap.argtypes = [D, D, c_int, c_int, c_int, c_double, c_dp, D]
lib.mirtolan_lpo_grid.argtypes = [c_int, D, D, c_int, c_int, I, c_int, I, c_int, D, ctypes.c_void_p,
                                  c_int, c_int, c_int]
for f in (lib.mirtolan_knn_index, lib.mirtolan_knn_index_threaded, lib.mirtolan_knn_NP_binaire,
          lib.mirtolan_EBootstrap, lib.mirtolan_lpo_grid):
    f.restype = c_int


lib.mirtolan_last_error.restype = ctypes.c_char_p


def check(status):
    if status != 0:
        raise RuntimeError(lib.mirtolan_last_error().decode())


def best(fn, reps=3):
    t = float("inf")
    out = None
    for _ in range(reps):
        t0 = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - t0)
    return t, out


def index(x, k):
    n, d = x.shape
    idx = np.empty(n * k, np.int32)
    dist = np.empty(n * k)
    check(lib.mirtolan_knn_index(x, n, d, k, idx, dist))
    return idx, dist


def index_threaded(x, k, threads):
    n, d = x.shape
    idx = np.empty(n * k, np.int32)
    dist = np.empty(n * k)
    check(lib.mirtolan_knn_index_threaded(x, n, d, k, idx, dist, threads))
    return idx, dist


def ckdtree(x, k, workers=1):
    tree = cKDTree(x)
    return tree.query(x, k + 1, workers=workers)


def np_binaire(x, y, k, p):
    n, d = x.shape
    risk = c_double()
    errors = np.empty(n)
    check(lib.mirtolan_knn_NP_binaire(x, y, n, d, k, p, ctypes.byref(risk), errors))
    return risk.value


def grid(rule, x, y, ks, ps, threads):
    n, d = x.shape
    ks = np.ascontiguousarray(ks, np.int32)
    ps = np.ascontiguousarray(ps, np.int32)
    risks = np.empty(len(ks) * len(ps))
    check(lib.mirtolan_lpo_grid(rule, x, y, n, d, ks, len(ks), ps, len(ps), risks, None, 0, n,
                                threads))
    return risks


def line(name, ours, theirs, target):
    print(f"{name:<62} ratio {ours / theirs:9.3g}   (target {target})", flush=True)


rng = np.random.default_rng(20260101)
print(f"cores (nproc): {os.cpu_count()}   library: {os.path.abspath(LIB)}")

# The ordinary bootstrap (the last section; `bash bench/run-peers.sh oob` runs it alone): Err(1),
# .632 and .632+ in closed form against the usual Monte Carlo, 200 resamples, each a cKDTree built
# on the resample (its n rows, copies included) and queried for the out-of-bag points, one worker;
# and against the one neighbour search it needs.
lib.mirtolan_bootstrap632.argtypes = [c_int, D, D, c_int, c_int, I, c_int, D, ctypes.c_void_p,
                                      c_int]
lib.mirtolan_bootstrap632.restype = c_int


def bootstrap632(rule, x, y, ks):
    n, d = x.shape
    ks = np.ascontiguousarray(ks, np.int32)
    est = np.empty(5 * len(ks))
    check(lib.mirtolan_bootstrap632(rule, x, y, n, d, ks, len(ks), est, None, 1))
    return est


def monte_carlo_oob(x, y, k, B, gen):
    n = len(y)
    wrong = np.zeros(n)
    seen = np.zeros(n)
    for _ in range(B):
        idx = gen.integers(0, n, n)
        tree = cKDTree(x[idx])
        inbag = np.zeros(n, bool)
        inbag[idx] = True
        oob = np.flatnonzero(~inbag)
        _, nb = tree.query(x[oob], k, workers=1)
        votes = y[idx][np.asarray(nb).reshape(len(oob), k)].sum(axis=1)
        wrong[oob] += np.where(2 * votes == k, 0.5, (2 * votes > k) != (y[oob] == 1.0))
        seen[oob] += 1
    keep = seen > 0
    return float(np.mean(wrong[keep] / seen[keep]))


def depth(n, k):
    """The neighbours the closed form searches for k: ranks while P(Bin(n, R/(n-1)) < k) >= 5e-18
    (at least k - 1, for the apparent error)."""
    from scipy.stats import binom
    R = max(1, k - 1)
    while R < n - 1 and binom.cdf(k - 1, n, R / (n - 1)) >= 5e-18:
        R += 1
    return R


def ordinary_bootstrap_section():
    print("\n-- ordinary bootstrap, n=1e5 d=5 k=5, two classes: bootstrap632 / Monte Carlo B=200 "
          "(cKDTree per resample)")
    n, d, k = 10**5, 5, 5
    x = rng.random((n, d))
    y = (x[:, 0] + x[:, 1] + 0.3 * rng.standard_normal(n) > 1.0).astype(np.float64)
    t_ours, est = best(lambda: bootstrap632(0, x, y, [k]), 3)
    t_peer, mc = best(lambda: monte_carlo_oob(x, y, k, 200, np.random.default_rng(7)), 1)
    print(f"Err(1) exact {est[0]:.6f}, Monte Carlo B=200 {mc:.6f}; .632 {est[3]:.6f}, "
          f".632+ {est[4]:.6f}")
    line("bootstrap632 / Monte Carlo B=200", t_ours, t_peer, "<= 0.05")

    print("\n-- ordinary bootstrap, n=1e6 d=5 k=1..30: bootstrap632 / knn_index(the neighbours it "
          "needs), one thread")
    n, d = 10**6, 5
    x = rng.random((n, d))
    y = (rng.random(n) < 0.5).astype(np.float64)
    ks = list(range(1, 31))
    m = max(depth(n, k) for k in ks)
    t_index, _ = best(lambda: index(x, m), 1)
    t_cls, _ = best(lambda: bootstrap632(0, x, y, ks), 1)
    resp = rng.random(n) * 2.0 - 1.0
    t_reg, _ = best(lambda: bootstrap632(1, x, resp, ks), 1)
    line(f"bootstrap632 two classes / knn_index k={m}", t_cls, t_index, "<= 1.3")
    line(f"bootstrap632 regression / knn_index k={m}", t_reg, t_index, "<= 1.3")


if sys.argv[1:] == ["oob"]:
    ordinary_bootstrap_section()
    sys.exit(0)

# 1. Neighbour search: knn_index (k = 10) against cKDTree build + query of k + 1, one worker.
print("\n-- neighbour search, k = 10: knn_index / cKDTree(build + query k+1, workers=1)")
for n, d, kind, target in [(10**5, 2, "uniform", "<= 1.0"), (10**5, 5, "uniform", "<= 1.0"),
                           (10**6, 2, "uniform", "<= 1.0"), (10**5, 10, "uniform", "<= 0.5"),
                           (10**5, 3, "grid 0..9", "<= 1.5")]:
    x = (rng.integers(0, 10, (n, d)).astype(np.float64) if kind != "uniform" else rng.random((n, d)))
    reps = 1 if n * d >= 10**6 else 3
    t_ours, _ = best(lambda: index(x, 10), reps)
    t_peer, _ = best(lambda: ckdtree(x, 10), reps)
    line(f"n={n} d={d} {kind}", t_ours, t_peer, target)

# 1b. Threaded: knn_index_threaded against cKDTree's query with as many workers (workers=-1 is
# every core), and the speed-up over one thread.
cores = os.cpu_count() or 1
print(f"\n-- neighbour search, n=1e6 d=3 k=10, threaded: knn_index_threaded(T) / cKDTree(build + "
      f"query k+1, workers=T); speed-up over knn_index_threaded(1)")
n, d = 10**6, 3
x = rng.random((n, d))
t_one, ref = best(lambda: index_threaded(x, 10, 1), 2)
for T in sorted({2, 4, 8, cores}):
    t_ours, got = best(lambda: index_threaded(x, 10, T), 2)
    t_peer, _ = best(lambda: ckdtree(x, 10, -1 if T == cores else T), 2)
    same = all(np.array_equal(a, b) for a, b in zip(ref, got))
    label = f"T={T}" + (" (workers=-1)" if T == cores else "")
    print(f"{label:<24} ratio {t_ours / t_peer:7.3g} (target < 1)   speed-up x{t_one / t_ours:5.2f}"
          f" (target >= {0.8 * T:.1f})   bit-identical: {same}", flush=True)

# 2. Leave-one-out: knn_NP_binaire p = 1 against one cKDTree query and a numpy vote.
print("\n-- leave-one-out classifier, n=1e5 d=5 k=5: knn_NP_binaire(p=1) / cKDTree + numpy vote")
n, d, k = 10**5, 5, 5
x = rng.random((n, d))
y = (rng.random(n) < 0.5).astype(np.float64)


def expert_loo():
    _, ii = cKDTree(x).query(x, k + 1, workers=1)
    votes = y[ii[:, 1:]].sum(axis=1)
    return np.mean((votes * 2 > k) != (y == 1.0))


t_ours, r_ours = best(lambda: np_binaire(x, y, k, 1))
t_peer, r_peer = best(expert_loo)
line(f"risk {r_ours:.6f} vs {r_peer:.6f}", t_ours, t_peer, "<= 1.0")

# 3. Leave-p-out with a large p against the search alone with the same m.
print("\n-- leave-p-out, n=1e5 d=3 k=11 p=100: knn_NP_binaire / knn_index(m = 110)")
n, d, k, p = 10**5, 3, 11, 100
x = rng.random((n, d))
y = (rng.random(n) < 0.5).astype(np.float64)
t_ours, _ = best(lambda: np_binaire(x, y, k, p), 1)
t_peer, _ = best(lambda: index(x, k + p - 1), 1)
line("knn_NP_binaire p=100", t_ours, t_peer, "<= 1.3")

# 4. Grid API, regression: k = 1..50, p = 100, against one search at m = 149.
print("\n-- grid, regression, n=1e4 d=5 k=1..50 p=100: mirtolan_lpo_grid / knn_index(m = 149)")
n, d = 10**4, 5
x = rng.random((n, d))
yr = rng.standard_normal(n)
t_ours, _ = best(lambda: grid(1, x, yr, np.arange(1, 51), [100], 1))
t_peer, _ = best(lambda: index(x, 149))
line("lpo_grid regression, 1 thread", t_ours, t_peer, "<= 2.0")

# 5. Grid API with threads: 8 threads against 1, n = 1e5.
print("\n-- grid, classifier, n=1e5 d=3 k=1..15 p=1,10: 8 threads / 1 thread")
n, d = 10**5, 3
x = rng.random((n, d))
y = (rng.random(n) < 0.5).astype(np.float64)
t1, r1 = best(lambda: grid(0, x, y, np.arange(1, 16), [1, 10], 1), 1)
t8, r8 = best(lambda: grid(0, x, y, np.arange(1, 16), [1, 10], 8), 2)
print(f"{'speed-up 8 threads (bit-identical: ' + str(bool(np.array_equal(r1, r8))) + ')':<62} "
      f"x{t1 / t8:6.2f}    (target >= 6 with 8 cores)")

# 6. Small leave-p-out: scikit-learn LeavePOut + KNeighborsClassifier (brute force) enumeration.
print("\n-- small leave-p-out, n=24 d=2 k=3 p=2: knn_NP_binaire / sklearn LeavePOut enumeration")
try:
    from sklearn.model_selection import LeavePOut
    from sklearn.neighbors import KNeighborsClassifier

    n, d, k, p = 24, 2, 3, 2
    x = rng.random((n, d))
    y = (rng.random(n) < 0.5).astype(np.float64)

    def sklearn_lpo():
        wrong, total = 0, 0
        for train, test in LeavePOut(p).split(x):
            clf = KNeighborsClassifier(n_neighbors=k, algorithm="brute").fit(x[train], y[train])
            wrong += int(np.sum(clf.predict(x[test]) != y[test]))
            total += len(test)
        return wrong / total

    t_ours, r_ours = best(lambda: np_binaire(x, y, k, p), 5)
    t_peer, r_peer = best(sklearn_lpo, 1)
    line(f"risk {r_ours:.6f} vs {r_peer:.6f} ({n * (n - 1) // 2} splits)", t_ours, t_peer, "-")
except ImportError as e:
    print("scikit-learn missing:", e)

# 7. Exact bootstrap risks against a Monte Carlo of THE SAME MODEL at standard error 1e-3.
# The multiset model of EBootstrap and mirtolan_bootstrap_multiset: a sample is a multiset of n
# draws, every multiset equally likely (drawn here as n - 1 bars among 2n - 1 slots), the one that
# holds every observation once excluded; a left-out observation walks its neighbours nearest first,
# each sampled one counted as often as drawn, until k draws; an exact tie is half an error; a
# sample's value is the mean error over its left-out observations. The Monte Carlo is given its
# neighbour lists (cKDTree, to the depth where the k-th draw falls in every sample it meets) and
# as many samples as its own spread needs for a standard error of 1e-3: B = var / 1e-6, from a pilot
# of 400 samples; its time is the lists plus B samples at the pilot's rate.
def multiset_counts(B, n, gen):
    """B uniform multisets of n draws from n observations, as counts (B x n); all-once rejected."""
    out = np.empty((0, n), np.int64)
    while out.shape[0] < B:
        m = B - out.shape[0]
        keys = gen.random((m, 2 * n - 1))
        bars = np.sort(np.argpartition(keys, n - 2, axis=1)[:, :n - 1], axis=1) if n > 1 else \
            np.empty((m, 0), np.int64)
        edges = np.concatenate([np.full((m, 1), -1), bars, np.full((m, 1), 2 * n - 1)], axis=1)
        counts = np.diff(edges, axis=1) - 1
        out = np.concatenate([out, counts[~np.all(counts == 1, axis=1)]])
    return out


def multiset_mc_samples(order, y, k, B, gen, chunk=16):
    """Per-sample out-of-bag error rates of the k-NN vote under the multiset model."""
    n, depth = order.shape
    yo = y[order]
    values = []
    for b0 in range(0, B, chunk):
        counts = multiset_counts(min(chunk, B - b0), n, gen)
        c = counts[:, order]  # (b, n, depth): draws of each ranked neighbour
        cum = np.cumsum(c, axis=2)
        taken = np.minimum(c, np.clip(k - (cum - c), 0, None))
        if np.any(cum[:, :, -1] < k):
            raise RuntimeError("neighbour lists too short for this sample; raise the depth")
        votes = (taken * yo).sum(axis=2)
        err = np.where(2 * votes > k, 1.0 - y, np.where(2 * votes < k, y, 0.5))
        out = counts == 0
        values.append((err * out).sum(axis=1) / out.sum(axis=1))
    return np.concatenate(values)


def multiset_mc_at_se(x, y, k, se=1e-3, pilot=400, seed=3):
    """(seconds for standard error se, Monte Carlo mean, B): lists + B samples at the pilot rate."""
    n = len(y)
    t0 = time.perf_counter()
    depth = min(n - 1, 4 * k + 60)
    _, order = cKDTree(x).query(x, depth + 1, workers=1)
    order = np.ascontiguousarray(order[:, 1:])
    t_lists = time.perf_counter() - t0
    gen = np.random.default_rng(seed)
    t0 = time.perf_counter()
    v = multiset_mc_samples(order, y, k, pilot, gen)
    per = (time.perf_counter() - t0) / pilot
    B = max(1, int(np.ceil(v.var(ddof=1) / se ** 2)))
    return t_lists + B * per, float(v.mean()), B, float(v.std(ddof=1) / np.sqrt(pilot))


def ebootstrap(x, y, k):
    n, d = x.shape
    risk = c_double()
    errors = np.empty(n)
    check(lib.mirtolan_EBootstrap(x, y, n, d, k, 0.0, ctypes.byref(risk), errors))
    return risk.value


sys.path.insert(0, os.path.join(HERE, "..", "python"))
os.environ.setdefault("MIRTOLAN_LIBRARY", os.path.abspath(LIB))
import mirtolan  # noqa: E402  (the front-end, on the library just built)

print("\n-- multiset bootstrap: exact / same-model Monte Carlo at standard error 1e-3 "
      "(1 thread)")
for n, k, exact_fn, name, target in [
        (50, 3, "EBootstrap", "EBootstrap (export)", "-"),
        (150, 3, "EBootstrap", "EBootstrap (export)", "-"),
        (150, 3, "front", "bootstrap_risk(model='multiset')", "< 1.0"),
        (800, 3, "front", "bootstrap_risk(model='multiset')", "< 1.0"),
        (800, 15, "front", "bootstrap_risk(model='multiset')", "<= 1.0"),
        (2000, 15, "front", "bootstrap_risk(model='multiset')", "< 1.0"),
        (8196, 5, "front", "bootstrap_risk(model='multiset')", "runs; < 1.0"),
        (8196, 15, "front", "bootstrap_risk(model='multiset')", "< 1.0")]:
    x = rng.random((n, 2))
    y = (rng.random(n) < 0.5).astype(np.float64)
    if exact_fn == "EBootstrap":
        t_exact, r_exact = best(lambda: ebootstrap(x, y, k), 3 if n <= 50 else 1)
    else:
        t_exact, r_exact = best(lambda: mirtolan.bootstrap_risk(x, y, k).risk,
                                3 if n <= 2000 else 1)
    t_mc, r_mc, B, se_pilot = multiset_mc_at_se(x, y, k)
    line(f"n={n} k={k} {name} / MC (B={B})", t_exact, t_mc, target)
    print(f"{'':<4}exact {r_exact:.6f}, Monte Carlo pilot {r_mc:.6f} +- {se_pilot:.4f}")

# The exact risk and a long Monte Carlo of the same model agree (n = 50, k = 3; B = 40,000).
x = rng.random((50, 2))
y = (rng.random(50) < 0.5).astype(np.float64)
v = multiset_mc_samples(np.argsort(((x[:, None] - x[None]) ** 2).sum(-1), axis=1)[:, 1:], y, 3,
                        40000, np.random.default_rng(11))
r_exact = ebootstrap(x, y, 3)
se = v.std(ddof=1) / np.sqrt(len(v))
print(f"{'same model, n=50 k=3: exact ' + f'{r_exact:.5f}' + ', Monte Carlo ' + f'{v.mean():.5f}':<62}"
      f" z = {(v.mean() - r_exact) / se:+.2f} standard errors")
print("\n-- ordinary bootstrap: mirtolan_bootstrap632 / ordinary Monte Carlo (every sequence of n "
      "draws equally likely)")
# The place for the ordinary bootstrap's exact entry point against a Monte Carlo of the ordinary
# model (draws = gen.integers(0, n, (B, n)), the counts by bincount); that entry point is being
# built on its own branch and is not in this library yet.
if hasattr(lib, "mirtolan_bootstrap632"):
    print("mirtolan_bootstrap632 is present: add its comparison here")
else:
    print("not in this library yet (its own branch); no figure")

# 8. Exact bootstrap: the fast path against the literal algorithm it is proven bit-identical to
# (the literal is internal, so its Google Benchmark program times both side by side).
print("\n-- bootstrap, n=60 k=3: literal algorithm / fast path (bootstrap_bench, same data)")
bench_bin = os.path.join(os.path.dirname(os.path.abspath(LIB)), "bench", "bootstrap_bench")
if os.path.exists(bench_bin):
    out = subprocess.run([bench_bin, "--benchmark_filter=BM_EBootstrap_(literal|fast)/60/3$",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True)
    times = {b["name"].split("/")[0]: b["real_time"] for b in json.loads(out.stdout)["benchmarks"]}
    print(f"{'speed-up of the fast path over the literal algorithm':<62} "
          f"{times['BM_EBootstrap_literal'] / times['BM_EBootstrap_fast']:9.3g}x  (target >= 20x)")
else:
    print("bootstrap_bench not built:", bench_bin)

# 9. Multi-class grid rule against the binary grid on the same points, labels folded to two
# classes (Google Benchmark program, one thread, k = 1..25, p in {1, 10}, d = 5).
print("\n-- multi-class grid / binary grid, same points, labels folded (multiclass_bench)")
bench_bin = os.path.join(os.path.dirname(os.path.abspath(LIB)), "bench", "multiclass_bench")
if os.path.exists(bench_bin):
    out = subprocess.run([bench_bin, "--benchmark_format=json"], capture_output=True, text=True,
                         check=True)
    times = {b["name"].replace("/real_time", ""): b["real_time"]
             for b in json.loads(out.stdout)["benchmarks"]}
    for case, label, target in [("10000/10/0", "n=1e4, 10 classes, random labels", "<= 3"),
                                ("10000/10/1", "n=1e4, 10 classes, slab labels", "<= 3"),
                                ("100000/3/0", "n=1e5, 3 classes, random labels", "<= 2"),
                                ("100000/3/1", "n=1e5, 3 classes, slab labels", "<= 2")]:
        line(label, times["Grid_multiclass/" + case], times["Grid_binary_folded/" + case], target)
else:
    print("multiclass_bench not built:", bench_bin)

# 10. Leave-one-out of the multi-class classifier for k = 1..25: the grid (one call) against
# scikit-learn's cross_val_predict with LeaveOneOut and KNeighborsClassifier, one call per k.
print("\n-- multi-class leave-one-out, n=1000 d=5 3 classes k=1..25: mirtolan_lpo_grid(rule 5) / "
      "sklearn cross_val_predict(LeaveOneOut)")
try:
    from sklearn.model_selection import LeaveOneOut, cross_val_predict
    from sklearn.neighbors import KNeighborsClassifier

    n, d = 1000, 5
    x = rng.random((n, d))
    yc = rng.integers(0, 3, n).astype(np.float64)
    ks = np.arange(1, 26)

    def sklearn_loo():
        return [np.mean(cross_val_predict(KNeighborsClassifier(n_neighbors=int(k)), x, yc,
                                          cv=LeaveOneOut()) != yc) for k in ks]

    t_ours, r_ours = best(lambda: grid(5, x, yc, ks, [1], 1), 3)
    t_peer, r_peer = best(sklearn_loo, 1)
    # k = 1 has no vote ties: the two agree exactly; for k > 1 scikit-learn breaks vote ties
    # towards the smallest label, where this library counts a tie as 1 - 1/|T|.
    print(f"risk at k = 1: {r_ours[0]:.6f} vs {r_peer[0]:.6f}; at k = 5: {r_ours[4]:.6f} vs "
          f"{r_peer[4]:.6f}")
    line("lpo_grid multi-class LOO k=1..25 / sklearn (25 calls)", t_ours, t_peer, "-")
except ImportError as e:
    print("scikit-learn missing:", e)

# 11. Ordinary bootstrap.
ordinary_bootstrap_section()

# 12. knn_index against nanoflann (C++, header only, queries in tree order, best of leaf sizes 5 to
# 40 per shape), k = 10: peer_search_bench times both side by side.
print("\n-- neighbour search, k = 10: knn_index / nanoflann (best leaf size, tree-order queries)")
peer_bin = os.path.join(os.path.dirname(os.path.abspath(LIB)), "bench", "peer_search_bench")
if os.path.exists(peer_bin):
    out = subprocess.run([peer_bin, "--benchmark_format=json"], capture_output=True, text=True,
                         check=True)
    rows = {b["name"]: b["real_time"] for b in json.loads(out.stdout)["benchmarks"]}

    def row(prefix, *args):
        return rows[prefix + "/" + "/".join(str(a) for a in args) + "/real_time"]

    for n, d in [(10**6, 2), (10**6, 3), (10**6, 5), (10**5, 8)]:
        leaves = {leaf: row("Nanoflann", n, d, leaf, 1) for leaf in (5, 10, 20, 40)}
        leaf = min(leaves, key=leaves.get)
        ours = row("Knn_index", n, d, 0)
        print(f"{'n=%d d=%d (nanoflann leaf %d)' % (n, d, leaf):<62} ratio {ours / leaves[leaf]:9.3g}"
              f"   (target <= 1.0)")
    one = row("Knn_index_threads", 10**6, 3, 1)
    flann_one = row("Nanoflann_threads", 10**6, 3, 10, 1)
    for T in (2, 4, 8):
        ours = row("Knn_index_threads", 10**6, 3, T)
        flann = row("Nanoflann_threads", 10**6, 3, 10, T)
        label = "n=1e6 d=3, %d threads: speed-up (nanoflann's)" % T
        print(f"{label:<62} x{one / ours:8.2f}   (x{flann_one / flann:.2f}; target >= "
              f"{0.8 * T:.1f})   ratio {ours / flann:.3g}")
else:
    print("peer_search_bench not built (libnanoflann-dev missing?):", peer_bin)

# 13. Tie-heavy neighbour search: knn_index against nanoflann (its tree build + k + 1 queries in its
# own tree order, best leaf size of three), single thread, in ties_bench (C++, same data); each
# row the best of three repetitions.
print("\n-- tie-heavy search: knn_index / nanoflann (ties_bench, best leaf size, one thread)")
ties_bin = os.path.join(os.path.dirname(os.path.abspath(LIB)), "bench", "ties_bench")
if os.path.exists(ties_bin):
    out = subprocess.run([ties_bin, "--benchmark_filter=Ties_", "--benchmark_format=json",
                          "--benchmark_repetitions=3"], capture_output=True, text=True, check=True)
    ours, peer = {}, {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        parts = b["name"].split("/")
        shape = tuple(parts[1:5])
        if parts[0] == "Ties_knn_index":
            ours[shape] = min(ours.get(shape, float("inf")), b["real_time"])
        else:
            peer[shape] = min(peer.get(shape, float("inf")), b["real_time"])
    names = {"0": "integer grid 0..9", "1": "blobs rounded to 0.1"}
    for shape in sorted(ours):
        n, d, k, kind = shape
        line(f"n={n} d={d} k={k} {names[kind]}", ours[shape], peer[shape], "<= 2.0")
else:
    print("ties_bench not built (libnanoflann-dev missing?):", ties_bin)
