"""The reusable index and the Dask driver, as ratios in one run.

  1. One short range (100 observations) of a grid, with and without an index: the index skips the
     search tree's construction.
  2. mirtolan.dask.lpo_risk on a LocalCluster of W worker processes against one lpo_grid_risk call
     on one thread (the same risks, bit for bit; checked).

Usage: /usr/bin/python3 bench/dask_index.py [n] [workers]   (default 1000000 4; d = 2,
k = 1 ... 20, p in {1, 10}, two classes). MIRTOLAN_LIBRARY names the library (a Release build).
"""
import sys
import time

import numpy as np

import mirtolan
import mirtolan.dask


def timed(f):
    t = time.perf_counter()
    out = f()
    return time.perf_counter() - t, out


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    rng = np.random.default_rng(1)
    x = rng.random((n, 2))
    y = (rng.random(n) < 0.4).astype(float)
    ks, ps = list(range(1, 21)), [1, 10]

    t_free, a = timed(lambda: mirtolan.lpo_grid_risk(x, y, k=ks, p=ps, obs=(0, 100)))
    t_new, ix = timed(lambda: mirtolan.Index(x))
    t_on, b = timed(lambda: ix.lpo_risk(y, k=ks, p=ps, obs=(0, 100)))
    ix.close()
    assert a.risk.tobytes() == b.risk.tobytes()
    print(f"n = {n}: one range of 100 observations: without index {t_free:.3f} s, on an index "
          f"{t_on:.3f} s ({t_free / t_on:.1f}x); building the index {t_new:.3f} s")

    t_one, one = timed(lambda: mirtolan.lpo_grid_risk(x, y, k=ks, p=ps, threads=1))
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        mirtolan.dask.lpo_risk(client, x[:1000], y[:1000], k=ks, p=ps)  # workers warm
        t_dask, d = timed(lambda: mirtolan.dask.lpo_risk(client, x, y, k=ks, p=ps,
                                                         chunks=workers))
    assert d.risk.tobytes() == one.risk.tobytes()
    print(f"dask, {workers} worker processes x 1 thread, chunks = {workers}: {t_dask:.2f} s; "
          f"one thread: {t_one:.2f} s; speed-up {t_one / t_dask:.2f}x (risks bit-identical)")


if __name__ == "__main__":
    main()
