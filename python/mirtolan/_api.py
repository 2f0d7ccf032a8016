"""The Python face of the library: risks of kNN rules by exact resampling, neighbour lists."""

import operator
from dataclasses import dataclass, field
from typing import Any, NamedTuple, Optional

import numpy as np

from . import _library

_INT_MAX = 2**31 - 1
_TASKS = ("classification", "regression")


@dataclass(frozen=True)
class Risk:
    """Risks of one kind of kNN rule over a grid of k (and p for leave-p-out).

    A scalar k or p adds no axis; a sequence adds one. So ``risk`` has shape
    ``p_axis + k_axis`` and ``per_observation`` has shape ``p_axis + k_axis + (n,)``:
    with k and p both scalars ``risk`` is a float and ``per_observation`` a vector of n values.

    Attributes:
        method: "leave-p-out", "empirical" or "bootstrap".
        task: "classification" or "regression".
        weighting: "none", "matrix" or "power".
        k, p: the values asked for (p is None except for leave-p-out); numpy int arrays for grids.
        risk: the risk for each (p, k).
        per_observation: one value per observation for each (p, k), in the order of the rows of x:
            leave-p-out: the observation's expected loss when it is in the test set (probability of
            misclassification, or expected squared error); empirical classification: the share of its
            vote that goes against its class; empirical regression: its squared residual; bootstrap:
            its contribution (the risk is their sum).
        labels: for classification, (value coded 0, value coded 1); None for regression.
        power, epsilon: the power of the distance weights and the bootstrap tolerance, when used.
    """

    method: str
    task: str
    weighting: str
    k: Any
    p: Any
    risk: Any
    per_observation: np.ndarray
    labels: Optional[tuple] = None
    power: Optional[float] = None
    epsilon: Optional[float] = None
    function: str = field(default="", repr=False)

    def best(self):
        """(k, risk) with the smallest risk along the k axis; the smallest such k when several tie.
        For a grid over p as well, a list of (p, k, risk), one per p."""
        ks = np.atleast_1d(self.k)
        if np.ndim(self.p) == 1:
            return [
                (int(p), int(ks[int(np.argmin(row))]), float(np.min(row)))
                for p, row in zip(self.p, np.reshape(self.risk, (len(self.p), len(ks))))
            ]
        r = np.atleast_1d(self.risk)
        j = int(np.argmin(r))  # argmin returns the first minimum: the smallest k on ties
        return int(ks[j]), float(r[j])


class Selection(NamedTuple):
    """Result of select_k: the chosen k, its risk and the whole curve (a Risk)."""

    k: int
    risk: float
    curve: Risk


class Neighbours(NamedTuple):
    """Result of knn_index: row i lists observation i's k nearest other observations, nearest
    first, as 0-based row numbers of x, with their Euclidean distances."""

    indices: np.ndarray
    distances: np.ndarray


def _points(x):
    a = np.asarray(x)
    if a.dtype.kind not in "biuf":
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError):
            raise ValueError(f"x must be numeric, not {a.dtype}") from None
    if a.ndim == 1:
        a = a.reshape(-1, 1)
    if a.ndim != 2:
        raise ValueError(f"x must be a matrix of n observations by d coordinates, not {a.ndim}-D")
    n, d = a.shape
    if n > _INT_MAX or d > _INT_MAX:
        raise ValueError(f"x has {n} x {d} elements; both sizes must fit in a C int")
    # Copies only when x is not already C-ordered float64 (observation-major, as the library reads).
    return np.ascontiguousarray(a, dtype=np.float64), n, d


def _vector(y, n, name="y"):
    v = np.asarray(y)
    if v.ndim == 2 and 1 in v.shape:
        v = v.reshape(-1)
    if v.ndim != 1 or v.shape[0] != n:
        raise ValueError(f"{name} must hold one value per observation ({n}), not shape {v.shape}")
    return v


