"""scikit-learn estimators that choose the number of neighbours by an exact resampling risk.

    >>> from mirtolan.sklearn import KNeighborsClassifierCV
    >>> model = KNeighborsClassifierCV(p=10).fit(x, y)      # k = 1 ... 30, exact leave-10-out
    >>> model.best_k_, model.cv_results_["risk"]
    >>> model.predict(x_new)

Like RidgeCV, ``fit`` scores every candidate on the training data without refitting anything:
the leave-p-out risk of every k comes in closed form from one neighbour search (no split is
drawn), then a scikit-learn KNeighborsClassifier / KNeighborsRegressor with the chosen k is fitted
on the whole sample and answers ``predict``, ``predict_proba`` and ``score``.

Needs scikit-learn (Debian: python3-sklearn); ``import mirtolan`` alone does not import it.
"""

import os
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.neighbors import KNeighborsClassifier, KNeighborsRegressor
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _api, _inputs

__all__ = ["KNeighborsClassifierCV", "KNeighborsRegressorCV"]

METHODS = ("lpo", ".632+", "empirical")
DEFAULT_K_MAX = 30
_MAX_THREADS = 1024

# The ordinary bootstrap's columns of cv_results_ and the fields of bootstrap_risk's result.
_B632_COLUMNS = {"err1": "risk", "err": "apparent", "gamma": "no_information", ".632": "err632",
                 ".632+": "err632plus"}


class DistancePower:
    """Neighbour weights 1 / (d + offset)**power, as a picklable callable for scikit-learn's
    ``weights=``. offset is 0 for leave-p-out (the library's 1/d^e) and 0.01 for the empirical
    risk (its 1/(d + 0.01)^e). A query at distance 0 from some neighbours gives the weight to them
    alone, as scikit-learn's own "distance" does."""

    def __init__(self, power, offset=0.0):
        self.power, self.offset = power, offset

    def __call__(self, dist):
        d = np.asarray(dist, dtype=np.float64) + self.offset
        with np.errstate(divide="ignore", over="ignore"):
            w = 1.0 / d**self.power
        inf = np.isinf(w)
        rows = inf.any(axis=1)
        w[rows] = inf[rows]
        return w

    def __repr__(self):
        return (f"DistancePower({self.power})" if not self.offset else
                f"DistancePower({self.power}, offset={self.offset})")


def _n_threads(n_jobs):
    if n_jobs is None:
        return 1
    nt = _inputs.one_int(n_jobs, "n_jobs")
    if nt == 0:
        raise ValueError("n_jobs = 0 is not a number of threads; use None, -1 (every core) or a "
                         "positive count")
    if nt < 0:
        nt = max(1, (os.cpu_count() or 1) + 1 + nt)
    return min(nt, _MAX_THREADS)


