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
lib.mirtolan_knn_NP_binaire.argtypes = [D, D, c_int, c_int, c_int, c_int, c_dp, D]
lib.mirtolan_EBootstrap.argtypes = [D, D, c_int, c_int, c_int, c_double, c_dp, D]
lib.mirtolan_lpo_grid.argtypes = [c_int, D, D, c_int, c_int, I, c_int, I, c_int, D, ctypes.c_void_p,
                                  c_int, c_int, c_int]
for f in (lib.mirtolan_knn_index, lib.mirtolan_knn_NP_binaire, lib.mirtolan_EBootstrap,
          lib.mirtolan_lpo_grid):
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


def ckdtree(x, k):
    tree = cKDTree(x)
    return tree.query(x, k + 1, workers=1)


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

# 7. Exact bootstrap against a Monte Carlo out-of-bag bootstrap of the same 3-NN classifier.
print("\n-- bootstrap, n=50 k=3: EBootstrap / numpy Monte Carlo out-of-bag (B resamples)")
n, d, k = 50, 2, 3
x = rng.random((n, d))
y = (rng.random(n) < 0.5).astype(np.float64)
order = np.argsort(((x[:, None, :] - x[None, :, :]) ** 2).sum(-1), axis=1)[:, 1:]


def ebootstrap():
    risk = c_double()
    errors = np.empty(n)
    check(lib.mirtolan_EBootstrap(x, y, n, d, k, 0.0, ctypes.byref(risk), errors))
    return risk.value


def monte_carlo(B, gen):
    draws = gen.integers(0, n, (B, n))
    counts = np.zeros((B, n), np.int64)
    np.add.at(counts, (np.repeat(np.arange(B), n), draws.ravel()), 1)
    inbag = counts > 0
    wrong = np.zeros(B)
    oob = np.zeros(B)
    for i in range(n):
        sel = inbag[:, order[i]]
        first = sel & (np.cumsum(sel, axis=1) <= k)
        votes = (first * y[order[i]]).sum(axis=1)
        miss = (votes * 2 > k) != (y[i] == 1.0)
        out = ~inbag[:, i]
        wrong += miss & out
        oob += out
    keep = oob > 0
    return float(np.mean(wrong[keep] / oob[keep]))


t_exact, r_exact = best(ebootstrap, 5)
t_mc, r_mc = best(lambda: monte_carlo(10**4, np.random.default_rng(1)), 3)
per = t_mc / 10**4
B_eq = max(10, int(t_exact / per))
spread = np.std([monte_carlo(B_eq, np.random.default_rng(s)) for s in range(20)])
spread_1e4 = np.std([monte_carlo(10**4, np.random.default_rng(100 + s)) for s in range(10)])
print(f"exact {r_exact:.6f}; Monte Carlo (B=1e4) {r_mc:.6f}, its spread (std) {spread_1e4:.5f}")
line("EBootstrap / Monte Carlo B=1e4", t_exact, t_mc, "< 1.0")
print(f"{'Monte Carlo at equal time: B = ' + str(B_eq) + ', spread (std)':<62} {spread:.5f}")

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

# 9. Tie-heavy neighbour search: knn_index against nanoflann (its tree build + k + 1 queries in its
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