def _class_codes(y, n, positive=None):
    """Maps two distinct labels to 0.0/1.0. Returns (codes, (label of 0, label of 1))."""
    v = _vector(y, n)
    if v.dtype.kind == "f" and np.isnan(v).any():
        i = int(np.flatnonzero(np.isnan(v))[0])
        raise ValueError(f"y[{i}] is NaN; class labels must be two distinct values")
    values = np.unique(v)
    if len(values) > 2:
        shown = ", ".join(repr(_plain(u)) for u in values[:5])
        more = ", ..." if len(values) > 5 else ""
        raise ValueError(
            f"y has {len(values)} distinct values ({shown}{more}); the classifiers need two classes"
        )
    if positive is not None:
        if not np.any(v == positive):
            raise ValueError(f"positive = {positive!r} is not a value of y")
        others = [u for u in values if u != positive]
        low = _plain(others[0]) if others else None
        return np.ascontiguousarray(v == positive, dtype=np.float64), (low, _plain(positive))
    if v.dtype.kind in "biuf" and set(values.tolist()) <= {0, 1}:
        return np.ascontiguousarray(v, dtype=np.float64), (_plain(v.dtype.type(0)),
                                                            _plain(v.dtype.type(1)))
    if len(values) == 1:
        return np.zeros(n, dtype=np.float64), (_plain(values[0]), None)
    # Sorted order decides: the smaller value is class 0, the larger class 1.
    return np.ascontiguousarray(v == values[1], dtype=np.float64), (_plain(values[0]),
                                                                   _plain(values[1]))


def _plain(u):
    return u.item() if isinstance(u, np.generic) else u


def _responses(y, n):
    v = _vector(y, n)
    try:
        return np.ascontiguousarray(v, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"y must be numeric for regression, not {v.dtype}") from None


def _int_grid(values, name):
    """(list of ints, scalar?) from an int or a sequence of ints."""
    scalar = np.ndim(values) == 0 and not isinstance(values, range)
    items = [values] if scalar else list(values)
    if not items:
        raise ValueError(f"{name} is empty")
    out = []
    for v in items:
        if isinstance(v, (bool, np.bool_)):
            raise ValueError(f"{name} = {v!r} must be an integer")
        try:
            iv = operator.index(v)
        except TypeError:
            raise ValueError(f"{name} = {v!r} must be an integer") from None
        if not -_INT_MAX - 1 <= iv <= _INT_MAX:
            raise ValueError(f"{name} = {iv} does not fit in a C int")
        out.append(iv)
    return out, scalar


def _weighting(weights, power, n):
    if weights is not None and power is not None:
        raise ValueError("give either weights or power, not both")
    if weights is not None:
        w = np.asarray(weights)
        if w.shape != (n, n):
            raise ValueError(f"weights must be an n x n matrix ({n} x {n}), not shape {w.shape}")
        return "matrix", np.ascontiguousarray(w, dtype=np.float64), None
    if power is not None:
        return "power", None, float(power)
    return "none", None, None


def _task(task):
    if task not in _TASKS:
        raise ValueError(f"task = {task!r} must be 'classification' or 'regression'")
    return task


_FUNCTIONS = {
    ("leave-p-out", "classification", "none"): "knn_NP_binaire",
    ("leave-p-out", "classification", "matrix"): "knn_Pondere_binaire",
    ("leave-p-out", "classification", "power"): "knn_Puissance_binaire",
    ("leave-p-out", "regression", "none"): "knn_NP_regression",
    ("leave-p-out", "regression", "matrix"): "knn_P_regression",
    ("empirical", "classification", "none"): "knn_NP_binaire_emp",
    ("empirical", "classification", "matrix"): "knn_Pondere_binaire_emp",
    ("empirical", "classification", "power"): "knn_Puissance_binaire_emp",
    ("empirical", "regression", "none"): "knn_NP_regression_emp",
    ("empirical", "regression", "matrix"): "knn_P_regression_emp",
    ("empirical", "regression", "power"): "knn_Puissance_regression_emp",
    ("bootstrap", "classification", "none"): "EBootstrap",
}


# The grid functions' rules: MIRTOLAN_GRID_NP_BINAIRE / _NP_REGRESSION for mirtolan_lpo_grid,
# MIRTOLAN_GRID_PONDERE_BINAIRE / _PUISSANCE_BINAIRE / _P_REGRESSION for mirtolan_lpo_grid_weighted.
_GRID_RULES = {
    ("classification", "none"): 0,
    ("regression", "none"): 1,
    ("classification", "matrix"): 2,
    ("classification", "power"): 3,
    ("regression", "matrix"): 4,
}


