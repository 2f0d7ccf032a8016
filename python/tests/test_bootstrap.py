"""bootstrap_risk and select_k(method=".632+"): the ordinary bootstrap against enumeration of every
sample, its defaults and grids, the multiset model's legacy bits, labels of any kind, refusals."""

import ctypes
import re

import numpy as np
import pytest

import mirtolan
import oracle
from mirtolan import _library

FIELDS = ("risk", "apparent", "no_information", "err632", "err632plus")


def lattice(n):
    """Points on a coarse lattice with a repeated row: many tied distances, ranked by row."""
    pts = [(0, 0), (1, 0), (0, 1), (1, 1), (2, 0), (1, 1), (2, 2), (0, 2)]
    return np.array(pts[:n], dtype=float)


def enumeration_cases():
    rng = np.random.default_rng(5)
    return {
        # tie-free points, two classes
        "two-classes": (rng.random((6, 2)), np.array([0, 1, 1, 0, 1, 0]), "classification"),
        # tied distances and tied votes among three classes, labels as text
        "three-classes-ties": (lattice(7), np.array(list("abcabca")), "classification"),
        # three classes, one of them on a single observation
        "three-classes-rare": (rng.random((7, 1)), np.array([2, 0, 0, 1, 1, 0, 1]),
                               "classification"),
        "regression": (rng.random((6, 2)), rng.normal(size=6), "regression"),
        "regression-ties": (lattice(6), np.array([0.5, -1.0, 2.0, 0.0, 1.5, -0.5]), "regression"),
    }


@pytest.mark.parametrize("name", list(enumeration_cases()))
def test_ordinary_bootstrap_matches_every_sample(name):
    x, y, task = enumeration_cases()[name]
    n = len(y)
    got = mirtolan.bootstrap_risk(x, y, k=range(1, n + 1), task=task)
    codes = np.unique(y, return_inverse=True)[1] if task == "classification" else y
    for b, k in enumerate(range(1, n + 1)):
        per, estimates = oracle.ordinary_bootstrap(x, codes, k, task)
        np.testing.assert_allclose(got.per_observation[b], per, rtol=1e-12, atol=1e-14)
        for field, want in zip(FIELDS, estimates):
            assert getattr(got, field)[b] == pytest.approx(want, rel=1e-12, abs=1e-14), (k, field)


def test_eight_observations_three_classes():
    # The largest enumeration here: 6435 multisets standing for 8**8 sequences of draws.
    x = np.random.default_rng(8).random((8, 2))
    y = np.array([0, 1, 2, 0, 1, 2, 2, 0])
    got = mirtolan.bootstrap_risk(x, y, k=[1, 3, 4])
    for b, k in enumerate([1, 3, 4]):
        per, estimates = oracle.ordinary_bootstrap(x, y, k)
        np.testing.assert_allclose(got.per_observation[b], per, rtol=1e-12, atol=1e-14)
        np.testing.assert_allclose([getattr(got, f)[b] for f in FIELDS], estimates, rtol=1e-12)


@pytest.fixture(scope="module")
def moderate():
    rng = np.random.default_rng(21)
    x = rng.normal(size=(60, 3))
    y = np.where(x[:, 0] + rng.normal(size=60) > 0, "yes", "no")
    return x, y


def test_defaults_are_the_ordinary_model(moderate):
    x, y = moderate
    one = mirtolan.bootstrap_risk(x, y)
    assert (one.model, one.method, one.task, one.function, one.ties) == (
        "ordinary", "bootstrap", "classification", "bootstrap632", "row")
    assert one.k == 1 and one.epsilon is None and one.labels == ("no", "yes")
    assert all(isinstance(getattr(one, f), float) for f in FIELDS)
    assert one.per_observation.shape == (60,)
    assert one.risk == pytest.approx(one.per_observation.mean(), rel=1e-14)
    assert one.risk_is.startswith("mean of per_observation")
    assert one.apparent == 0.0  # k = 1: every observation votes for itself
    # A grid in any order, with repeats, on any number of threads: the bits of single calls.
    ks = [5, 1, 5, 60, 2]
    grid = mirtolan.bootstrap_risk(x, y, k=ks, threads=3)
    assert grid.per_observation.shape == (5, 60) and list(grid.k) == ks
    for b, k in enumerate(ks):
        single = mirtolan.bootstrap_risk(x, y, k=k)
        for f in FIELDS:
            assert getattr(grid, f)[b] == getattr(single, f), (k, f)
        assert grid.per_observation[b].tobytes() == single.per_observation.tobytes()
    # The estimates' definitions hold between the fields.
    assert np.allclose(grid.err632, 0.368 * grid.apparent + 0.632 * grid.risk, rtol=1e-15)
    assert np.all(grid.err632plus >= np.minimum(grid.apparent, grid.no_information) - 1e-15)


