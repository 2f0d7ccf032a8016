"""The Python face of the library: risks of kNN rules by exact resampling, neighbour lists."""

import ctypes
import math
import os
import warnings
from dataclasses import dataclass, field
from typing import Any, NamedTuple, Optional

import numpy as np

from . import _inputs, _library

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
        per_observation: one value per observation for each (p, k), in the order of the rows of x.
            What it holds is spelled out in ``per_observation_is``, and how the risk follows from
            it in ``risk_is``:
            leave-p-out: the observation's expected loss when it is in the test set (probability of
            misclassification, or expected squared error; with three or more classes a vote tied
            among t classes that include its own costs 1 - 1/t); the risk is their mean.
            Empirical classification, two classes: the share of its vote that goes against its
            class; the risk is the share of observations whose value is above 1/2 (exactly 1/2
            counts one half). Three or more classes: its loss (0, 1, or 1 - 1/t for a vote tied
            among t classes that include its own); the risk is their mean.
            Empirical regression: its squared residual; the risk is their mean.
            Bootstrap, model "ordinary": its out-of-bag loss, E[loss_i | i not drawn], the
            expected loss of the rule built on a sample that left it out; the risk, Err(1), is
            their mean. Model "multiset": its contribution; the risk is their sum.
        per_observation_is, risk_is: those two meanings, in words.
        labels: for classification, the classes in code order: labels[c] is the value of y
            coded c (0, 1, ..., C - 1); ``coding`` gives the same as a dict {value: code}. None for
            regression.
        ties: how equidistant neighbours were ranked: "row" (the lower row of x first, the
            default of lpo_risk and the only order of the multi-class rules) or "tree" (the order
            in which the library's k-d tree search meets them, the legacy exports' order).
        power: the integer exponent of the distance weights, when used; ``weight_formula`` says how
            it enters: "1/d^e" for leave-p-out, "1/(d + 0.01)^e" for the empirical risk (there an
            observation's own weight, at distance 0, is 100^e).
        epsilon: the multiset bootstrap's tolerance (None otherwise).
        model: the bootstrap model, "ordinary" or "multiset" (None for the other methods).
        apparent, no_information, err632, err632plus: the ordinary bootstrap's other estimates
            for each k, shaped as ``risk`` (None otherwise):
            apparent: err, the apparent (resubstitution) error: observation i itself and its
            k - 1 nearest others vote;
            no_information: gamma, the no-information error rate: classification
            sum_c p_c (1 - q_c), p_c the share of class c in y and q_c the share of the
            resubstitution predictions that are c (a vote tied among t classes gives 1/t to each);
            regression (1/n^2) sum_i sum_j (y_i - yhat_j)^2, yhat the resubstitution prediction;
            err632: the .632 estimate 0.368 err + 0.632 Err(1);
            err632plus: the .632+ estimate (Efron and Tibshirani 1997): with
            Err1' = min(Err(1), gamma) and the relative overfitting rate
            R = (Err1' - err) / (gamma - err) when Err1' > err and gamma > err, else 0,
            w = 0.632 / (1 - 0.368 R) and .632+ = (1 - w) err + w Err1'.
    """

    method: str
    task: str
    weighting: str
    k: Any
    p: Any
    risk: Any
    per_observation: np.ndarray
    labels: Optional[tuple] = None
    power: Optional[int] = None
    epsilon: Optional[float] = None
    per_observation_is: str = ""
    risk_is: str = ""
    weight_formula: Optional[str] = None
    ties: str = ""
    model: Optional[str] = None
    apparent: Any = None
    no_information: Any = None
    err632: Any = None
    err632plus: Any = None
    function: str = field(default="", repr=False)

    @property
    def coding(self):
        """{value of y: its class code} for classification, None for regression."""
        if self.labels is None:
            return None
        return {label: code for code, label in enumerate(self.labels)}

    def best(self, by="risk"):
        """(k, value) with the smallest value along the k axis; the smallest such k when several
        tie. For a grid over p as well, a list of (p, k, risk), one per p. ``by`` names the field
        compared: "risk" (default), or for the ordinary bootstrap "err632plus", "err632",
        "apparent"."""
        ks = np.atleast_1d(self.k)
        values = getattr(self, by, None) if by in _BEST_BY else None
        if values is None:
            raise ValueError(f"best: by = {by!r} must name one of this result's estimates: "
                             + ", ".join(repr(f) for f in _BEST_BY if getattr(self, f) is not None))
        if np.ndim(self.p) == 1:
            return [
                (int(p), int(ks[int(np.argmin(row))]), float(np.min(row)))
                for p, row in zip(self.p, np.reshape(values, (len(self.p), len(ks))))
            ]
        r = np.atleast_1d(values)
        j = int(np.argmin(r))  # argmin returns the first minimum: the smallest k on ties
        return int(ks[j]), float(r[j])


_BEST_BY = ("risk", "err632plus", "err632", "apparent")


class Selection(NamedTuple):
    """Result of select_k: the chosen k, its risk (its .632+ estimate for method=".632+") and
    the whole curve (a Risk)."""

    k: int
    risk: float
    curve: Risk


class Neighbours(NamedTuple):
    """Result of knn_index: row i lists observation i's k nearest other observations, nearest
    first, as 0-based row numbers of x, with their Euclidean distances."""

    indices: np.ndarray
    distances: np.ndarray


# Input handling lives in _inputs; these names keep the call sites below short.
_points = _inputs.points
_class_codes = _inputs.class_codes
_responses = _inputs.responses
_int_grid = _inputs.int_grid


def _weighting(weights, power, n):
    if weights is not None and power is not None:
        raise ValueError("give either weights or power, not both")
    if weights is not None:
        return "matrix", _inputs.weight_matrix(weights, n), None
    if power is not None:
        return "power", None, _inputs.integer_power(power)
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
# MIRTOLAN_GRID_PONDERE_BINAIRE / _PUISSANCE_BINAIRE / _P_REGRESSION for mirtolan_lpo_grid_weighted,
# and the weighted classifiers' exact vote counts (MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT /
# _PUISSANCE_BINAIRE_EXACT, lpo_risk's exact_votes).
_GRID_RULES = {
    ("classification", "none"): 0,
    ("regression", "none"): 1,
    ("classification", "matrix"): 2,
    ("classification", "power"): 3,
    ("regression", "matrix"): 4,
    ("multiclass", "none"): 5,
    ("classification", "matrix", "exact"): 6,
    ("classification", "power", "exact"): 7,
}


_PUBLIC = {"leave-p-out": "lpo_risk", "empirical": "empirical_risk", "bootstrap": "bootstrap_risk"}

# (per_observation_is, risk_is) for each method and task.
_MEANINGS = {
    ("leave-p-out", "classification"): ("probability of misclassification when in the test set",
                                        "mean of per_observation"),
    ("leave-p-out", "regression"): ("expected squared error when in the test set",
                                    "mean of per_observation"),
    ("empirical", "classification"): ("share of the vote against the observation's class",
                                      "share of per_observation above 1/2, exactly 1/2 counting "
                                      "one half"),
    ("empirical", "regression"): ("squared residual", "mean of per_observation"),
    ("bootstrap", "classification"): ("contribution to the risk (the expected error when left "
                                       "out, divided by the number left out)",
                                       "sum of per_observation"),
    ("ordinary", "classification"): ("expected loss when left out of the sample, E[loss_i | i "
                                     "not drawn] (1 - [its class is among the tied winners] / "
                                     "number of tied winners)", "mean of per_observation: Err(1)"),
    ("ordinary", "regression"): ("expected squared error when left out of the sample, "
                                 "E[loss_i | i not drawn]", "mean of per_observation: Err(1)"),
    ("leave-p-out", "multiclass"): ("expected loss when in the test set (1 - [its class is "
                                    "among the tied winners] / number of tied winners)",
                                    "mean of per_observation"),
    ("empirical", "multiclass"): ("loss of the observation (1 - [its class is among the tied "
                                  "winners] / number of tied winners)", "mean of per_observation"),
}

_TIES = ("row", "tree")


def _threads(threads):
    """The grid's thread count; -1 (or any negative) asks for every core, as n_jobs=-1 does."""
    nt = _inputs.one_int(threads, "threads")
    if nt < 0:
        nt = max(1, (os.cpu_count() or 1) + 1 + nt)
    return nt


def _call(fn, n, d, name, *args):
    """One library call; its refusal raised in the caller's terms (see _inputs.translate)."""
    try:
        _library.call(name, *args)
    except ValueError as exc:
        raise ValueError(_inputs.translate(str(exc), fn, n, d)) from None


def _shown(labels):
    text = ", ".join(repr(u) for u in labels[:5])
    return text + (", ..." if len(labels) > 5 else "")


def _refuse_classes(fn, method, kind, ties, labels):
    """Three classes or more where only a two-class rule exists: refused by what is at fault."""
    head = f"{fn}: y has {len(labels)} classes ({_shown(labels)}); "
    if method == "bootstrap":
        raise ValueError(head + "the multiset bootstrap (model='multiset') handles two classes "
                         "only; the ordinary bootstrap, the default model, takes any number")
    if kind != "none":
        raise ValueError(head + f"the {kind}-weighted rules handle two classes only (the "
                         f"multi-class rule is unweighted): leave out weights and power")
    if ties == "tree":
        raise ValueError(head + "the multi-class rule ranks equidistant neighbours by row order "
                         "only: use ties='row'")


class _Reporter(_library.Watch):
    """Progress and Ctrl-C for the library calls of one _run. progress=None: a bar on stderr once
    the work has lasted about a second; False: no bar; a callable: progress(done, total), from the
    library during a grid call (done of total observation rows, about every 50 ms) or after each
    (p, k) of a loop of exports (done of total cells), and (total, total) at the end."""

    def __init__(self, fn, progress, cells, grid):
        super().__init__(self._report)
        if progress is not None and progress is not False and not callable(progress):
            raise ValueError(f"{fn}: progress = {progress!r} must be None (a bar on stderr for "
                             f"long work), False (none) or a callable(done, total)")
        self.user = progress if callable(progress) else None
        self.bar = _library.Bar(fn) if progress is None else None
        self.cells, self.grid, self.cell = cells, grid, 0
        self.rows = None

    def _report(self, done, total):
        if self.bar is not None:
            part = done / total if total > 0 else 0.0
            self.bar.update((self.cell + min(part, 1.0)) / self.cells)
        if self.user is not None and self.grid and total > 0:
            self.rows = int(total)
            self.user(min(int(done), self.rows), self.rows)

    def cell_done(self):
        if self.user is not None:
            self.user(self.cell + 1, self.cells)
        if self.bar is not None:
            self.bar.update((self.cell + 1) / self.cells)

    def __exit__(self, kind, value, tb):
        super().__exit__(kind, value, tb)
        if self.bar is not None:
            self.bar.close(finished=kind is None)
        if kind is None and self.grid and self.user is not None:
            total = self.rows if self.rows is not None else self.cells
            self.user(total, total)
        return False


# Above this many subset visits in all a weighted leave-p-out classification warns before it runs.
COST_WARNING = 1e9


class CostWarning(UserWarning):
    """A call whose predicted cost is large (it may run for minutes or hours)."""


def _warn_cost(fn, n, ks, ps, grid):
    """The weighted classifiers count, per observation and k, the (k - 1)-subsets of the nearer
    neighbours of each test-set rank: about C(k + p - 2, k - 1) per rank when the neighbours hold
    both classes, C(k + p - 1, k) over the p ranks. The grid counts each k once, up to the largest
    p; a loop of exports counts every (k, p)."""
    pairs = [(kv, max(ps)) for kv in ks] if grid else [(kv, pv) for kv in ks for pv in ps]
    if any(kv >= 2 and math.comb(kv + pv - 2, kv - 1) > 2 ** 40 for kv in ks for pv in ps):
        return  # the library refuses the call (its cap, C(k + p - 2, k - 1) <= 2^40)
    visits = float(n) * sum(math.comb(kv + pv - 1, kv) for kv, pv in pairs if kv >= 2)
    if visits > COST_WARNING:
        kv, pv = max(pairs, key=lambda kp: math.comb(kp[0] + kp[1] - 1, kp[0]))
        warnings.warn(
            f"{fn}: the weighted vote will count about {visits:.2g} neighbour subsets "
            f"(n = {n} observations, C(k + p - 1, k) = {math.comb(kv + pv - 1, kv):.3g} each for "
            f"k = {kv}, p = {pv}), which may take a long time; a smaller k or p costs far less. "
            f"Ctrl-C stops the call.", CostWarning, stacklevel=4)


def _run(method, x, y, k, p, task, weights, power, epsilon, positive, progress, threads=1,
         ties=None, exact_votes=False):
    """One risk over a grid of k (and p). Leave-p-out with ties="row" is one call of the grid
    function (one neighbour search, equidistant neighbours ranked by row); ties="tree" and the
    other methods call an export once per (p, k), except the multi-class empirical risk."""
    fn = _PUBLIC[method]
    task = _task(task)
    if method == "leave-p-out" and ties not in _TIES:
        raise ValueError(f"{fn}: ties = {ties!r} must be 'row' (equidistant neighbours ranked by "
                         f"row order) or 'tree' (the legacy exports' k-d tree order)")
    xs, n, d = _points(x)
    if n < 2:
        raise ValueError(f"{fn}: x has {n} observation{'s' if n != 1 else ''}; at least 2 are "
                         f"needed")
    kind, w, pw = _weighting(weights, power, n)
    multiclass = False
    if task == "classification":
        ys, labels = _class_codes(y, n, positive, max_classes=n, what=fn)
        multiclass = len(labels) > 2
        if multiclass:
            _refuse_classes(fn, method, kind, ties, labels)
    else:
        if positive is not None:
            raise ValueError("positive applies to classification only")
        ys, labels = _responses(y, n), None
    name = _FUNCTIONS.get((method, task, kind))
    if name is None:
        raise ValueError(f"no {method} risk for {task} with {kind} weights in this library")
    if method == "bootstrap" and epsilon == 0.0:
        # The same exact multiset risk by the library's reordered sum (one thread).
        name = "bootstrap_multiset"
    ks, k_scalar = _int_grid(k, "k")
    ps, p_scalar = _int_grid(p, "p") if method == "leave-p-out" else ([None], True)
    _inputs.check_cells(fn, method, n, ks, ps)
    grid = method == "leave-p-out" and ties == "row"
    if method == "leave-p-out":
        nthreads = _threads(1 if threads is None else threads)
        if not grid and nthreads != 1:
            raise ValueError(f"{fn}: threads = {threads} needs ties='row': ties='tree' calls the "
                             f"legacy exports one (k, p) at a time on the calling thread")
    else:
        # Only the multi-class empirical function ranks ties by row; the others are exports.
        ties = "row" if multiclass else "tree"
    if exact_votes:
        if method != "leave-p-out" or task != "classification" or kind == "none":
            raise ValueError(f"{fn}: exact_votes applies to classification with weights or power "
                             f"only")
        if not grid:
            raise ValueError(f"{fn}: exact_votes needs ties='row': the exact counts are grid "
                             f"rules, ties='tree' calls the legacy exports")
    if multiclass and method == "empirical":
        name = "empirical_multiclass"

    if kind != "none" and task == "classification" and method == "leave-p-out" and not exact_votes:
        _warn_cost(fn, n, ks, ps, grid)  # the exact counts have a cost and a limit of their own
    risk = np.empty((len(ps), len(ks)), dtype=np.float64)
    per_obs = np.empty((len(ps), len(ks), n), dtype=np.float64)
    with _Reporter(fn, progress, len(ps) * len(ks), grid) as reporter:
        name = _compute(fn, n, d, name, method, kind, task, multiclass, grid, xs, ys, w, pw, ks,
                        ps, epsilon, nthreads if grid else 1, risk, per_obs, reporter, exact_votes)
    return _finish(risk, per_obs, ks, ps, k_scalar, p_scalar, method, task, labels, ties, name,
                   multiclass, kind, pw, epsilon)


def _compute(fn, n, d, name, method, kind, task, multiclass, grid, xs, ys, w, pw, ks, ps, epsilon,
             nthreads, risk, per_obs, reporter, exact_votes=False):
    """The library calls of one _run, writing risk[a, b] and per_obs[a, b] for ps[a], ks[b];
    returns the name of the library function called."""
    out = np.empty(1, dtype=np.float64)
    if grid:
        # One neighbour search for the whole grid; the library lays results out k-major:
        # risks[a, b] and errors[i, a, b] for ks[a], ps[b].
        risks = np.empty((len(ks), len(ps)), dtype=np.float64)
        errors = np.empty((n, len(ks), len(ps)), dtype=np.float64)
        cells = (np.array(ks, np.int32), len(ks), np.array(ps, np.int32), len(ps), risks, errors, 0,
                 n, nthreads)
        rule = _GRID_RULES[("multiclass" if multiclass else task, kind)
                           + (("exact",) if exact_votes else ())]
        if kind == "none":
            name = "lpo_grid"
            _call(fn, n, d, name, rule, xs, ys, n, d, *cells)
        else:
            # The power rule reads no matrix; a one-element placeholder stands for it.
            name = "lpo_grid_weighted"
            wm = w if w is not None else np.zeros(1)
            _call(fn, n, d, name, rule, xs, ys, wm, pw if pw is not None else 0.0, n, d, *cells)
        risk[:] = risks.T
        per_obs[:] = errors.transpose(2, 1, 0)
        return name
    for a, pv in enumerate(ps):
        for b, kv in enumerate(ks):
            args = [xs, ys]
            if w is not None:
                args.append(w)
            if pw is not None:
                args.append(pw)
            args += [n, d, kv]
            if pv is not None:
                args.append(pv)
            if name == "EBootstrap":
                args.append(epsilon)
            # per_obs[a, b] is a C-contiguous row of n doubles: the library writes straight into it.
            after = [1] if name == "bootstrap_multiset" else []  # its worker count
            reporter.cell = a * len(ks) + b
            _call(fn, n, d, name, *args, out, per_obs[a, b], *after)
            risk[a, b] = out[0]
            reporter.cell_done()
    return name



def _finish(risk, per_obs, ks, ps, k_scalar, p_scalar, method, task, labels, ties, name,
            multiclass, kind, pw, epsilon):
    """The Risk of one _run, from the arrays _compute filled."""
    def shape(arr):
        if k_scalar:
            arr = arr[:, 0]
        if p_scalar:
            arr = arr[0]
        return arr

    r = shape(risk)
    per_is, risk_is = _MEANINGS[(method, "multiclass" if multiclass else task)]
    formula = None
    if pw is not None:
        formula = f"1/d^{pw}" if method == "leave-p-out" else f"1/(d + 0.01)^{pw}"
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
        per_observation_is=per_is,
        risk_is=risk_is,
        weight_formula=formula,
        ties=ties,
        model="multiset" if method == "bootstrap" else None,
        function=name,
    )


# The columns of mirtolan_bootstrap632's estimates, per k, by the Risk field that holds each.
_OOB_COLUMNS = ("risk", "apparent", "no_information", "err632", "err632plus")
# MIRTOLAN_OOB_CLASSIFIER and MIRTOLAN_OOB_REGRESSION.
_OOB_RULES = {"classification": 0, "regression": 1}


def _ordinary_bootstrap(x, y, k, task, positive, progress, threads, index=None):
    """The ordinary bootstrap's estimates for every k, from one call of mirtolan_bootstrap632
    (one neighbour search), or of mirtolan_bootstrap632_on when `index` (an Index) is given, whose
    rows then stand for x. Each distinct k is asked for once: the library's value for a k does
    not depend on the other k of the call."""
    fn = "bootstrap_risk"
    task = _task(task)
    if index is None:
        xs, n, d = _points(x)
    else:
        xs, n, d = None, index.n, index.d
    if n < 2:
        raise ValueError(f"{fn}: x has {n} observation{'s' if n != 1 else ''}; at least 2 are "
                         f"needed")
    if task == "classification":
        ys, labels = _class_codes(y, n, positive, max_classes=n, what=fn)
    else:
        if positive is not None:
            raise ValueError("positive applies to classification only")
        ys, labels = _responses(y, n), None
    ks, k_scalar = _int_grid(k, "k")
    _inputs.check_cells(fn, "bootstrap", n, ks, [None], k_max=n)
    nthreads = _threads(1 if threads is None else threads)
    distinct = sorted(set(ks))
    column = np.searchsorted(distinct, ks)
    est = np.empty((len(distinct), len(_OOB_COLUMNS)), dtype=np.float64)
    errors = np.empty((n, len(distinct)), dtype=np.float64)
    with _Reporter(fn, progress, 1, False):  # the bar and Ctrl-C; a callable hears the end only
        if index is None:
            _call(fn, n, d, "bootstrap632", _OOB_RULES[task], xs, ys, n, d,
                  np.array(distinct, np.int32), len(distinct), est, errors, nthreads)
        else:
            _call(fn, n, d, "bootstrap632_on", index._live(fn), _OOB_RULES[task], ys,
                  np.array(distinct, np.int32), len(distinct), est, errors, nthreads)
    if callable(progress):
        progress(len(ks), len(ks))
    est, per_obs = est[column], np.ascontiguousarray(errors[:, column].T)
    if k_scalar:
        est, per_obs = est[0], per_obs[0]
    values = {c: (float(est[..., j]) if k_scalar else est[:, j].copy())
              for j, c in enumerate(_OOB_COLUMNS)}
    per_is, risk_is = _MEANINGS[("ordinary", task)]
    return Risk(method="bootstrap", task=task, weighting="none",
                k=ks[0] if k_scalar else np.array(ks), p=None, per_observation=per_obs,
                labels=labels, per_observation_is=per_is, risk_is=risk_is, ties="row",
                model="ordinary", function="bootstrap632", **values)


def lpo_risk(x, y, k=1, p=1, *, task="classification", weights=None, power=None, positive=None,
             progress=None, threads=1, ties="row", exact_votes=False):
    """Exact leave-p-out cross-validation risk of the kNN rule, in closed form.

    Leave-p-out sets p observations aside as a test set in every one of the C(n, p) possible ways,
    trains the rule on the other n - p and averages the test loss. No split is enumerated.

    Args:
        x: n observations by d coordinates (array-like or a pandas DataFrame of numeric columns;
            a vector is n observations of one coordinate). Rows are observations. A missing
            (NaN, None, pandas NA) or infinite value is refused with a ValueError naming its row and
            column (the column's name for a DataFrame).
        y: n responses (array-like or a pandas Series). Classification: any number of distinct
            labels of one kind (strings, numbers, booleans, a pandas Categorical), at least two.
            They are coded 0, 1, ..., C - 1 in sorted order (False before True), or in category
            order for a pandas Categorical (categories that do not occur are left out); the result's
            ``labels`` and ``coding`` say which value got which code. With two classes,
            ``positive`` may name the value coded 1. A single class, or a missing label, is refused
            with a ValueError. Three classes or more use the multi-class rule (the plurality vote
            of the k neighbours; a vote tied among t classes that include the true one costs
            1 - 1/t), which is unweighted: with weights or power, y must have two classes.
            Regression: finite numbers; a missing value is refused with its position.
        k: neighbours in the vote, an int or a range / sequence of ints.
        p: size of the test set, an int or a sequence of ints. Needs k + p <= n.
        task: "classification" (misclassification loss; an exactly tied vote counts one half) or
            "regression" (squared loss, prediction the mean of the k responses, or the weighted sum
            with ``weights``).
        weights: n x n matrix; row i holds the weights used when observation i is predicted, column
            m the weight of observation m as a neighbour. Classification: class-1 neighbours vote
            +w, class-0 neighbours -w. Regression: prediction sum_j w[i, j] * y[j] (not normalised).
        power: classification only: weights 1 / d**e, d the Euclidean distance and e = power, a
            whole number (2 or 2.0; 2.5 is refused). A neighbour at distance 0 gets an infinite
            weight. Note that empirical_risk's power means 1 / (d + 0.01)**e instead.
        positive: the value of y to code as class 1 (two classes only).
        progress: None (default): a bar on stderr once the work has lasted about a second (the
            library reports during the call, its worker threads included); False: no bar; a
            callable(done, total): with ties="row" the grid is one library call, reported from
            the library about every 50 ms as done of total observation rows, then (total, total)
            at the end; with ties="tree", after each (p, k) as done of total cells. An exception
            raised by the callable stops the call and is raised by lpo_risk.
            Every call stops on Ctrl-C: KeyboardInterrupt within milliseconds, nothing returned.
        threads: threads of the grid call (default 1; -1: every core). The results are the same
            bits for every count.
        ties: how equidistant neighbours are ranked, the same for every other option:
            "row" (default): by row order, the lower row of x first. The whole grid is one call
            of the library's grid function (lpo_grid, or lpo_grid_weighted with weights or power)
            from one neighbour search.
            "tree": as the library's k-d tree search meets them, the order of the legacy exports
            (knn_NP_binaire, ...), called once per (p, k) on the calling thread (threads must be
            1). Two classes only.
            On data without tied distances both give the same neighbours, and the same bits for
            the classifiers and weighted regression; unweighted regression through the grid sums
            its responses differently and agrees with the export to about 1e-12 relative, not
            bit for bit. On data with tied distances (duplicated rows, coordinates on a lattice)
            the neighbours, and so the risks, may differ.
        exact_votes: classification with weights or power only (and ties="row"). True decides every
            weighted vote on the exact sum of its weights (the library's _EXACT grid rules), where
            the default adds them in double, so that a vote within rounding of a tie can fall on
            either side: the values are then those of the rule's mathematical definition for any
            weights, and the same bits as the default wherever no vote lies within rounding of a
            tie. Its cost grows like p**(k // 2 + 1) for all p at once instead of about p**k: much
            faster for k >= 4 and large p (k = 5, p = 100: 40 to 60 times), slower for large k
            and small p (k = 15, p = 14: about 3 times).

    Cost: the unweighted rules take milliseconds to seconds up to n = 10^5. The weighted
    classifiers (weights or power) count, per observation and test-set rank, the (k - 1)-subsets of
    the nearer neighbours: about C(k + p - 2, k - 1) per rank when the neighbours hold both
    classes, n * C(k + p - 1, k) in all for one (k, p) (the grid counts each k once, up to the
    largest p). n = 1000, k = 5, p = 10 takes milliseconds; k = 8, p = 100 (3e14 subsets) would
    run for many hours (over 25 s per observation on one core). A pair whose C(k + p - 2, k - 1)
    exceeds 2**40 (k = 20, p = 50, for instance) is refused with a ValueError; above
    mirtolan._api.COST_WARNING = 1e9 subsets in all the call issues a CostWarning before it
    starts. exact_votes=True counts differently, with a cost and a limit of its own (above).

    Returns:
        Risk, with per-observation values (expected loss of each observation when it is tested;
        the risk is their mean).

    Raises:
        ValueError: bad shapes, missing or infinite values, a single class, three classes or more
            with weights, power or ties="tree", a fractional power, a k or p out of range (the
            message names the k and p at fault and, for a grid, its cell), ...
        MemoryError: the library ran out of memory. RuntimeError: an unexpected library failure.
    """
    return _run("leave-p-out", x, y, k, p, task, weights, power, None, positive, progress,
                threads, ties, exact_votes)


def empirical_risk(x, y, k=1, *, task="classification", weights=None, power=None, positive=None,
                   progress=None):
    """Empirical (resubstitution) risk of the kNN rule trained on the whole sample.

    Every observation is predicted from its k voters: itself and its k - 1 nearest other
    observations; needs 1 <= k <= n - 1. Classification risk: the proportion misclassified (an
    exactly even vote counts one half); per observation, the share of its vote against its class.
    Regression: the mean squared residual; per observation, its squared residual.

    y is coded as in lpo_risk (any number of classes, the coding in the result's ``labels``).
    Three classes or more use the multi-class rule, unweighted only: the plurality of the k votes,
    a vote tied among t classes that include the true one costing 1 - 1/t; per observation, that
    loss, and the risk is their mean (with two classes the risk is the same rule).

    Equidistant neighbours: with three classes or more they are ranked by row order, as in
    lpo_risk (the library's mirtolan_empirical_multiclass). With two classes, and for regression,
    the library has only the legacy exports (knn_NP_binaire_emp, ...), which keep and order them
    as its k-d tree search meets them: on data with tied distances the k - 1 nearest others may
    then differ from those of row order. The result's ``ties`` says which ("row" or "tree").

    ``weights`` is an n x n matrix as in lpo_risk (the vote shares and the regression prediction
    are normalised by the total weight here). ``power`` (a whole number e) gives weights
    1 / (d + 0.01)**e, NOT lpo_risk's 1 / d**e: the observation votes for itself at distance 0, so its
    own weight is 100**e, which outweighs k - 1 neighbours of the other class unless they lie within
    about 0.01 * (k - 1)**(1/e) of it: on data at unit scale the classification risk is then 0 for
    every k. Both tasks accept both weightings.

    ``progress`` as in lpo_risk; Ctrl-C stops every call.

    Returns a Risk; raises as lpo_risk does.
    """
    return _run("empirical", x, y, k, None, task, weights, power, None, positive, progress)


def bootstrap_risk(x, y, k=1, *, model="ordinary", task="classification", threads=1,
                   epsilon=None, positive=None, progress=None):
    """Exact bootstrap estimates of the kNN rule's prediction error, computed without drawing a
    single sample.

    Two bootstrap models are offered; they differ in how likely each sample is:

    ``model="ordinary"`` (default): the bootstrap of Efron (1983). A sample is n independent draws,
    each uniform over the n observations (every SEQUENCE of draws, n**n of them, equally likely);
    an observation is left out with probability (1 - 1/n)**n, about 36.8%. A drawn observation
    votes as many times as it was drawn: the k nearest draws from x_i vote (observation i's other
    observations walked nearest first, each one's copies taken together). The result holds, for
    every k, the leave-one-out bootstrap error Err(1) as ``risk`` and the estimates built on it:
    ``apparent``, ``no_information``, ``err632`` and ``err632plus`` (see Risk). Any number of
    classes, or regression. Equidistant neighbours are ranked by row order, as lpo_risk ranks
    them. The library needs only the neighbours whose rank can matter: it stops where the
    probability that fewer than k draws have fallen nearer is negligible, with a certified bound:
    each per-observation value is low by less than 1e-17 (classification), or
    1e-17 (max y - min y)**2 (regression), and the rounding of its probabilities is of order
    1e-16 relative. Its cost is about one neighbour search for the whole grid of k.

    ``model="multiset"``: every MULTISET of n draws (which observations, how many times each, the
    order ignored) is equally likely, C(2n - 1, n) of them, except the one holding each
    observation once, which leaves nothing out. Samples with few distinct observations are then
    far more likely than in the ordinary bootstrap (about half of the observations are left out on
    average, against 36.8%), so its risk is a different number (by about 0.003 to 0.01 at n = 50):
    do not compare it with a simulated ordinary bootstrap. It gives only the out-of-bag risk (the
    expected mean error over the left-out observations; ``per_observation`` holds each
    observation's contribution and the risk is their sum), for the two-class classifier only, at a
    cost of about n^2 distances with epsilon = 0 (tens of milliseconds at n = 800: the library's
    reordered exact sum, mirtolan_bootstrap_multiset, within about 1e-13 of EBootstrap; n <= 8196)
    and walks equidistant neighbours in the order the library's k-d tree search meets them. A
    positive epsilon goes through EBootstrap itself, whose cost grows steeply with n.

    Parameters
    ----------
    x, y, positive
        As in lpo_risk. Classification: labels of any kind, at least two classes (two only for
        model="multiset"). Regression (model="ordinary" only): finite numbers.
    k : int or range / sequence of ints
        Neighbours in the vote: 1 <= k <= n for the ordinary model (a sample holds n draws),
        1 <= k <= n - 1 for the multiset model.
    model : {"ordinary", "multiset"}
        The bootstrap model, as above.
    task : {"classification", "regression"}
        Classification loss: the k votes elect the classes with the most votes, and a vote tied
        among t classes costs 1 - [the true class is among them] / t (two classes: an even vote
        costs 1/2). Regression: the squared error of the mean of the k votes.
    threads : int
        Ordinary model: threads of the library call (default 1; -1: every core); the results are
        the same bits for every count. The multiset model runs on the calling thread (1 only).
    epsilon : float, optional
        Multiset model only: 0 <= epsilon < 1 (default 0, the exact value). A positive epsilon lets
        the library drop the least probable numbers of left-out observations (total probability
        below epsilon), giving a value no larger and within epsilon of the exact one.
    progress : None, False or callable(done, total), optional
        None (default): a bar on stderr once the work has lasted about a second; False: none; a
        callable: called once the values are there (after each k for the multiset model). Every
        call stops on Ctrl-C (KeyboardInterrupt within milliseconds).

    Returns
    -------
    Risk
        model="ordinary", for each k (arrays along a grid of k, floats for a single k):

        risk : Err(1) = (1/n) sum_i E[loss_i | i not drawn], the leave-one-out bootstrap error.
        per_observation : E[loss_i | i not drawn] for each observation (k axis first, then n).
        apparent : err, the apparent error of the resubstitution rule (i itself and its k - 1
            nearest others vote).
        no_information : gamma, the no-information error rate (see Risk).
        err632 : 0.368 err + 0.632 Err(1).
        err632plus : the .632+ estimate of Efron and Tibshirani (1997), which leans towards
            Err(1) the more the rule overfits (see Risk for the formula).

        model="multiset": risk and per_observation as described above; the other estimates are
        None.

    Raises
    ------
    ValueError
        Bad shapes, missing or infinite values, a single class, a k out of range (named with its
        place in the grid), an unknown model, options of one model given to the other (epsilon
        with "ordinary"; regression, three classes or threads with "multiset").
    MemoryError, RuntimeError
        As lpo_risk.
    """
    if model == "multiset":
        _multiset_options(task, threads)
        eps = 0.0 if epsilon is None else float(epsilon)
        return _run("bootstrap", x, y, k, None, "classification", None, None, eps, positive,
                    progress)
    if model != "ordinary":
        raise ValueError(f"bootstrap_risk: model = {model!r} must be 'ordinary' (every sequence "
                         f"of n draws equally likely) or 'multiset' (every multiset of n draws "
                         f"equally likely)")
    if epsilon is not None:
        raise ValueError("bootstrap_risk: epsilon applies to model='multiset' only; the ordinary "
                         "bootstrap is exact (its truncation is below 1e-17 per observation)")
    return _ordinary_bootstrap(x, y, k, task, positive, progress, threads)


def _multiset_options(task, threads):
    """The multiset model's refusals of what only the ordinary one takes."""
    if task != "classification":
        _task(task)
        raise ValueError(f"bootstrap_risk: task = {task!r} needs model='ordinary': the multiset "
                         f"bootstrap is a two-class classifier's")
    if threads not in (1, None):
        raise ValueError(f"bootstrap_risk: threads = {threads!r} needs model='ordinary': the "
                         f"multiset bootstrap runs on the calling thread")


def knn_index(x, k, threads=None):
    """The k nearest other observations of every observation.

    k is one integer, 1 <= k <= n - 1. The lists for a smaller j are the first j columns of these:
    ``knn_index(x, 5).indices[:, :3]`` are the 3 nearest.

    threads: None (default) or 1 searches on the calling thread; an int up to 1024 (-1: every
    core, as cKDTree's workers=-1) shares the search among that many threads. The lists are the
    same, bit for bit, for every thread count.

    An observation is never its own neighbour; an exact duplicate of it is, at distance 0.
    Equidistant neighbours are kept and ordered as the library's fixed k-d tree search meets them
    (the library's neighbour lists have no other order), not by row order as lpo_risk ranks them:
    where several neighbours are at the same distance, which of them make the list, and their
    order, need not follow the rows.

    Returns Neighbours(indices, distances), both n x k: 0-based row numbers of x (the library's
    1-based numbers minus one) and Euclidean distances, ascending along each row.
    """
    xs, n, d = _points(x)
    kv = _inputs.one_int(k, "k", hint=": knn_index lists the k nearest neighbours, and the first j "
                         "columns of knn_index(x, k) are the j nearest")
    if not 1 <= kv < n:
        raise ValueError(f"knn_index: k = {kv} must be between 1 and n - 1 = {n - 1} "
                         f"(n = {n} observations)")
    idx = np.empty((n, kv), dtype=np.int32)
    dist = np.empty((n, kv), dtype=np.float64)
    if threads is None:
        _call("knn_index", n, d, "knn_index", xs, n, d, kv, idx, dist)
    else:
        nt = _threads(threads)
        _call("knn_index", n, d, "knn_index_threaded", xs, n, d, kv, idx, dist, nt)
    return Neighbours(idx - 1, dist)


def select_k(x, y, k=None, *, method="lpo", **options):
    """The k with the smallest risk, and the whole curve.

    k: the candidates, a range or sequence of ints; by default 1 ... 30, cut to what n allows
    (k <= n - p for leave-p-out, k <= n - 1 otherwise).
    method: "lpo" (options of lpo_risk, p a single int, default 1; ties by row order unless
    ties="tree"), "empirical", "bootstrap" (options of bootstrap_risk, the ordinary model's Err(1)
    by default) or ".632+" (the ordinary bootstrap's .632+ estimate, ``err632plus`` of
    bootstrap_risk; options task and threads). y may have any number of classes, as in lpo_risk,
    except for the weighted rules and the multiset bootstrap (two classes).
    Ties go to the smallest k. Returns Selection(k, risk, curve): risk is the .632+ estimate for
    method=".632+", and curve the whole bootstrap_risk result.
    """
    runners = {"lpo": lpo_risk, "empirical": empirical_risk, "bootstrap": bootstrap_risk,
               ".632+": bootstrap_risk}
    if method not in runners:
        raise ValueError(f"method = {method!r} must be one of {', '.join(runners)}")
    if method == "lpo" and np.ndim(options.get("p", 1)) != 0:
        raise ValueError("select_k takes a single p")
    if method == ".632+" and options.get("model", "ordinary") != "ordinary":
        raise ValueError(f"select_k: method='.632+' is the ordinary bootstrap's estimate; "
                         f"model = {options['model']!r} has none (use method='bootstrap')")
    if k is None:
        n = _points(x)[1]
        top = n - _inputs.one_int(options.get("p", 1), "p") if method == "lpo" else n - 1
        if top < 1:
            raise ValueError(f"select_k: n = {n} observations leave no k to try")
        k = range(1, min(30, top) + 1)
    ks, scalar = _int_grid(k, "k")
    curve = runners[method](x, y, k=ks, **options)
    best_k, best_risk = curve.best("err632plus" if method == ".632+" else "risk")
    return Selection(best_k, best_risk, curve)


class GridRisk(NamedTuple):
    """What lpo_grid_risk returns.

    Attributes:
        risk: risks[a, b] for ks[a], ps[b] (shape (len(k), len(p))): (1/n) times the exact sum of
            the values of the observations in ``obs``, rounded once. The same bits for any threads.
        sums: the exact sums behind them, one row of MIRTOLAN_SUM_WORDS int64 words per cell, shape
            (len(k), len(p), words). Sums of disjoint ranges combine with combine_sums.
        per_observation: None unless asked for; else values[i, a, b] for the i-th observation of
            ``obs``.
        depth: the neighbour search's depth (the largest k + ranks kept - 1).
        tol: the tolerance used: at most tol of each observation's value was left out.
        obs: (begin, end), the observations evaluated.
    """

    risk: Any
    sums: Any
    per_observation: Optional[Any]
    depth: int
    tol: float
    obs: tuple


SUM_WORDS = 70  # MIRTOLAN_SUM_WORDS


def lpo_grid_risk(x, y, k=1, p=1, *, task="classification", tol=1e-15, per_observation=False,
                  obs=None, threads=1):
    """Leave-p-out risks of the unweighted kNN rule over a grid of k and p, through the library's
    mirtolan_lpo_grid_tol: a certified tolerance on the ranks searched, exact sums that any split
    into observation ranges reproduces bit for bit, and per-observation values only on request.

    Args:
        x, y: as for lpo_risk (classification: two or more classes, class numbers by sorted value;
            regression: finite responses).
        k, p: ints or sequences of ints (k + p <= n).
        task: "classification" or "regression".
        tol: 0 <= tol < 1. Ranks whose total position probability is at most tol are left out, so
            each observation's value (and each risk) is at most tol below the exact one. The
            default 1e-15 is below what a risk in double precision shows next to 1. 0 is the exact
            computation. Regression takes 0 only (its losses have no bound), and uses 0 when left
            at the default.
        per_observation: also return the per-observation values (n x len(k) x len(p) doubles;
            not allocated otherwise).
        obs: None (every observation) or (begin, end): evaluate observations begin .. end - 1 only
            (the neighbours are still looked for among all n). Combine the ``sums`` of disjoint
            ranges with combine_sums to get the risk of their union, bit for bit.
        threads: worker threads (-1: every core); the results do not depend on it.
    """
    fn = "lpo_grid_risk"
    xs, n, d = _points(x)
    a = _grid_arguments(fn, y, n, k, p, task, tol, per_observation, obs)
    _call(fn, n, d, "lpo_grid_tol", a.rule, xs, a.ys, n, d, a.ks, len(a.ks), a.ps, len(a.ps),
          a.tol, a.risks, a.values, a.sums, a.depth, a.begin, a.end, _threads(threads))
    return a.result()


@dataclass
class _GridArguments:
    """The arguments and output buffers of one tolerance grid call (lpo_grid_risk, Index)."""

    rule: int
    ys: Any
    ks: Any
    ps: Any
    tol: float
    begin: int
    end: int
    risks: Any
    sums: Any
    values: Optional[Any]
    depth: Any

    def result(self):
        return GridRisk(risk=self.risks, sums=self.sums, per_observation=self.values,
                        depth=int(self.depth[0]), tol=self.tol, obs=(self.begin, self.end))


def _grid_arguments(fn, y, n, k, p, task, tol, per_observation, obs):
    task_kind = _task(task)
    if task_kind == "classification":
        ys, _labels = _class_codes(y, n, None, max_classes=n, what=fn)
        rule = _GRID_RULES[("multiclass", "none")] if len(_labels) > 2 else \
            _GRID_RULES[("classification", "none")]
    else:
        ys = _responses(y, n)
        rule = _GRID_RULES[("regression", "none")]
        if tol == 1e-15:
            tol = 0.0
    ks, _ = _int_grid(k, "k")
    ps, _ = _int_grid(p, "p")
    _inputs.check_cells(fn, "leave-p-out", n, ks, ps)
    begin, end = (0, n) if obs is None else (int(obs[0]), int(obs[1]))
    risks = np.empty((len(ks), len(ps)), dtype=np.float64)
    sums = np.zeros((len(ks), len(ps), SUM_WORDS), dtype=np.int64)
    values = np.empty((max(end - begin, 0), len(ks), len(ps)), dtype=np.float64) \
        if per_observation else None
    depth = np.zeros(1, dtype=np.int32)
    return _GridArguments(rule, ys, np.array(ks, np.int32), np.array(ps, np.int32), float(tol),
                          begin, end, risks, sums, values, depth)


class Index:
    """A neighbour index over the rows of x: the library copies x and builds its search tree once
    (mirtolan_index_new), and every method call reuses both, so many grids, responses or ranges
    of observations on one data set skip the search tree's construction.

        >>> with mirtolan.Index(x) as ix:
        ...     risks = ix.lpo_risk(y, k=range(1, 21), p=[1, 10]).risk
        ...     part = ix.lpo_risk(y, k=5, p=1, obs=(0, 1000))

    The methods only read the index: several threads may call them at once on one Index.
    close() (or leaving the with block) releases it; a closed Index refuses every call. An Index
    is not picklable: build one per process (mirtolan.dask does so on each worker).
    """

    def __init__(self, x, *, threads=1):
        xs, n, d = _points(x)
        handle = ctypes.c_void_p()
        _call("Index", n, d, "index_new", xs, n, d, _threads(threads), ctypes.byref(handle))
        self._handle = handle
        self.n = n
        self.d = d

    def _live(self, fn):
        if self._handle is None or not self._handle.value:
            raise ValueError(f"Index.{fn}: the index is closed")
        return self._handle

    def lpo_risk(self, y, k=1, p=1, *, task="classification", tol=1e-15, per_observation=False,
                 obs=None, threads=1):
        """lpo_grid_risk(x, y, ...) on the index's x, bit for bit (mirtolan_lpo_grid_tol_on): the
        same arguments but x, the same GridRisk result. y has one entry per row of x."""
        fn = "lpo_risk"
        h = self._live(fn)
        a = _grid_arguments(fn, y, self.n, k, p, task, tol, per_observation, obs)
        _call(fn, self.n, self.d, "lpo_grid_tol_on", h, a.rule, a.ys, a.ks, len(a.ks), a.ps,
              len(a.ps), a.tol, a.risks, a.values, a.sums, a.depth, a.begin, a.end,
              _threads(threads))
        return a.result()

    def lpo_grid(self, y, k=1, p=1, *, task="classification", obs=None, threads=1):
        """The risks of mirtolan_lpo_grid (every rank, summed in observation order) from the index
        (mirtolan_lpo_grid_on): a len(k) x len(p) array, and the per-observation values."""
        fn = "lpo_grid"
        h = self._live(fn)
        a = _grid_arguments(fn, y, self.n, k, p, task, 0.0, True, obs)
        _call(fn, self.n, self.d, "lpo_grid_on", h, a.rule, a.ys, a.ks, len(a.ks), a.ps,
              len(a.ps), a.risks, a.values, a.begin, a.end, _threads(threads))
        return a.risks, a.values

    def bootstrap_risk(self, y, k=1, *, task="classification", threads=1, positive=None,
                       progress=None):
        """bootstrap_risk(x, y, k, model="ordinary", ...) on the index's x, bit for bit
        (mirtolan_bootstrap632_on): the same arguments but x and model (the multiset model has no
        index form), the same Risk. y has one entry per row of x."""
        self._live("bootstrap_risk")
        return _ordinary_bootstrap(None, y, k, task, positive, progress, threads, index=self)

    def knn(self, k, *, obs=None, threads=1):
        """The k nearest other observations of rows obs[0] .. obs[1] - 1 (all rows by default),
        equidistant ones ranked by row number (mirtolan_knn_on): Neighbours(indices, distances),
        0-based rows, ascending distances."""
        h = self._live("knn")
        kv = _inputs.one_int(k, "k")
        begin, end = (0, self.n) if obs is None else (int(obs[0]), int(obs[1]))
        rows = max(end - begin, 0)
        idx = np.empty((rows, max(kv, 0)), dtype=np.int32)
        dist = np.empty((rows, max(kv, 0)), dtype=np.float64)
        _call("knn", self.n, self.d, "knn_on", h, kv, idx, dist, begin, end, _threads(threads))
        return Neighbours(idx - 1, dist)

    def close(self):
        """Releases the index (mirtolan_index_free); closing twice is harmless."""
        h, self._handle = self._handle, None
        if h is not None and h.value:
            _library.call("index_free", h)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __reduce__(self):
        raise TypeError("a mirtolan.Index holds a handle of this process and cannot be pickled; "
                        "build one per process")


def combine_sums(parts, n):
    """The risks of the union of disjoint observation ranges: ``parts`` are GridRisk results (or
    their ``sums`` arrays) of one data set of n observations; their exact sums are added as
    integers and rounded once (mirtolan_sum_round), then scaled by 1/n: the same bits as one call
    over the union."""
    total = None
    for part in parts:
        s = part.sums if isinstance(part, GridRisk) else np.asarray(part, dtype=np.int64)
        total = s.copy() if total is None else total + s
    if total is None:
        raise ValueError("combine_sums: no parts")
    flat = np.ascontiguousarray(total.reshape(-1, SUM_WORDS))
    out = np.empty(flat.shape[0], dtype=np.float64)
    _library.call("sum_round", flat, flat.shape[0], out)
    return (1.0 / n) * out.reshape(total.shape[:-1])
