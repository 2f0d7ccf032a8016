"""lpo_grid_risk and combine_sums: tol = 0 against lpo_risk's grid, the tolerance's bound, ranges
combined bit for bit, per-observation values only on request."""

import numpy as np
import pytest

import mirtolan


def _data(n=240, classes=2, seed=3):
    rng = np.random.default_rng(seed)
    return rng.random((n, 2)), rng.integers(0, classes, n).astype(float)


@pytest.mark.parametrize("classes", [2, 3])
def test_zero_tolerance_values_are_the_grid_values(classes):
    x, y = _data(classes=classes)
    ks, ps = [1, 2, 5], [1, 30, 120]
    exact = mirtolan.lpo_grid_risk(x, y, k=ks, p=ps, tol=0.0, per_observation=True)
    grid = mirtolan.lpo_risk(x, y, k=ks, p=ps, threads=2)
    # lpo_risk's per_observation is (p, k, n); the grid's values are (n, k, p).
    assert np.array_equal(exact.per_observation.transpose(2, 1, 0), grid.per_observation)
    assert exact.depth == 5 + 120 - 1
    assert np.allclose(exact.risk, grid.risk.T, rtol=0, atol=1e-15)


def test_tolerance_bound_depth_and_default():
    x, y = _data()
    ks, ps = list(range(1, 9)), [1, 60, 120]
    exact = mirtolan.lpo_grid_risk(x, y, k=ks, p=ps, tol=0.0, per_observation=True)
    for tol in (1e-15, 1e-6, 1e-3):
        cut = mirtolan.lpo_grid_risk(x, y, k=ks, p=ps, tol=tol, per_observation=True)
        assert cut.depth < exact.depth
        slack = tol + 120 * 2.0 ** -53
        assert np.all(exact.per_observation - cut.per_observation <= slack)
        assert np.all(np.abs(exact.risk - cut.risk) <= slack)
    default = mirtolan.lpo_grid_risk(x, y, k=ks, p=ps)
    assert default.tol == 1e-15 and default.per_observation is None


def test_ranges_combine_to_the_same_bits():
    x, y = _data(classes=4)
    whole = mirtolan.lpo_grid_risk(x, y, k=[1, 4], p=[1, 50], threads=3)
    rng = np.random.default_rng(8)
    cuts = np.sort(rng.choice(np.arange(1, 240), size=6, replace=False))
    bounds = [0, *cuts.tolist(), 240]
    parts = [mirtolan.lpo_grid_risk(x, y, k=[1, 4], p=[1, 50], obs=(a, b), threads=1 + i % 3)
             for i, (a, b) in enumerate(zip(bounds[:-1], bounds[1:]))]
    combined = mirtolan.combine_sums(parts, 240)
    assert combined.tobytes() == whole.risk.tobytes()
    # Added in another order and grouping, as raw int64 arrays: the same bits.
    regrouped = [parts[3].sums + parts[0].sums] + [p.sums for p in parts[1:3] + parts[4:]]
    assert mirtolan.combine_sums(regrouped[::-1], 240).tobytes() == whole.risk.tobytes()


def test_regression_takes_zero_tolerance_only():
    x, _ = _data()
    y = np.sin(7 * x[:, 0])
    r = mirtolan.lpo_grid_risk(x, y, k=[2], p=[3], task="regression")
    assert r.tol == 0.0
    with pytest.raises(ValueError, match="tol"):
        mirtolan.lpo_grid_risk(x, y, k=[2], p=[3], task="regression", tol=1e-9)