def test_multiset_model_is_the_legacy_export(moderate):
    # epsilon = 0 takes the library's reordered exact sum (within 1e-12 of EBootstrap, which
    # rounds its log-factorials to double); a positive epsilon calls EBootstrap itself.
    x, y = moderate
    x, codes = np.ascontiguousarray(x[:25]), (y[:25] == "yes").astype(float)
    fn = _library.library().EBootstrap
    fn.restype = None
    dp = lambda a: a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))  # noqa: E731
    for k in (1, 4):
        risk, errors = np.full(1, -1.0), np.full(25, -1.0)
        fn(dp(x), dp(codes), ctypes.byref(ctypes.c_int(25)), ctypes.byref(ctypes.c_int(3)),
           ctypes.byref(ctypes.c_int(k)), ctypes.byref(ctypes.c_double(0.0)), dp(risk), dp(errors))
        got = mirtolan.bootstrap_risk(x, y[:25], k=k, model="multiset")
        assert (got.model, got.function, got.epsilon, got.ties) == ("multiset",
                                                                    "bootstrap_multiset", 0.0,
                                                                    "tree")
        np.testing.assert_allclose(got.risk, risk[0], rtol=1e-12)
        np.testing.assert_allclose(got.per_observation, errors, rtol=1e-12, atol=1e-300)
        assert got.apparent is None and got.err632plus is None
    # The two models are different numbers on the same data.
    assert mirtolan.bootstrap_risk(x, y[:25], k=4).risk != got.risk


def test_select_k_by_632_plus(moderate):
    x, y = moderate
    sel = mirtolan.select_k(x, y, k=range(1, 16), method=".632+", threads=2)
    curve = mirtolan.bootstrap_risk(x, y, k=range(1, 16))
    assert np.array_equal(sel.curve.err632plus, curve.err632plus)
    j = int(np.flatnonzero(curve.err632plus == curve.err632plus.min())[0])
    assert (sel.k, sel.risk) == (j + 1, curve.err632plus[j])
    assert sel.curve.best("err632plus") == (sel.k, sel.risk)
    # method="bootstrap" picks by Err(1), the ordinary model's risk.
    boot = mirtolan.select_k(x, y, k=range(1, 16), method="bootstrap")
    assert (boot.k, boot.risk) == curve.best()
    reg = mirtolan.select_k(x, x[:, 1] ** 2, k=range(1, 9), method=".632+", task="regression")
    assert reg.risk == reg.curve.err632plus.min() and reg.curve.task == "regression"
    with pytest.raises(ValueError, match=re.escape("method='.632+' is the ordinary bootstrap's estimate")):
        mirtolan.select_k(x, y, method=".632+", model="multiset")
    with pytest.raises(ValueError, match="by = 'err632plus' must name one of"):
        mirtolan.lpo_risk(x, y, k=range(1, 4)).best("err632plus")


