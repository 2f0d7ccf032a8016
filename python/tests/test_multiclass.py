"""Any number of classes and one tie convention, as a user meets them: labels of every kind and the
coding reported, the multi-class risks against enumeration on data full of tied distances and
tied votes, equidistant neighbours ranked by row order whatever the options, the exports' order
by name."""

import os

import numpy as np
import pytest

import mirtolan
import oracle
from mirtolan import _library

# Ten points on a 3 x 3 lattice, two of them identical: most distances are tied.
LATTICE = np.array([[0, 0], [1, 0], [2, 0], [0, 1], [1, 1], [2, 1], [0, 2], [1, 2], [2, 2],
                    [1, 1]], dtype=float)
# Three, four and five classes; neighbourhoods where two and three classes tie in the vote.
CLASSES = {
    3: [0, 1, 2, 0, 1, 2, 2, 0, 1, 0],
    4: [0, 1, 2, 3, 0, 1, 3, 2, 1, 3],
    5: [0, 1, 2, 3, 4, 0, 2, 4, 1, 3],
}
KS, PS = list(range(1, 6)), [1, 2, 4]


def same_bits(a, b):
    return np.asarray(a, np.float64).tobytes() == np.asarray(b, np.float64).tobytes()


@pytest.mark.parametrize("classes", sorted(CLASSES))
def test_multiclass_leave_p_out_is_the_enumeration(classes):
    y = np.array(CLASSES[classes], dtype=float)
    got = mirtolan.lpo_risk(LATTICE, y, k=KS, p=PS)
    assert got.function == "lpo_grid" and got.ties == "row"
    assert got.labels == tuple(float(c) for c in range(classes))
    for a, p in enumerate(PS):
        for b, k in enumerate(KS):
            per, risk = oracle.lpo_multiclass(LATTICE, y, k, p)
            np.testing.assert_allclose(got.per_observation[a, b], per, rtol=1e-12, atol=1e-15,
                                       err_msg=f"k = {k}, p = {p}")
            assert got.risk[a, b] == pytest.approx(risk, rel=1e-12, abs=1e-15)
    for threads in (2, 5):
        again = mirtolan.lpo_risk(LATTICE, y, k=KS, p=PS, threads=threads)
        assert same_bits(again.per_observation, got.per_observation)


@pytest.mark.parametrize("classes", sorted(CLASSES))
def test_multiclass_empirical_is_the_definition(classes):
    y = np.array(CLASSES[classes])
    got = mirtolan.empirical_risk(LATTICE, y, k=range(1, 10))
    assert got.function == "empirical_multiclass" and got.ties == "row"
    assert got.risk_is == "mean of per_observation"
    for b, k in enumerate(range(1, 10)):
        per, risk = oracle.empirical_multiclass(LATTICE, y, k)
        np.testing.assert_allclose(got.per_observation[b], per, rtol=1e-15, atol=0)
        assert got.risk[b] == pytest.approx(risk, rel=1e-15)
    assert np.all(got.per_observation[0] == 0)  # k = 1: each observation votes for itself
    assert np.any(np.isclose(got.per_observation[2], 2 / 3))  # a three-way tie with k = 3


def test_two_classes_rank_ties_by_row_whatever_the_options():
    y = np.array([0, 1, 1, 0, 1, 0, 0, 1, 0, 1], dtype=float)
    row = mirtolan.lpo_risk(LATTICE, y, k=KS, p=PS)
    for a, p in enumerate(PS):
        for b, k in enumerate(KS):
            per, _ = oracle.lpo(LATTICE, y, k, p)
            np.testing.assert_allclose(row.per_observation[a, b], per, rtol=1e-12, atol=1e-15)
    for threads in (1, 2, 4, -1):
        assert same_bits(mirtolan.lpo_risk(LATTICE, y, k=KS, p=PS, threads=threads).risk, row.risk)
    w = np.random.default_rng(3).random((10, 10)) + 0.1
    weighted = mirtolan.lpo_risk(LATTICE, y, k=[1, 3], p=[1, 3], weights=w, threads=2)
    assert weighted.ties == "row"
    for a, p in enumerate([1, 3]):
        for b, k in enumerate([1, 3]):
            per, _ = oracle.lpo(LATTICE, y, k, p, w=w)
            np.testing.assert_allclose(weighted.per_observation[a, b], per, rtol=1e-12, atol=1e-15)

    # The exports' k-d tree order, by name: the legacy function's own bits, one call per cell.
    tree = mirtolan.lpo_risk(LATTICE, y, k=KS, p=PS, ties="tree")
    assert tree.function == "knn_NP_binaire" and tree.ties == "tree"
    risk, errors = np.empty(1), np.empty(10)
    for a, p in enumerate(PS):
        for b, k in enumerate(KS):
            _library.call("knn_NP_binaire", LATTICE, y, 10, 2, k, p, risk, errors)
            assert same_bits(tree.per_observation[a, b], errors)
    assert not np.array_equal(tree.risk, row.risk)  # on this lattice the two orders differ


