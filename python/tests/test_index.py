"""mirtolan.Index: the same bits as the handle-free calls, shared by threads, closed for good."""

import threading

import numpy as np
import pytest

import mirtolan


def _data(n=200, classes=2, seed=5, ties=False):
    rng = np.random.default_rng(seed)
    x = rng.integers(0, 6, (n, 2)).astype(float) if ties else rng.random((n, 2))
    return x, rng.integers(0, classes, n).astype(float)


@pytest.mark.parametrize("task,classes,ties", [("classification", 2, False),
                                               ("classification", 3, True),
                                               ("regression", 2, True)])
def test_index_is_the_handle_free_grid(task, classes, ties):
    x, y = _data(classes=classes, ties=ties)
    if task == "regression":
        y = np.random.default_rng(1).normal(size=len(y))
    ks, ps = [1, 4, 7], [1, 9]
    tol = 0.0 if task == "regression" else 1e-12
    with mirtolan.Index(x, threads=2) as ix:
        for obs, threads in ((None, 1), ((17, 90), 3), ((199, 200), 2), ((50, 50), 1)):
            one = mirtolan.lpo_grid_risk(x, y, k=ks, p=ps, task=task, tol=tol, obs=obs,
                                         per_observation=True)
            on = ix.lpo_risk(y, k=ks, p=ps, task=task, tol=tol, obs=obs, per_observation=True,
                             threads=threads)
            assert on.risk.tobytes() == one.risk.tobytes()
            assert np.array_equal(on.sums, one.sums) and on.depth == one.depth
            assert on.per_observation.tobytes() == one.per_observation.tobytes()


def test_ranges_combine_to_one_call():
    x, y = _data(n=301)
    with mirtolan.Index(x) as ix:
        parts = [ix.lpo_risk(y, k=[1, 3], p=[2, 40], obs=(b, e))
                 for b, e in ((0, 100), (100, 101), (101, 301))]
    whole = mirtolan.lpo_grid_risk(x, y, k=[1, 3], p=[2, 40])
    assert mirtolan.combine_sums(parts, 301).tobytes() == whole.risk.tobytes()


def test_knn_ranks_ties_by_row():
    x, _ = _data(n=60, ties=True)
    with mirtolan.Index(x) as ix:
        got = ix.knn(5)
        part = ix.knn(5, obs=(10, 20), threads=2)
    d2 = ((x[:, None, :] - x[None, :, :]) ** 2).sum(-1)
    for i in range(len(x)):
        order = sorted((d2[i, j], j) for j in range(len(x)) if j != i)[:5]
        assert [j for _, j in order] == list(got.indices[i])
    assert np.array_equal(part.indices, got.indices[10:20])
    xs, _ = _data(n=60)
    with mirtolan.Index(xs) as ix:
        tree = mirtolan.knn_index(xs, 4)
        assert np.array_equal(ix.knn(4).indices, tree.indices)
        assert ix.knn(4).distances.tobytes() == tree.distances.tobytes()


def test_threads_share_one_index():
    x, y = _data(n=400)
    ix = mirtolan.Index(x)
    want = mirtolan.lpo_grid_risk(x, y, k=[1, 5, 9], p=[1, 20]).risk.tobytes()
    seen, errors = [], []

    def work():
        try:
            for _ in range(5):
                seen.append(ix.lpo_risk(y, k=[1, 5, 9], p=[1, 20]).risk.tobytes())
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    pool = [threading.Thread(target=work) for _ in range(8)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    ix.close()
    assert not errors and len(seen) == 40 and all(s == want for s in seen)


def test_rejections_and_close():
    x, y = _data(n=30)
    with pytest.raises(ValueError, match="NaN|finite"):
        mirtolan.Index(np.array([[0.0, np.nan], [1.0, 2.0]]))
    ix = mirtolan.Index(x)
    with pytest.raises(ValueError, match="k = 30"):
        ix.knn(30)
    with pytest.raises(ValueError):
        ix.lpo_risk(y, k=20, p=11)
    ix.close()
    ix.close()
    with pytest.raises(ValueError, match="closed"):
        ix.lpo_risk(y, k=1, p=1)
    import pickle
    with mirtolan.Index(x) as live, pytest.raises(TypeError, match="pickled"):
        pickle.dumps(live)


@pytest.mark.parametrize("task,classes,ties", [("classification", 2, False),
                                               ("classification", 4, True),
                                               ("regression", 2, True)])
def test_bootstrap_on_the_index_is_the_handle_free_one(task, classes, ties):
    x, y = _data(n=150, classes=classes, ties=ties)
    if task == "regression":
        y = np.random.default_rng(2).normal(size=len(y))
    ks = [5, 1, 12, 5]  # repeats and any order, as bootstrap_risk takes them
    one = mirtolan.bootstrap_risk(x, y, k=ks, task=task)
    with mirtolan.Index(x, threads=3) as ix:
        for threads in (1, 4):
            on = ix.bootstrap_risk(y, k=ks, task=task, threads=threads)
            for field in ("risk", "apparent", "no_information", "err632", "err632plus",
                          "per_observation"):
                assert getattr(on, field).tobytes() == getattr(one, field).tobytes(), field
            assert (on.model, on.labels, on.function) == ("ordinary", one.labels, "bootstrap632")
        single = ix.bootstrap_risk(y, k=3, task=task)
        assert single.risk == mirtolan.bootstrap_risk(x, y, k=3, task=task).risk


def test_bootstrap_on_the_index_refuses_in_the_callers_terms():
    x, y = _data(n=30)
    ix = mirtolan.Index(x)
    with pytest.raises(ValueError, match="30"):
        ix.bootstrap_risk(y[:29])  # y shorter than the index's rows: never read past its end
    with pytest.raises(ValueError, match="k = 31"):
        ix.bootstrap_risk(y, k=[1, 31])
    with pytest.raises(ValueError, match="single class"):
        ix.bootstrap_risk(np.zeros(30))
    ix.close()
    with pytest.raises(ValueError, match="Index.bootstrap_risk: the index is closed"):
        ix.bootstrap_risk(y)