def test_labels_of_any_kind_give_the_same_bits(moderate):
    pd = pytest.importorskip("pandas")
    x, _ = moderate
    codes = np.arange(60) % 3
    names = np.array(["low", "mid", "high"])[codes]  # sorted: high, low, mid
    ref = mirtolan.bootstrap_risk(x, codes, k=[1, 4, 9])
    for labels, coding in [
        (pd.Series(pd.Categorical(names, categories=["low", "mid", "high"])),
         ("low", "mid", "high")),
        ([float(c) + 0.5 for c in codes], (0.5, 1.5, 2.5)),
        (list(codes * -10), (-20, -10, 0)),
    ]:
        got = mirtolan.bootstrap_risk(x, labels, k=[1, 4, 9])
        assert got.labels == coding
        if coding[0] != -20:  # the same coding as 0, 1, 2
            assert got.per_observation.tobytes() == ref.per_observation.tobytes()
            assert all(np.array_equal(getattr(got, f), getattr(ref, f)) for f in FIELDS)
    text = mirtolan.bootstrap_risk(x, names, k=[1, 4, 9])
    assert text.labels == ("high", "low", "mid") and text.coding == {"high": 0, "low": 1, "mid": 2}
    # The loss does not depend on how the classes are numbered, only the rounding might.
    np.testing.assert_allclose(text.per_observation, ref.per_observation, rtol=1e-13, atol=1e-15)
    booleans = mirtolan.bootstrap_risk(x, codes == 1, k=3)
    assert booleans.labels == (False, True)
    assert booleans.risk == mirtolan.bootstrap_risk(x, (codes == 1).astype(int), k=3).risk


X6 = np.array([[0.0, 0.1], [1.0, 0.3], [3.0, 0.2], [4.5, 1.0], [6.0, 0.0], [7.5, 0.6]])
Y6 = [0, 0, 1, 1, 0, 1]


@pytest.mark.parametrize("kwargs,text", [
    ({"k": 0}, "bootstrap_risk: k = 0 must be at least 1"),
    ({"k": 7}, "bootstrap_risk: k = 7 must be at most n = 6: a bootstrap sample holds n draws"),
    ({"k": [1, 6, 9]}, "bootstrap_risk: k = 9 (k[2] of the grid) must be at most n = 6"),
    ({"k": 2.5}, "k = 2.5 must be an integer"),
    ({"model": "bayes"}, "bootstrap_risk: model = 'bayes' must be 'ordinary' (every sequence of n "
                         "draws equally likely) or 'multiset'"),
    ({"epsilon": 0.1}, "epsilon applies to model='multiset' only"),
    ({"task": "ranking"}, "task = 'ranking' must be 'classification' or 'regression'"),
    ({"threads": 5000}, "bootstrap_risk: threads = 5000 must be between 1 and 1024"),
    ({"threads": [1, 2]}, "threads must be a single integer"),
    ({"positive": 1, "task": "regression"}, "positive applies to classification only"),
    ({"y": [0] * 6}, "y has a single class (0); bootstrap_risk needs at least two classes"),
    ({"y": [0, 1, None, 0, 1, 0]}, "y has a missing class label at position 2"),
    ({"y": [0, 1, np.inf, 0, 1, 0], "task": "regression"}, "y[2] = inf is not finite"),
    ({"x": np.r_[X6[:3], [[np.nan, 0]], X6[4:]]}, "x has a missing value (NaN) in row 3, column 0"),
    ({"x": X6[:1], "y": [0]}, "bootstrap_risk: x has 1 observation; at least 2 are needed"),
    ({"model": "multiset", "k": 6}, "bootstrap_risk: k = 6 must be at most n - 1 = 5"),
    ({"model": "multiset", "task": "regression"}, "task = 'regression' needs model='ordinary'"),
    ({"model": "multiset", "threads": 2}, "threads = 2 needs model='ordinary'"),
    ({"model": "multiset", "y": list("abcabc")}, "the multiset bootstrap (model='multiset') "
                                                 "handles two classes only"),
], ids=lambda v: str(v)[:40] if isinstance(v, dict) else None)
def test_refusals_speak_the_callers_terms(kwargs, text):
    args = {"x": X6, "y": Y6, **kwargs}
    with pytest.raises(ValueError) as info:
        mirtolan.bootstrap_risk(args.pop("x"), args.pop("y"), **args)
    assert text in str(info.value)
    assert "mirtolan_" not in str(info.value)