def _run(method, x, y, k, p, task, weights, power, epsilon, positive, progress, threads=None):
    task = _task(task)
    xs, n, d = _points(x)
    if task == "classification":
        ys, labels = _class_codes(y, n, positive)
    else:
        if positive is not None:
            raise ValueError("positive applies to classification only")
        ys, labels = _responses(y, n), None
    kind, w, pw = _weighting(weights, power, n)
    name = _FUNCTIONS.get((method, task, kind))
    if name is None:
        raise ValueError(f"no {method} risk for {task} with {kind} weights in this library")
    ks, k_scalar = _int_grid(k, "k")
    ps, p_scalar = _int_grid(p, "p") if method == "leave-p-out" else ([None], True)

    risk = np.empty((len(ps), len(ks)), dtype=np.float64)
    per_obs = np.empty((len(ps), len(ks), n), dtype=np.float64)
    out = np.empty(1, dtype=np.float64)
    total, done = len(ps) * len(ks), 0
    if threads is not None:
        (nthreads,), _ = _int_grid(threads, "threads")
        # One neighbour search for the whole grid; the library lays results out k-major:
        # risks[a, b] and errors[i, a, b] for ks[a], ps[b].
        risks = np.empty((len(ks), len(ps)), dtype=np.float64)
        errors = np.empty((n, len(ks), len(ps)), dtype=np.float64)
        grid = (np.array(ks, np.int32), len(ks), np.array(ps, np.int32), len(ps), risks, errors, 0,
                n, nthreads)
        rule = _GRID_RULES[(task, kind)]
        if kind == "none":
            name = "lpo_grid"
            _library.call(name, rule, xs, ys, n, d, *grid)
        else:
            # The power rule reads no matrix; a one-element placeholder stands for it.
            name = "lpo_grid_weighted"
            wm = w if w is not None else np.zeros(1)
            _library.call(name, rule, xs, ys, wm, pw if pw is not None else 0.0, n, d, *grid)
        risk[:] = risks.T
        per_obs[:] = errors.transpose(2, 1, 0)
        ps_loop = []
        if progress is not None:
            progress(total, total)
    else:
        ps_loop = ps
    for a, pv in enumerate(ps_loop):
        for b, kv in enumerate(ks):
            args = [xs, ys]
            if w is not None:
                args.append(w)
            if pw is not None:
                args.append(pw)
            args += [n, d, kv]
            if pv is not None:
                args.append(pv)
            if method == "bootstrap":
                args.append(epsilon)
            # per_obs[a, b] is a C-contiguous row of n doubles: the library writes straight into it.
            _library.call(name, *args, out, per_obs[a, b])
            risk[a, b] = out[0]
            done += 1
            if progress is not None:
                progress(done, total)

    def shape(arr):
        if k_scalar:
            arr = arr[:, 0]
        if p_scalar:
            arr = arr[0]
        return arr

    r = shape(risk)
    return Risk(
        method=method,
        task=task,
        weighting=kind,
        k=ks[0] if k_scalar else np.array(ks),
        p=None if method != "leave-p-out" else (ps[0] if p_scalar else np.array(ps)),
        risk=float(r) if np.ndim(r) == 0 else r,
        per_observation=shape(per_obs),
        labels=labels,
        power=pw,
        epsilon=epsilon,
        function=name,
    )


def lpo_risk(x, y, k=1, p=1, *, task="classification", weights=None, power=None, positive=None,
             progress=None, threads=None):
    """Exact leave-p-out cross-validation risk of the kNN rule, in closed form.

    Leave-p-out sets p observations aside as a test set in every one of the C(n, p) possible ways,
    trains the rule on the other n - p and averages the test loss. No split is enumerated.

    Args:
        x: n observations by d coordinates (array-like; a vector is n observations of one
            coordinate). Rows are observations.
        y: n responses. Classification: any two distinct values (the smaller, in sorted order, is
            class 0 unless ``positive`` names class 1); regression: finite numbers.
        k: neighbours in the vote, an int or a range / sequence of ints.
        p: size of the test set, an int or a sequence of ints. Needs k + p <= n.
        task: "classification" (misclassification loss; an exactly tied vote counts one half) or
            "regression" (squared loss, prediction the mean of the k responses, or the weighted sum
            with ``weights``).
        weights: n x n matrix; row i holds the weights used when observation i is predicted, column
            m the weight of observation m as a neighbour. Classification: class-1 neighbours vote
            +w, class-0 neighbours -w. Regression: prediction sum_j w[i, j] * y[j] (not normalised).
        power: classification only: weights 1 / distance**e with e = int(power) (toward zero).
        positive: the value of y to code as class 1.
        progress: optional callable(done, total), called after each (p, k).
        threads: None (default) calls the library once per (p, k). An int asks instead for one
            call of the library's grid function (lpo_grid, or lpo_grid_weighted with weights or
            power) with one neighbour search for the whole grid, on that many threads; much faster
            for long grids. It ranks equidistant neighbours by row number where the per-pair
            functions follow the tree's order, so on data with tied distances the two may differ.
            When the lists agree, the values are the same bits, except unweighted regression,
            which agrees to about 1e-12 relative.

    Returns:
        Risk, with per-observation values (expected loss of each observation when it is tested).

    Raises:
        ValueError: bad shapes, NaN or infinite coordinates, three or more classes, k or p out of
            range, ... (the library's own message when the library rejects the input).
        MemoryError: the library ran out of memory. RuntimeError: an unexpected library failure.
    """
    return _run("leave-p-out", x, y, k, p, task, weights, power, None, positive, progress,
                threads)