class _KNeighborsCV(BaseEstimator):
    """What the classifier and the regressor share: the parameters, the k grid, the risk curve,
    the fitted scikit-learn model."""

    _task = None  # "classification" or "regression"

    def __init__(self, n_neighbors=None, *, p=1, method="lpo", weights="uniform", power=1,
                 n_jobs=None):
        self.n_neighbors = n_neighbors
        self.p = p
        self.method = method
        self.weights = weights
        self.power = power
        self.n_jobs = n_jobs

    # -- parameters --------------------------------------------------------------------------
    def _check_params(self, n):
        name = type(self).__name__
        if self.method not in METHODS:
            raise ValueError(f"{name}: method = {self.method!r} must be one of "
                             f"{', '.join(repr(m) for m in METHODS)}")
        if self.weights not in ("uniform", "distance"):
            raise ValueError(f"{name}: weights = {self.weights!r} must be 'uniform' or 'distance' "
                             f"(1 / d**power)")
        power = None
        if self.weights == "distance":
            power = _inputs.integer_power(self.power)
            if power < 1:
                raise ValueError(f"{name}: power = {self.power!r} must be a whole number >= 1")
            if self.method == ".632+":
                raise ValueError(f"{name}: method='.632+' has no distance-weighted rule; use "
                                 f"weights='uniform'")
            if self.method == "lpo" and self._task == "regression":
                raise ValueError(
                    f"{name}: weights='distance' with method='lpo' has no exact leave-p-out risk "
                    f"for regression (the library's weighted regression does not normalise its "
                    f"weights); use weights='uniform' or method='empirical'")
        p = None
        if self.method == "lpo":
            p = _inputs.one_int(self.p, "p")
            if not 1 <= p <= n - 1:
                raise ValueError(f"{name}: p = {p} must be between 1 and n_samples - 1 = {n - 1} "
                                 f"(n_samples = {n}): p observations are the test set, the others "
                                 f"the training set")
        top = n - p if p is not None else n - 1
        if self.n_neighbors is None:
            ks = list(range(1, min(DEFAULT_K_MAX, top) + 1))
        else:
            ks, _ = _inputs.int_grid(self.n_neighbors, "n_neighbors")
            bad = [k for k in ks if k < 1]
            if bad:
                raise ValueError(f"{name}: n_neighbors = {bad[0]} must be at least 1")
            fit = [k for k in ks if k <= top]
            if not fit:
                raise ValueError(f"{name}: every n_neighbors exceeds {top}, the largest k that "
                                 f"n_samples = {n}" + (f" with p = {p}" if p else "") + " allows")
            if len(fit) < len(ks):
                warnings.warn(f"{name}: n_neighbors above {top} dropped (n_samples = {n}"
                              + (f", p = {p}" if p else "") + ")", UserWarning, stacklevel=3)
            ks = sorted(set(fit))
        return ks, p, power

    # -- fitting -----------------------------------------------------------------------------
    def _fit(self, X, y, codes, n_classes):
        n = X.shape[0]
        ks, p, power = self._check_params(n)
        threads = _n_threads(self.n_jobs)
        curve, extra = None, {}
        if self.method == ".632+":
            # Any number of classes; equidistant neighbours by row order.
            curve = _api.bootstrap_risk(X, codes, k=ks, task=self._task, threads=threads)
            risk = np.asarray(curve.err632plus, dtype=np.float64)
            extra = {c: np.asarray(getattr(curve, f)) for c, f in _B632_COLUMNS.items()}
        else:
            if n_classes is not None and n_classes > 2 and self.weights != "uniform":
                raise ValueError(f"{type(self).__name__}: y has {n_classes} classes; the "
                                 f"distance-weighted rules handle two classes only (the "
                                 f"multi-class rule is unweighted): use weights='uniform'")
            # Three classes or more take the library's multi-class rule (lpo_risk's grid rule,
            # empirical_risk's mirtolan_empirical_multiclass), equidistant neighbours by row.
            if self.method == "lpo":
                curve = _api.lpo_risk(X, codes, k=ks, p=p, task=self._task, power=power,
                                      threads=threads)
            else:
                curve = _api.empirical_risk(X, codes, k=ks, task=self._task, power=power)
            risk = np.asarray(curve.risk, dtype=np.float64)
        j = int(np.argmin(risk))  # the first minimum: the smallest k on ties
        order = np.argsort(risk, kind="stable")
        rank = np.empty(len(ks), dtype=np.int64)
        rank[order] = np.arange(1, len(ks) + 1)
        self.cv_results_ = {"n_neighbors": np.array(ks), "p": np.full(len(ks), p if p else 0),
                            "risk": risk, "rank_risk": rank, **extra}
        if p is None:
            self.cv_results_["p"] = None
        self.curve_ = curve
        self.best_k_ = int(ks[j])
        self.best_risk_ = float(risk[j])
        if power is None:
            weights = "uniform"
        else:
            weights = DistancePower(power, 0.01 if self.method == "empirical" else 0.0)
        model = KNeighborsClassifier if self._task == "classification" else KNeighborsRegressor
        self.estimator_ = model(n_neighbors=self.best_k_, weights=weights, n_jobs=self.n_jobs)
        self.estimator_.fit(X, y)
        return self

    def _prepare_x(self, X):
        # A DataFrame's missing values are named by column before scikit-learn's generic message.
        if _inputs._is_frame(X):
            _inputs.points(X, name="X")
        return X

    def predict(self, X):
        """Predictions of the fitted KNeighbors model with k = best_k_."""
        check_is_fitted(self)
        X = self._validate_data(self._prepare_x(X), reset=False, dtype=np.float64)
        return self.estimator_.predict(X)


