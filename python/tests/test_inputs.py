"""Input handling: label mapping, rejected input and the error each must raise, finding the library."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import mirtolan

X = np.array([[0.0, 0.1], [1.0, 0.3], [3.0, 0.2], [4.5, 1.0], [6.0, 0.0], [7.5, 0.6]])
Y01 = np.array([0, 0, 1, 1, 0, 1])


def test_two_labels_of_any_kind_are_mapped_and_reported():
    ref = mirtolan.empirical_risk(X, Y01, k=3)
    words = np.where(Y01 == 1, "yes", "no")
    got = mirtolan.empirical_risk(X, words, k=3)
    assert got.labels == ("no", "yes")
    assert np.array_equal(got.per_observation, ref.per_observation)
    flipped = mirtolan.empirical_risk(X, words, k=3, positive="no")
    assert flipped.labels == ("yes", "no")
    # The loss is symmetric in the classes; the share against is then 1 - s instead of s.
    np.testing.assert_allclose(flipped.per_observation, ref.per_observation, rtol=1e-15)
    signs = mirtolan.empirical_risk(X, np.where(Y01 == 1, 5, -2), k=3)
    assert signs.labels == (-2, 5)
    assert np.array_equal(signs.per_observation, ref.per_observation)


def test_one_class_is_zero_risk():
    got = mirtolan.empirical_risk(X, ["a"] * 6, k=2)
    assert got.labels == ("a", None) and got.risk == 0.0


n = len(Y01)
BAD = [
    # (id, call, exception, text the message must hold)
    ("three-classes", lambda: mirtolan.lpo_risk(X, [0, 1, 2, 0, 1, 2]), ValueError,
     "3 distinct values"),
    ("x-3d", lambda: mirtolan.lpo_risk(X.reshape(2, 3, 2), Y01), ValueError, "matrix"),
    ("y-length", lambda: mirtolan.lpo_risk(X, Y01[:5]), ValueError, "one value per observation"),
    ("x-text", lambda: mirtolan.lpo_risk([["a", "b"]] * 6, Y01), ValueError, "numeric"),
    ("x-nan", lambda: mirtolan.lpo_risk(np.where(X == 3.0, np.nan, X), Y01), ValueError,
     "knn_NP_binaire"),
    ("x-inf", lambda: mirtolan.empirical_risk(np.where(X == 3.0, np.inf, X), Y01, k=2),
     ValueError, "knn_NP_binaire_emp"),
    ("y-nan-label", lambda: mirtolan.lpo_risk(X, [0, 1, np.nan, 0, 1, 0]), ValueError, "NaN"),
    ("y-nan-regression", lambda: mirtolan.lpo_risk(X, [0, 1, np.nan, 0, 1, 0],
                                                   task="regression"), ValueError,
     "knn_NP_regression"),
    ("k-zero", lambda: mirtolan.lpo_risk(X, Y01, k=0), ValueError, "k"),
    ("k-plus-p-above-n", lambda: mirtolan.lpo_risk(X, Y01, k=4, p=3), ValueError,
     "knn_NP_binaire"),
    ("k-n-empirical", lambda: mirtolan.empirical_risk(X, Y01, k=n), ValueError, "k"),
    ("k-n-bootstrap", lambda: mirtolan.bootstrap_risk(X, Y01, k=n), ValueError, "EBootstrap"),
    ("k-n-index", lambda: mirtolan.knn_index(X, n), ValueError, "knn_index: k"),
    ("k-in-grid", lambda: mirtolan.lpo_risk(X, Y01, k=range(1, 10)), ValueError, "k"),
    ("k-float", lambda: mirtolan.lpo_risk(X, Y01, k=2.5), ValueError, "integer"),
    ("k-huge", lambda: mirtolan.lpo_risk(X, Y01, k=2**40), ValueError, "C int"),
    ("epsilon-one", lambda: mirtolan.bootstrap_risk(X, Y01, k=1, epsilon=1.0), ValueError,
     "epsilon"),
    ("weights-shape", lambda: mirtolan.lpo_risk(X, Y01, weights=np.ones((n, n - 1))),
     ValueError, "n x n"),
    ("weights-nan", lambda: mirtolan.lpo_risk(X, Y01, weights=np.full((n, n), np.nan)),
     ValueError, "knn_Pondere_binaire"),
    ("weights-and-power", lambda: mirtolan.lpo_risk(X, Y01, weights=np.ones((n, n)), power=1),
     ValueError, "not both"),
    ("power-regression-lpo", lambda: mirtolan.lpo_risk(X, Y01, power=1, task="regression"),
     ValueError, "no leave-p-out risk for regression with power"),
    ("task", lambda: mirtolan.lpo_risk(X, Y01, task="ranking"), ValueError, "task"),
    ("one-observation", lambda: mirtolan.knn_index([[1.0, 2.0]], 1), ValueError, "knn_index"),
]


@pytest.mark.parametrize("call,exc,text", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_input_raises(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert text in str(info.value)


def test_missing_library_lists_every_place_tried(tmp_path):
    # A copy of the package outside the repository, with no library beside it.
    shutil.copytree(os.path.dirname(mirtolan.__file__), tmp_path / "pkg" / "mirtolan",
                    ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    env = dict(os.environ, MIRTOLAN_LIBRARY=str(tmp_path / "nowhere.so"),
               PYTHONPATH=str(tmp_path / "pkg"))
    run = subprocess.run([sys.executable, "-c", "import mirtolan; mirtolan.knn_index([0, 1], 1)"],
                         env=env, capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode != 0
    err = run.stderr
    assert "cannot find libmirtolan.so" in err
    assert str(tmp_path / "pkg" / "mirtolan" / "libmirtolan.so") in err
    assert str(tmp_path / "nowhere.so") in err
    assert str(tmp_path / "build" / "libmirtolan.so") in err


def test_library_from_environment_variable(tmp_path):
    shutil.copytree(os.path.dirname(mirtolan.__file__), tmp_path / "pkg" / "mirtolan",
                    ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    env = dict(os.environ, MIRTOLAN_LIBRARY=mirtolan.library_path(),
               PYTHONPATH=str(tmp_path / "pkg"))
    run = subprocess.run([sys.executable, "-c",
                          "import mirtolan; print(mirtolan.knn_index([0.0, 1.0, 3.0], 1).indices"
                          ".ravel().tolist(), mirtolan.library_path())"],
                         env=env, capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split()[0:3] == ["[1,", "0,", "1]"]
    assert run.stdout.split()[-1] == mirtolan.library_path()


def test_select_k_takes_the_smallest_k_among_ties():
    sel = mirtolan.select_k(X, Y01, k=range(1, 6), method="empirical")
    r = sel.curve.risk
    assert sel.risk == r.min()
    assert sel.k == int(sel.curve.k[np.flatnonzero(r == r.min())[0]])