def empirical_risk(x, y, k=1, *, task="classification", weights=None, power=None, positive=None,
                   progress=None):
    """Empirical (resubstitution) risk of the kNN rule trained on the whole sample.

    Every observation is predicted from its k voters: itself and its k - 1 nearest other
    observations; needs 1 <= k <= n - 1. Classification risk: the proportion misclassified (an
    exactly even vote counts one half); per observation, the share of its vote against its class.
    Regression: the mean squared residual; per observation, its squared residual.

    ``weights`` is an n x n matrix as in lpo_risk (the vote shares and the regression prediction
    are normalised by the total weight here); ``power`` gives weights 1 / (distance + 0.01)**e,
    e = int(power), so an observation's own weight is 100**e. Both tasks accept both weightings.

    Returns a Risk; raises as lpo_risk does.
    """
    return _run("empirical", x, y, k, None, task, weights, power, None, positive, progress)


def bootstrap_risk(x, y, k=1, *, epsilon=0.0, positive=None, progress=None):
    """Exact out-of-bag risk of the unweighted kNN classifier under a bootstrap model, no sample drawn.

    Beware the model: every MULTISET of n draws from the n observations is equally likely (there are
    C(2n - 1, n) of them; the one holding every observation once, which leaves nothing out, is
    excluded). This is NOT the ordinary bootstrap, in which every SEQUENCE of n draws is equally
    likely (n**n samples) so multisets with repeated draws weigh less; the two models give
    different risks (by about 0.003 to 0.01 at n = 50).

    A left-out observation is classified by walking its neighbours nearest first, taking each
    sampled observation as often as it was drawn, until k draws have voted. The risk is the
    expected mean error over the left-out observations; per_observation holds each observation's
    contribution, and the risk is their sum. The computation costs far more than the other risks
    and grows steeply with n: keep it to small samples.

    Args:
        x, y, positive: as in lpo_risk (classification only).
        k: an int or a range / sequence, 1 <= k <= n - 1.
        epsilon: 0 <= epsilon < 1. 0 gives the exact value; a positive epsilon lets the library drop
            the least probable numbers of left-out observations (total probability below epsilon),
            giving a value no larger and within epsilon of the exact one.

    Returns a Risk; raises as lpo_risk does.
    """
    eps = float(epsilon)
    return _run("bootstrap", x, y, k, None, "classification", None, None, eps, positive, progress)


def knn_index(x, k):
    """The k nearest other observations of every observation.

    An observation is never its own neighbour; an exact duplicate of it is, at distance 0.
    Equidistant neighbours are kept and ordered as the library's fixed k-d tree search meets them.

    Returns Neighbours(indices, distances), both n x k: 0-based row numbers of x (the library's
    1-based numbers minus one) and Euclidean distances, ascending along each row.
    """
    xs, n, d = _points(x)
    (kv,), _ = _int_grid(k, "k")
    if not 1 <= kv < n:
        # Let the library word the message; the output buffers then need no size at all.
        _library.call("knn_index", xs, n, d, kv, np.empty(1, np.int32), np.empty(1))
    idx = np.empty((n, kv), dtype=np.int32)
    dist = np.empty((n, kv), dtype=np.float64)
    _library.call("knn_index", xs, n, d, kv, idx, dist)
    return Neighbours(idx - 1, dist)


def select_k(x, y, k=range(1, 31), *, method="lpo", **options):
    """The k with the smallest risk, and the whole curve.

    method: "lpo" (options of lpo_risk, p a single int, default 1), "empirical" or "bootstrap".
    Ties go to the smallest k. Returns Selection(k, risk, curve).
    """
    runners = {"lpo": lpo_risk, "empirical": empirical_risk, "bootstrap": bootstrap_risk}
    if method not in runners:
        raise ValueError(f"method = {method!r} must be one of {', '.join(runners)}")
    if method == "lpo" and np.ndim(options.get("p", 1)) != 0:
        raise ValueError("select_k takes a single p")
    ks, scalar = _int_grid(k, "k")
    curve = runners[method](x, y, k=ks, **options)
    best_k, best_risk = curve.best()
    return Selection(best_k, best_risk, curve)
