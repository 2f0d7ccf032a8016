"""The front-end against the legacy pointer exports, called raw through ctypes as an old host
would: the same bits, on data large enough for the k-d tree to split many times."""

import ctypes

import numpy as np
import pytest

import mirtolan
from mirtolan import _library

N, D = 150, 3
BOOT_N = 30
BOOT_EPS = 1e-9


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(99)
    x = rng.normal(size=(N, D))
    labels = (x[:, 0] + 0.5 * rng.normal(size=N) > 0).astype(float)
    response = x[:, 1] - x[:, 2] ** 2 + rng.normal(size=N)
    w = rng.random((N, N))
    return x, labels, response, w


def dp(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def ip(v):
    return ctypes.byref(ctypes.c_int(v))


def legacy(name, x, y, k, extra=(), after=()):
    """Calls the void export `name`(x, y, extra..., &n, &d, &k, after..., risk, errors)."""
    fn = getattr(_library.library(), name)
    fn.restype = None
    xs = np.ascontiguousarray(x, dtype=np.float64)
    n, d = xs.shape
    risk = np.full(1, -1.0)
    errors = np.full(n, -1.0)
    fn(dp(xs), dp(np.ascontiguousarray(y, dtype=np.float64)), *extra, ip(n), ip(d), ip(k),
       *after, dp(risk), dp(errors))
    return risk[0], errors


def same_bits(a, b):
    return np.asarray(a, dtype=np.float64).tobytes() == np.asarray(b, dtype=np.float64).tobytes()


POWER = 3


def cases(x, labels, response, w):
    pw = ctypes.byref(ctypes.c_double(POWER))
    eps = ctypes.byref(ctypes.c_double(BOOT_EPS))
    return {
        "knn_NP_binaire": (lambda k, p: mirtolan.lpo_risk(x, labels, k=k, p=p, ties="tree"),
                           lambda k, p: legacy("knn_NP_binaire", x, labels, k, after=[ip(p)])),
        "knn_Pondere_binaire": (lambda k, p: mirtolan.lpo_risk(x, labels, k=k, p=p, weights=w,
                                                               ties="tree"),
                                lambda k, p: legacy("knn_Pondere_binaire", x, labels, k,
                                                    extra=[dp(w)], after=[ip(p)])),
        "knn_Puissance_binaire": (lambda k, p: mirtolan.lpo_risk(x, labels, k=k, p=p, power=POWER,
                                                                 ties="tree"),
                                  lambda k, p: legacy("knn_Puissance_binaire", x, labels, k,
                                                      extra=[pw], after=[ip(p)])),
        "knn_NP_regression": (lambda k, p: mirtolan.lpo_risk(x, response, k=k, p=p,
                                                             task="regression", ties="tree"),
                              lambda k, p: legacy("knn_NP_regression", x, response, k,
                                                  after=[ip(p)])),
        "knn_P_regression": (lambda k, p: mirtolan.lpo_risk(x, response, k=k, p=p, weights=w / k,
                                                            task="regression", ties="tree"),
                             lambda k, p: legacy("knn_P_regression", x, response, k,
                                                 extra=[dp(np.ascontiguousarray(w / k))],
                                                 after=[ip(p)])),
        "knn_NP_binaire_emp": (lambda k, p: mirtolan.empirical_risk(x, labels, k=k),
                               lambda k, p: legacy("knn_NP_binaire_emp", x, labels, k)),
        "knn_Pondere_binaire_emp": (lambda k, p: mirtolan.empirical_risk(x, labels, k=k, weights=w),
                                    lambda k, p: legacy("knn_Pondere_binaire_emp", x, labels, k,
                                                        extra=[dp(w)])),
        "knn_Puissance_binaire_emp": (lambda k, p: mirtolan.empirical_risk(x, labels, k=k,
                                                                           power=POWER),
                                      lambda k, p: legacy("knn_Puissance_binaire_emp", x, labels,
                                                          k, extra=[pw])),
        "knn_NP_regression_emp": (lambda k, p: mirtolan.empirical_risk(x, response, k=k,
                                                                       task="regression"),
                                  lambda k, p: legacy("knn_NP_regression_emp", x, response, k)),
        "knn_P_regression_emp": (lambda k, p: mirtolan.empirical_risk(x, response, k=k, weights=w,
                                                                      task="regression"),
                                 lambda k, p: legacy("knn_P_regression_emp", x, response, k,
                                                     extra=[dp(w)])),
        "knn_Puissance_regression_emp": (
            lambda k, p: mirtolan.empirical_risk(x, response, k=k, power=POWER, task="regression"),
            lambda k, p: legacy("knn_Puissance_regression_emp", x, response, k, extra=[pw])),
        # The exact bootstrap costs far more per observation: its first BOOT_N rows only. A
        # positive epsilon sends the front-end to EBootstrap (at 0 it calls
        # mirtolan_bootstrap_multiset: test_bootstrap_multiset_path below).
        "EBootstrap": (lambda k, p: mirtolan.bootstrap_risk(x[:BOOT_N], labels[:BOOT_N], k=k,
                                                            model="multiset", epsilon=BOOT_EPS),
                       lambda k, p: legacy("EBootstrap", x[:BOOT_N], labels[:BOOT_N], k,
                                           after=[eps])),
    }


RISK_EXPORTS = ["knn_NP_binaire", "knn_Pondere_binaire", "knn_Puissance_binaire",
                "knn_NP_regression", "knn_P_regression", "knn_NP_binaire_emp",
                "knn_Pondere_binaire_emp", "knn_Puissance_binaire_emp", "knn_NP_regression_emp",
                "knn_P_regression_emp", "knn_Puissance_regression_emp", "EBootstrap"]


@pytest.mark.parametrize("name", RISK_EXPORTS)
@pytest.mark.parametrize("k,p", [(1, 1), (4, 7), (7, 12)], ids=lambda v: str(v))
def test_same_bits_as_the_legacy_export(data, name, k, p):
    front, raw = cases(*data)[name]
    got = front(k, p)
    risk, errors = raw(k, p)
    assert got.function == name
    assert same_bits(got.risk, risk)
    assert same_bits(got.per_observation, errors)


@pytest.mark.parametrize("k", [1, 4, 7])
def test_bootstrap_multiset_path(data, k):
    """epsilon = 0: the bits of mirtolan_bootstrap_multiset called raw, within 1e-12 of EBootstrap."""
    x, labels, _, _ = data
    xs = np.ascontiguousarray(x[:BOOT_N])
    ys = np.ascontiguousarray(labels[:BOOT_N])
    got = mirtolan.bootstrap_risk(xs, ys, k=k, model="multiset")
    assert got.function == "bootstrap_multiset"
    risk = np.full(1, -1.0)
    errors = np.full(BOOT_N, -1.0)
    _library.call("bootstrap_multiset", xs, ys, BOOT_N, D, k, risk, errors, 1)
    assert same_bits(got.risk, risk[0])
    assert same_bits(got.per_observation, errors)
    old, old_errors = legacy("EBootstrap", xs, ys, k, after=[ctypes.byref(ctypes.c_double(0.0))])
    assert abs(got.risk - old) <= 1e-12 * old
    np.testing.assert_allclose(got.per_observation, old_errors, rtol=1e-12, atol=1e-300)


def test_grid_is_the_same_as_single_calls(data):
    x, labels, _, _ = data
    grid = mirtolan.lpo_risk(x, labels, k=range(1, 6), p=[1, 10])
    assert grid.risk.shape == (2, 5) and grid.per_observation.shape == (2, 5, N)
    for a, p in enumerate([1, 10]):
        for b, k in enumerate(range(1, 6)):
            one = mirtolan.lpo_risk(x, labels, k=k, p=p)
            assert same_bits(grid.risk[a, b], one.risk)
            assert same_bits(grid.per_observation[a, b], one.per_observation)
    assert grid.best() == [(p, int(grid.k[np.argmin(r)]), r.min()) for p, r in zip([1, 10],
                                                                               grid.risk)]
    column = mirtolan.lpo_risk(x, labels, k=3, p=[1, 10])
    assert column.risk.shape == (2,) and column.best() == [(1, 3, column.risk[0]),
                                                           (10, 3, column.risk[1])]


def test_knn_index_same_as_the_legacy_export(data):
    x = np.ascontiguousarray(data[0])
    k = 12
    idx = np.zeros((N, k), dtype=np.int32)
    dist = np.zeros((N, k))
    fn = _library.library().knn_index
    fn.restype = None
    fn(dp(x), ip(N), ip(D), ip(k), idx.ctypes.data_as(ctypes.POINTER(ctypes.c_int)), dp(dist))
    got = mirtolan.knn_index(x, k)
    assert np.array_equal(got.indices, idx - 1)
    assert same_bits(got.distances, dist)


def test_layouts_and_dtypes_do_not_change_results(data):
    x, labels, _, w = data
    ref = mirtolan.lpo_risk(x, labels, k=5, p=3, weights=w)
    xf = np.asfortranarray(x)
    wf = np.asfortranarray(w)
    before = (xf.copy(), wf.copy())
    other = mirtolan.lpo_risk(xf, labels.astype(np.int64).tolist(), k=np.int16(5), p=3, weights=wf)
    assert same_bits(ref.per_observation, other.per_observation)
    assert np.array_equal(xf, before[0]) and np.array_equal(wf, before[1])


def test_one_search_grid_agrees_with_the_exports(data):
    x, labels, response, w = data
    ks, ps = range(1, 12), [1, 5, 40]
    loop = mirtolan.lpo_risk(x, labels, k=ks, p=ps, ties="tree")
    grid = mirtolan.lpo_risk(x, labels, k=ks, p=ps, threads=3)
    assert grid.function == "lpo_grid" and loop.function == "knn_NP_binaire"
    assert (grid.ties, loop.ties) == ("row", "tree")
    # Tie-free data: the same neighbour lists, so the classifier's values are the same bits.
    assert same_bits(grid.risk, loop.risk)
    assert same_bits(grid.per_observation, loop.per_observation)
    assert same_bits(mirtolan.lpo_risk(x, labels, k=ks, p=ps, threads=1).per_observation,
                     grid.per_observation)
    reg_loop = mirtolan.lpo_risk(x, response, k=ks, p=ps, task="regression", ties="tree")
    reg_grid = mirtolan.lpo_risk(x, response, k=ks, p=ps, task="regression", threads=2)
    np.testing.assert_allclose(reg_grid.per_observation, reg_loop.per_observation, rtol=1e-11,
                               atol=1e-12)
    # The cell at fault is named in the caller's terms, not the grid function's.
    with pytest.raises(ValueError, match=r"lpo_risk: k = 150 with p = 1 in the grid cell k\[1\], "
                       r"p\[0\] needs k \+ p <= n = 150"):
        mirtolan.lpo_risk(x, labels, k=[1, N], p=ps, threads=2)


@pytest.mark.parametrize(
    "task, weighting",
    [("classification", "matrix"), ("classification", "power"), ("classification", "negative"),
     ("regression", "matrix")],
)
def test_one_search_weighted_grid_is_the_loop_over_the_exports(data, task, weighting):
    x, labels, response, w = data
    y = labels if task == "classification" else response
    if weighting == "matrix":
        kw = {"weights": w - 0.2}  # both signs
    else:
        kw = {"power": 3 if weighting == "power" else -1.0}
    ks, ps = [1, 2, 6, 3], [1, 7, 2]
    loop = mirtolan.lpo_risk(x, y, k=ks, p=ps, task=task, ties="tree", **kw)
    grid = mirtolan.lpo_risk(x, y, k=ks, p=ps, task=task, threads=3, **kw)
    assert grid.function == "lpo_grid_weighted"
    assert grid.weighting == loop.weighting and grid.power == loop.power
    # Tie-free data: the same lists and the exports' own per-observation code, so the same bits.
    assert same_bits(grid.risk, loop.risk)
    assert same_bits(grid.per_observation, loop.per_observation)


def test_weighted_grid_names_the_bad_weight_by_row_and_column(data):
    x, labels, _, w = data
    bad = w.copy()
    bad[4, 9] = np.nan
    with pytest.raises(ValueError, match=r"weights\[4, 9\] is NaN \(row 4: .*column 9"):
        mirtolan.lpo_risk(x, labels, k=[1, 3], p=2, weights=bad, threads=2)
