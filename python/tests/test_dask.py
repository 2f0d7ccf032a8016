"""mirtolan.dask on a LocalCluster of two worker processes: the risks of one call, bit for bit."""

import numpy as np
import pytest

import mirtolan

distributed = pytest.importorskip("distributed")
import mirtolan.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                       dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.mark.parametrize("task,classes", [("classification", 2), ("classification", 3),
                                          ("regression", 0)])
def test_cluster_risks_are_one_call(client, task, classes):
    rng = np.random.default_rng(11)
    n = 500
    x = rng.random((n, 3))
    y = rng.integers(0, classes, n).astype(float) if classes else rng.normal(size=n)
    ks, ps = list(range(1, 8)), [1, 10, 60]
    one = mirtolan.lpo_grid_risk(x, y, k=ks, p=ps, task=task)
    for chunks in (1, 7):
        got = mirtolan.dask.lpo_risk(client, x, y, k=ks, p=ps, task=task, chunks=chunks)
        assert got.risk.tobytes() == one.risk.tobytes()
        # The added sums are not normalised word by word; rounded, they are the same number.
        assert mirtolan.combine_sums([got.sums], n).tobytes() == one.risk.tobytes()
        assert got.depth == one.depth


def test_arguments_checked(client):
    x = np.random.default_rng(0).random((20, 2))
    with pytest.raises(ValueError, match="chunks"):
        mirtolan.dask.lpo_risk(client, x, np.zeros(20), k=1, p=1, chunks=0)
    with pytest.raises(ValueError, match="y has"):
        mirtolan.dask.lpo_risk(client, x, np.zeros(19), k=1, p=1)
