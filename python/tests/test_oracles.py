"""Each front-end function against brute-force enumeration on small tie-free data."""

import numpy as np
import pytest

import mirtolan
import oracle

N, D = 8, 2


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(20240611)
    x = rng.random((N, D))
    labels = np.array([0, 1, 1, 0, 1, 0, 0, 1], dtype=float)
    response = rng.normal(size=N)
    w = rng.random((N, N)) + 0.1
    return x, labels, response, w


# (task, weighting, k, p). Even k with p > 1 is where an evenly split vote must count one half.
LPO_CASES = [
    ("classification", "none", 1, 1), ("classification", "none", 2, 1),
    ("classification", "none", 2, 3), ("classification", "none", 4, 3),
    ("classification", "none", 3, 2), ("classification", "none", 1, 4),
    ("classification", "none", 3, 5),
    ("classification", "matrix", 2, 3), ("classification", "matrix", 3, 2),
    ("classification", "power", 2, 2), ("classification", "power", 3, 3),
    ("regression", "none", 2, 3), ("regression", "none", 1, 1), ("regression", "none", 4, 4),
    ("regression", "matrix", 3, 2), ("regression", "matrix", 1, 5),
]


def case_id(case):
    return "-".join(str(v) for v in case)


@pytest.mark.parametrize("case", LPO_CASES, ids=case_id)
def test_lpo_matches_enumeration(data, case):
    task, weighting, k, p = case
    x, labels, response, w = data
    y = labels if task == "classification" else response
    kw = {"weights": w} if weighting == "matrix" else {"power": 2.0} if weighting == "power" else {}
    got = mirtolan.lpo_risk(x, y, k=k, p=p, task=task, **kw)
    per, risk = oracle.lpo(x, y, k, p, task, w=kw.get("weights"), power=kw.get("power"))
    np.testing.assert_allclose(got.per_observation, per, rtol=1e-12, atol=1e-14)
    assert got.risk == pytest.approx(risk, rel=1e-12, abs=1e-14)


EMP_CASES = [(t, wt, k) for t in ("classification", "regression")
             for wt in ("none", "matrix", "power") for k in (1, 2, 3, 5)]


@pytest.mark.parametrize("case", EMP_CASES, ids=case_id)
def test_empirical_matches_definition(data, case):
    task, weighting, k = case
    x, labels, response, w = data
    y = labels if task == "classification" else response
    kw = {"weights": w} if weighting == "matrix" else {"power": 2} if weighting == "power" else {}
    got = mirtolan.empirical_risk(x, y, k=k, task=task, **kw)
    per, risk = oracle.empirical(x, y, k, task, w=kw.get("weights"), power=kw.get("power"))
    np.testing.assert_allclose(got.per_observation, per, rtol=1e-12, atol=1e-14)
    assert got.risk == pytest.approx(risk, rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("k", [1, 2, 3, 4])
def test_bootstrap_matches_every_multiset(k):
    rng = np.random.default_rng(7)
    x = rng.random((6, 2))
    y = np.array([1, 0, 0, 1, 1, 0])
    got = mirtolan.bootstrap_risk(x, y, k=k, model="multiset")
    per, risk = oracle.bootstrap(x, y, k)
    np.testing.assert_allclose(got.per_observation, per, rtol=1e-11, atol=1e-15)
    assert got.risk == pytest.approx(risk, rel=1e-11)


def test_knn_index_matches_sorted_distances(data):
    x = data[0]
    nearest, dist = oracle.order(x)
    got = mirtolan.knn_index(x, 4)
    assert got.indices.tolist() == [row[:4] for row in nearest]
    np.testing.assert_allclose(got.distances, [[dist[i, j] for j in row[:4]]
                                               for i, row in enumerate(nearest)], rtol=1e-15)
