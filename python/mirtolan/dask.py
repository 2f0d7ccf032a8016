"""Leave-p-out grids on a Dask cluster (Debian's python3-distributed), bit-identical to one call.

    >>> from distributed import Client, LocalCluster
    >>> import mirtolan.dask
    >>> with Client(LocalCluster(n_workers=4, threads_per_worker=1)) as client:
    ...     g = mirtolan.dask.lpo_risk(client, x, y, k=range(1, 21), p=[1, 10], chunks=16)

x and y are scattered to every worker once. Each worker process builds one neighbour index over
all of x (mirtolan.Index) the first time it serves a range and keeps it for the call's other
ranges; each range returns its cells' exact sums (mirtolan_lpo_grid_tol_on), which are added as
integers and rounded once, so the risks are the bits of mirtolan.lpo_grid_risk(x, y, ...) on one
machine whatever the number of chunks and workers.

Memory per worker: the scattered x and y (8 n (d + 1) bytes), the index (about 16 n d + 52 n
bytes: its copy of x, the tree's copy and the point records), per call 40 n bytes of point records
and (range length) x (largest k + p - 1) x 24 bytes of lists while a range runs, plus
len(k) len(p) 560 bytes of sums per range.
"""

import threading
import uuid

import numpy as np

from . import _api, _inputs

# Indexes built on this worker process, by the token of the lpo_risk call that built them. A call
# drops its own when it ends (and a worker keeps at most a few, in case a call was interrupted).
_INDEXES = {}
_INDEXES_LOCK = threading.Lock()
_KEEP = 4


def _worker_index(token, x):
    with _INDEXES_LOCK:
        ix = _INDEXES.get(token)
        if ix is None:
            while len(_INDEXES) >= _KEEP:
                _INDEXES.pop(next(iter(_INDEXES))).close()
            ix = _api.Index(x)
            _INDEXES[token] = ix
        return ix


def _drop(token):
    with _INDEXES_LOCK:
        ix = _INDEXES.pop(token, None)
    if ix is not None:
        ix.close()


def _serve(token, x, y, k, p, task, tol, begin, end, threads):
    """One range on a worker: the exact sums of its cells (and the depth searched)."""
    g = _worker_index(token, x).lpo_risk(y, k, p, task=task, tol=tol, obs=(begin, end),
                                         threads=threads)
    return g.sums, g.depth, g.tol


def lpo_risk(client, x, y, k=1, p=1, *, task="classification", tol=1e-15, chunks=None,
             threads=1):
    """mirtolan.lpo_grid_risk(x, y, k, p, task=..., tol=...) computed on the workers of a Dask
    client, with the same result (risk, sums, depth and tol; no per-observation values).

    Args:
        client: a distributed.Client.
        x, y, k, p, task, tol: as for mirtolan.lpo_grid_risk.
        chunks: the number of observation ranges (default: twice the number of workers); each is a
            task, served by whichever worker the scheduler picks.
        threads: library threads per task (1 suits one Dask thread per worker).
    """
    xs, n, _d = _inputs.points(x)
    xs = np.ascontiguousarray(np.asarray(xs, dtype=np.float64).reshape(n, -1))
    ya = np.asarray(y)
    if ya.shape[:1] != (n,):
        raise ValueError(f"mirtolan.dask.lpo_risk: y has {ya.shape[0] if ya.ndim else 1} entries, "
                         f"x has n = {n} rows")
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    parts = 2 * workers if chunks is None else int(chunks)
    if not 1 <= parts <= n:
        raise ValueError(f"mirtolan.dask.lpo_risk: chunks = {parts} must be between 1 and n = {n}")
    token = uuid.uuid4().hex
    # hash=False: fresh keys, so a later call never races the release of an earlier one's data.
    xf, yf = client.scatter([xs, ya], broadcast=True, hash=False)
    bounds = [n * c // parts for c in range(parts + 1)]
    try:
        futures = [client.submit(_serve, token, xf, yf, k, p, task, tol, bounds[c], bounds[c + 1],
                                 threads, pure=False)
                   for c in range(parts)]
        results = client.gather(futures)
    finally:
        try:
            client.run(_drop, token)
        except Exception:
            pass
    total = results[0][0].copy()
    for sums, _depth, _tol in results[1:]:
        total += sums
    risk = _api.combine_sums([total], n)
    return _api.GridRisk(risk=risk, sums=total, per_observation=None,
                         depth=max(r[1] for r in results), tol=results[0][2], obs=(0, n))
