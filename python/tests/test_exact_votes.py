"""lpo_risk(exact_votes=True): the weighted classifiers with every vote decided on the exact sum of
its weights, against an enumeration of every split whose votes are summed in exact rationals."""

import itertools
from fractions import Fraction

import numpy as np
import pytest

import mirtolan
import oracle


def exact_lpo(x, y, k, p, weight_of):
    """oracle.lpo for the weighted classifier, each vote summed exactly (each double a Fraction)."""
    n = len(y)
    nearest, _ = oracle.order(x)
    total, count = [Fraction(0)] * n, [0] * n
    for test in itertools.combinations(range(n), p):
        held = set(test)
        for i in test:
            voters = [j for j in nearest[i] if j not in held][:k]
            s = sum(Fraction(weight_of(i, j)) * (1 if y[j] == 1 else -1) for j in voters)
            total[i] += Fraction(1, 2) if s == 0 else Fraction(int((s > 0) != (y[i] == 1)))
            count[i] += 1
    return np.array([float(t / c) for t, c in zip(total, count)])


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(20261223)
    n = 9
    x = rng.random((n, 2))
    y = np.array([0, 1, 1, 0, 1, 0, 0, 1, 1], dtype=float)
    # Decimal weights: their double sums round, and many votes come within rounding of a tie.
    w = rng.choice([0.1, 0.2, 0.3, 0.4, 0.6, 0.7], size=(n, n))
    return x, y, w


@pytest.mark.parametrize("k,p", [(2, 3), (3, 2), (4, 3), (5, 2)])
def test_matrix_weights_match_exact_enumeration(data, k, p):
    x, y, w = data
    got = mirtolan.lpo_risk(x, y, k=k, p=p, weights=w, exact_votes=True)
    want = exact_lpo(x, y, k, p, lambda i, j: w[i, j])
    np.testing.assert_allclose(got.per_observation, want, rtol=1e-13, atol=1e-15)
    assert got.function == "lpo_grid_weighted"


def test_the_default_counts_differ_on_these_weights(data):
    # The same cells with the votes added in double: at least one value is off the exact one,
    # so the test above tells the two apart.
    x, y, w = data
    off = 0
    for k, p in [(2, 3), (3, 2), (4, 3), (5, 2)]:
        got = mirtolan.lpo_risk(x, y, k=k, p=p, weights=w, threads=1)
        want = exact_lpo(x, y, k, p, lambda i, j: w[i, j])
        off += int(np.sum(np.abs(got.per_observation - want) > 1e-12))
    assert off > 0


def test_power_weights_match_exact_enumeration(data):
    x, y, _ = data
    _, dist = oracle.order(x)
    got = mirtolan.lpo_risk(x, y, k=[2, 3], p=[1, 3], power=2, exact_votes=True)
    for b, k in enumerate([2, 3]):
        for a, p in enumerate([1, 3]):
            want = exact_lpo(x, y, k, p, lambda i, j: 1.0 / dist[i, j] ** 2)
            np.testing.assert_allclose(got.per_observation[a, b], want, rtol=1e-13, atol=1e-15)


def test_random_reals_give_the_default_bits():
    rng = np.random.default_rng(7)
    x = rng.random((60, 3))
    y = (rng.random(60) < 0.5).astype(float)
    w = rng.random((60, 60)) + 0.1
    for kw in ({"weights": w}, {"power": 2}):
        fast = mirtolan.lpo_risk(x, y, k=[1, 2, 5, 6], p=[1, 7], exact_votes=True, threads=2, **kw)
        ref = mirtolan.lpo_risk(x, y, k=[1, 2, 5, 6], p=[1, 7], threads=1, **kw)
        assert np.array_equal(fast.per_observation, ref.per_observation)
        assert np.array_equal(fast.risk, ref.risk)


@pytest.mark.parametrize("kw", [{}, {"task": "regression", "weights": np.ones((5, 5))}],
                         ids=["unweighted", "regression"])
def test_exact_votes_needs_a_weighted_classifier(kw):
    x = np.arange(10.0).reshape(5, 2)
    y = np.array([0, 1, 0, 1, 1.0])
    with pytest.raises(ValueError, match="exact_votes"):
        mirtolan.lpo_risk(x, y, k=2, p=1, exact_votes=True, **kw)