class KNeighborsClassifierCV(ClassifierMixin, _KNeighborsCV):
    """k-nearest-neighbour classifier whose k is chosen by an exact resampling risk.

    Parameters:
        n_neighbors: the candidate k, an int or a sequence; default 1 ... 30, cut to what the
            sample allows (k <= n - p for leave-p-out, k <= n - 1 otherwise). Candidates of an
            explicit grid beyond that limit are dropped with a warning.
        p: size of the test set for method="lpo" (default 1: leave-one-out); 1 <= p <= n - 1.
        method: "lpo" (exact leave-p-out, every one of the C(n, p) splits, default), "empirical"
            (resubstitution: the observation votes for itself, so it mostly picks k = 1) or
            ".632+" (the .632+ estimate of the ordinary bootstrap, every sample weighed exactly,
            none drawn: mirtolan.bootstrap_risk's err632plus; unweighted, any number of
            classes).
        weights: "uniform" or "distance". With "distance" the neighbours vote 1 / d**power for
            "lpo" and 1 / (d + 0.01)**power for "empirical" (the library's two power rules), and
            the fitted model predicts with the same weights.
        power: the whole-number exponent of "distance" (default 1).
        n_jobs: threads of the risk computation and of the fitted model (None: 1, -1: all cores).

    fit chooses k by the smallest risk (the smallest k on ties) and stores:
        best_k_, best_risk_: the chosen k and its risk.
        cv_results_: dict of arrays over the candidates: "n_neighbors", "p" (None unless "lpo"),
            "risk", "rank_risk" (1 = best); with ".632+" also the bootstrap's "err1", "err",
            "gamma" and ".632" columns (Err(1), the apparent error, the no-information rate and
            the .632 estimate; see mirtolan.bootstrap_risk).
        curve_: the mirtolan Risk behind cv_results_ (per-observation values included).
        estimator_: the scikit-learn KNeighborsClassifier with n_neighbors = best_k_, fitted on
            the whole sample; classes_ are its classes. Note that it breaks an exactly tied vote
            toward the first class, where the risk counts such a vote as half an error.

    Any number of classes (at least two): with three or more, "lpo" and "empirical" use the
    library's multi-class rule (the plurality of the k votes; a vote tied among t classes that
    include the true one costs 1 - 1/t in the risk), which is unweighted: weights="distance" then
    refuses the fit; ".632+" takes them with the same rule. A single class is refused. Equidistant
    neighbours are ranked by row order for "lpo" and ".632+" (as mirtolan.lpo_risk does) and for
    "empirical" with three classes or more; the two-class empirical risk follows the library's
    k-d tree order (see mirtolan.empirical_risk).
    """

    _task = "classification"

    def fit(self, X, y):
        """Scores every candidate k, keeps the best and fits the KNeighborsClassifier."""
        X, y = self._validate_data(self._prepare_x(X), y, dtype=np.float64,
                                   ensure_min_samples=2)
        check_classification_targets(y)
        self.classes_, codes = np.unique(y, return_inverse=True)
        if len(self.classes_) < 2:
            raise ValueError(f"y has a single class ({self.classes_[0]!r}); "
                             f"{type(self).__name__} needs at least two classes")
        return self._fit(X, y, np.ascontiguousarray(codes, dtype=np.float64), len(self.classes_))

    def predict_proba(self, X):
        """Class probabilities of the fitted model (vote shares), columns in classes_ order."""
        check_is_fitted(self)
        X = self._validate_data(self._prepare_x(X), reset=False, dtype=np.float64)
        return self.estimator_.predict_proba(X)

    def _more_tags(self):
        # The multi-class rules are unweighted; ".632+" takes any number of classes.
        return {"binary_only": self.weights != "uniform"}


class KNeighborsRegressorCV(RegressorMixin, _KNeighborsCV):
    """k-nearest-neighbour regression whose k is chosen by an exact resampling risk (squared loss).

    Parameters and fitted attributes as for KNeighborsClassifierCV, with these differences:
    method="lpo" is unweighted only (the library's weighted leave-p-out regression uses its
    weights unnormalised, unlike a distance-weighted kNN), and estimator_ is a
    KNeighborsRegressor (prediction: the mean of the k nearest responses).
    """

    _task = "regression"

    def fit(self, X, y):
        """Scores every candidate k, keeps the best and fits the KNeighborsRegressor."""
        X, y = self._validate_data(self._prepare_x(X), y, dtype=np.float64, y_numeric=True,
                                   ensure_min_samples=2)
        return self._fit(X, y, np.ascontiguousarray(y, dtype=np.float64), None)