def test_regression_through_the_grid_agrees_with_the_export_to_rounding():
    rng = np.random.default_rng(8)
    x = rng.normal(size=(60, 3))
    resp = rng.normal(size=60) * 1e3
    row = mirtolan.lpo_risk(x, resp, k=range(1, 8), p=[1, 6], task="regression")
    tree = mirtolan.lpo_risk(x, resp, k=range(1, 8), p=[1, 6], task="regression", ties="tree")
    # The export's value cancels squares of the responses' size (up to about 1e7 here) down to
    # values of a few units, so the two agree to 1e-12 of those squares, not of every value.
    scale = np.max(resp ** 2)
    np.testing.assert_allclose(row.per_observation, tree.per_observation, rtol=1e-12,
                               atol=1e-12 * scale)


@pytest.mark.parametrize("kind", ["strings", "ints", "floats", "series", "categorical",
                                  "categorical-series"])
def test_labels_of_every_kind_are_coded_and_reported(kind):
    pd = pytest.importorskip("pandas") if kind in ("series", "categorical",
                                                   "categorical-series") else None
    codes = np.array(CLASSES[3])
    names = np.array(["setosa", "versicolor", "virginica"])[codes]
    y, labels = {
        "strings": lambda: (list(names), ("setosa", "versicolor", "virginica")),
        "ints": lambda: (codes * 10 - 5, (-5, 5, 15)),
        "floats": lambda: (codes / 4, (0.0, 0.25, 0.5)),
        "series": lambda: (pd.Series(names, index=range(100, 110)),
                           ("setosa", "versicolor", "virginica")),
        # Category order, not sorted order; a category that never occurs is left out.
        "categorical": lambda: (pd.Categorical(names, categories=["virginica", "iris",
                                                                  "setosa", "versicolor"]),
                                ("virginica", "setosa", "versicolor")),
        "categorical-series": lambda: (pd.Series(names, dtype="category").cat.reorder_categories(
            ["versicolor", "setosa", "virginica"]), ("versicolor", "setosa", "virginica")),
    }[kind]()
    ref_lpo = mirtolan.lpo_risk(LATTICE, codes, k=[2, 3], p=2)
    ref_emp = mirtolan.empirical_risk(LATTICE, codes, k=4)
    lpo = mirtolan.lpo_risk(LATTICE, y, k=[2, 3], p=2)
    emp = mirtolan.empirical_risk(LATTICE, y, k=4)
    sel = mirtolan.select_k(LATTICE, y, k=range(1, 6), p=2)
    for got in (lpo, emp, sel.curve):
        assert got.labels == labels
        assert got.coding == {label: c for c, label in enumerate(labels)}
    want = [labels.index(u) for u in (names if "categorical" in kind or kind in ("strings",
                                                                                 "series")
                                      else np.asarray(y).tolist())]
    assert [got.coding[u] for u in np.asarray(y).tolist()] == want
    # The rule does not depend on which class has which code: the same bits as the codes 0, 1, 2.
    assert same_bits(lpo.per_observation, ref_lpo.per_observation)
    assert same_bits(emp.per_observation, ref_emp.per_observation)
    assert sel.k == int(np.argmin(mirtolan.lpo_risk(LATTICE, codes, k=range(1, 6), p=2).risk)) + 1


def test_two_labels_of_every_kind_give_what_they_gave():
    y01 = np.array([0, 1, 1, 0, 1, 0, 0, 1, 0, 1])
    ref = mirtolan.lpo_risk(LATTICE, y01, k=[1, 2, 3], p=2)
    for y, labels in [(y01.astype(bool), (False, True)),
                      (np.where(y01, "yes", "no"), ("no", "yes")), (y01 + 7, (7, 8))]:
        got = mirtolan.lpo_risk(LATTICE, y, k=[1, 2, 3], p=2)
        assert got.labels == labels and got.coding == {labels[0]: 0, labels[1]: 1}
        assert same_bits(got.per_observation, ref.per_observation)
    # Two classes keep the binary rules: the empirical vote share, through the tree-order export.
    emp = mirtolan.empirical_risk(LATTICE, y01.astype(bool), k=3)
    assert emp.function == "knn_NP_binaire_emp" and emp.ties == "tree"
    assert emp.per_observation_is == "share of the vote against the observation's class"


def test_mixed_label_types_are_refused():
    with pytest.raises(ValueError, match="y mixes labels of types int, str"):
        mirtolan.lpo_risk(LATTICE, ["a", 1, 2, "a", 1, 2, "a", 1, 2, "a"])


def test_threads_reach_the_grid_call(monkeypatch):
    seen = []
    real = _library.call

    def spy(name, *args):
        seen.append((name, args[-1]))
        return real(name, *args)

    monkeypatch.setattr(_library, "call", spy)
    y = CLASSES[3]
    for threads in (3, -1, None):
        mirtolan.lpo_risk(LATTICE, y, k=[1, 2], p=[1, 2], threads=threads)
    mirtolan.lpo_risk(LATTICE, y, k=[1, 2], p=[1, 2])
    assert seen == [("lpo_grid", 3), ("lpo_grid", os.cpu_count() or 1), ("lpo_grid", 1),
                    ("lpo_grid", 1)]
