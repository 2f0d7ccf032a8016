"""Input handling: label mapping, rejected input and the error each must raise, finding the library."""

import os
import re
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


@pytest.mark.parametrize("call", [
    lambda y: mirtolan.empirical_risk(X, y, k=2),
    lambda y: mirtolan.lpo_risk(X, y, k=2, p=2, threads=1),
    lambda y: mirtolan.bootstrap_risk(X, y, k=2),
    lambda y: mirtolan.bootstrap_risk(X, y, k=2, model="multiset"),
], ids=["empirical", "grid", "bootstrap", "multiset"])
def test_one_class_is_refused_and_three_only_where_the_rule_is_binary(call, request):
    with pytest.raises(ValueError, match=r"y has a single class \('a'\); \w+ needs at least two"):
        call(["a"] * 6)
    if request.node.callspec.id == "multiset":
        with pytest.raises(ValueError, match=r"bootstrap_risk: y has 3 classes \('a', 'b', 'c'\); "
                                             r"the multiset bootstrap \(model='multiset'\) "
                                             r"handles two classes only"):
            call(list("abcabc"))
    else:
        got = call(list("abcabc"))
        assert got.labels == ("a", "b", "c")
        assert np.isfinite(got.risk) and 0.0 <= got.risk <= 1.0


n = len(Y01)
BAD = [
    # (id, call, exception, text the message must hold)
    ("three-classes-weighted", lambda: mirtolan.lpo_risk(X, [0, 1, 2, 0, 1, 2], power=2),
     ValueError, "y has 3 classes (0, 1, 2); the power-weighted rules handle two classes only"),
    ("three-classes-matrix", lambda: mirtolan.empirical_risk(X, list("abcabc"), weights=np.ones(
        (6, 6))), ValueError, "empirical_risk: y has 3 classes ('a', 'b', 'c'); the "
     "matrix-weighted rules handle two classes only"),
    ("three-classes-tree", lambda: mirtolan.lpo_risk(X, list("abcabc"), ties="tree"), ValueError,
     "the multi-class rule ranks equidistant neighbours by row order only: use ties='row'"),
    ("three-classes-positive", lambda: mirtolan.lpo_risk(X, list("abcabc"), positive="a"),
     ValueError, "positive applies to two classes only"),
    ("ties-unknown", lambda: mirtolan.lpo_risk(X, Y01, ties="index"), ValueError,
     "ties = 'index' must be 'row'"),
    ("tree-threads", lambda: mirtolan.lpo_risk(X, Y01, ties="tree", threads=2), ValueError,
     "threads = 2 needs ties='row'"),
    ("x-3d", lambda: mirtolan.lpo_risk(X.reshape(2, 3, 2), Y01), ValueError, "matrix"),
    ("y-length", lambda: mirtolan.lpo_risk(X, Y01[:5]), ValueError, "one value per observation"),
    ("x-text", lambda: mirtolan.lpo_risk([["a", "b"]] * 6, Y01), ValueError, "numeric"),
    ("x-nan", lambda: mirtolan.lpo_risk(np.where(X == 3.0, np.nan, X), Y01), ValueError,
     "x has a missing value (NaN) in row 2, column 0"),
    ("x-inf", lambda: mirtolan.empirical_risk(np.where(X == 3.0, np.inf, X), Y01, k=2),
     ValueError, "x has inf in row 2, column 0"),
    ("x-none", lambda: mirtolan.lpo_risk([[0.0, 1.0], [None, 2.0]] * 3, Y01), ValueError,
     "x has a missing value at row 1, column 0"),
    ("x-too-apart", lambda: mirtolan.lpo_risk(X * 1e200, Y01), ValueError,
     "lpo_risk: x: coordinates are so far apart"),
    ("x-one-row", lambda: mirtolan.empirical_risk([[1.0, 2.0]], [0], k=1), ValueError,
     "empirical_risk: x has 1 observation; at least 2"),
    ("y-nan-label", lambda: mirtolan.lpo_risk(X, [0, 1, np.nan, 0, 1, 0]), ValueError,
     "y has a missing class label at position 2"),
    ("y-none-label", lambda: mirtolan.lpo_risk(X, ["a", "b", None, "a", "b", "a"]), ValueError,
     "y has a missing class label at position 2"),
    ("y-mixed-types", lambda: mirtolan.lpo_risk(X, np.array(["a", 1] * 3, dtype=object)),
     ValueError,
     "y mixes labels of types int, str"),
    ("y-nan-regression", lambda: mirtolan.lpo_risk(X, [0, 1, np.nan, 0, 1, 0],
                                                   task="regression"), ValueError,
     "y has a missing value at position 2"),
    ("y-inf-regression", lambda: mirtolan.lpo_risk(X, [0, 1, np.inf, 0, 1, 0],
                                                   task="regression"), ValueError,
     "y[2] = inf is not finite"),
    ("k-zero", lambda: mirtolan.lpo_risk(X, Y01, k=0), ValueError, "k"),
    ("k-plus-p-above-n", lambda: mirtolan.lpo_risk(X, Y01, k=4, p=3), ValueError,
     "lpo_risk: k = 4 with p = 3 needs k + p <= n = 6"),
    ("grid-cell", lambda: mirtolan.lpo_risk(X, Y01, k=[1, 2], p=[1, 5]), ValueError,
     "k = 2 with p = 5 in the grid cell k[1], p[1]"),
    ("p-zero-in-grid", lambda: mirtolan.lpo_risk(X, Y01, k=1, p=[2, 0]), ValueError,
     "lpo_risk: p = 0 (p[1] of the grid) must be at least 1"),
    ("k-n-empirical", lambda: mirtolan.empirical_risk(X, Y01, k=n), ValueError, "k"),
    ("k-n-bootstrap", lambda: mirtolan.bootstrap_risk(X, Y01, k=n, model="multiset"), ValueError,
     "bootstrap_risk: k = 6 must be at most n - 1 = 5"),
    ("k-n-index", lambda: mirtolan.knn_index(X, n), ValueError, "knn_index: k = 6 must be"),
    ("k-range-index", lambda: mirtolan.knn_index(X, range(1, 3)), ValueError,
     "k must be a single integer, not range"),
    ("threads-list", lambda: mirtolan.lpo_risk(X, Y01, threads=[1, 2]), ValueError,
     "threads must be a single integer"),
    ("k-in-grid", lambda: mirtolan.lpo_risk(X, Y01, k=range(1, 10)), ValueError,
     "k = 6 with p = 1 in the grid cell k[5]"),
    ("k-float", lambda: mirtolan.lpo_risk(X, Y01, k=2.5), ValueError, "integer"),
    ("k-huge", lambda: mirtolan.lpo_risk(X, Y01, k=2**40), ValueError, "C int"),
    ("epsilon-one", lambda: mirtolan.bootstrap_risk(X, Y01, k=1, epsilon=1.0, model="multiset"),
     ValueError,
     "epsilon"),
    ("weights-shape", lambda: mirtolan.lpo_risk(X, Y01, weights=np.ones((n, n - 1))),
     ValueError, "n x n"),
    ("weights-nan", lambda: mirtolan.lpo_risk(X, Y01, weights=np.full((n, n), np.nan)),
     ValueError, "weights[0, 0] is NaN"),
    ("power-fraction", lambda: mirtolan.lpo_risk(X, Y01, power=2.5), ValueError,
     "power = 2.5 must be a whole number"),
    ("power-fraction-empirical", lambda: mirtolan.empirical_risk(X, Y01, k=2, power=0.5),
     ValueError, "power = 0.5 must be a whole number"),
    ("power-text", lambda: mirtolan.lpo_risk(X, Y01, power="2"), ValueError,
     "power = '2' must be a whole number"),
    ("weighted-cap", lambda: mirtolan.lpo_risk(np.arange(80.0), np.arange(80) % 2, k=20, p=50,
                                               power=1),
     ValueError, "lpo_risk: k = 20, p = 50 need C(k + p - 2, k - 1) = C(68, 19)"),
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


def system_library():
    from mirtolan import _library
    return any(os.path.isfile(p) for p in _library.candidate_paths()
               if p.startswith(("/usr/local/", "/usr/lib"))) or bool(
        __import__("ctypes.util").util.find_library("mirtolan"))


def test_missing_library_lists_every_place_tried(tmp_path):
    if system_library():
        pytest.skip("a libmirtolan is installed system-wide on this machine")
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
    assert "/usr/local/lib/libmirtolan.so" in err and "ldconfig" in err


def test_package_finds_the_library_cmake_installed_under_its_prefix(tmp_path):
    # What a user does: cmake --install into a prefix, the package copied into that prefix's
    # site-packages, no environment variable.
    build = os.path.dirname(mirtolan.library_path())
    if not os.path.isfile(os.path.join(build, "cmake_install.cmake")):
        pytest.skip("the library was not loaded from a CMake build directory")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / "lib" / "python3" / "site-packages"
    shutil.copytree(os.path.dirname(mirtolan.__file__), site / "mirtolan",
                    ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    env = {k: v for k, v in os.environ.items() if k != "MIRTOLAN_LIBRARY"}
    env["PYTHONPATH"] = str(site)
    run = subprocess.run([sys.executable, "-c", "import mirtolan; print(mirtolan.library_path())"],
                         env=env, capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    installed = os.path.realpath(run.stdout.strip())
    assert installed.startswith(str(prefix / "lib")) and "libmirtolan.so" in installed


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


def test_no_message_names_a_c_function_or_a_flat_index():
    # Every refusal above speaks the caller's language.
    for _, call, _, _ in BAD:
        with pytest.raises(ValueError) as info:
            call()
        text = str(info.value)
        assert not re.search(r"knn_[A-Z]|EBootstrap|mirtolan_|lpo_grid", text), text
        assert not re.search(r"\b[wx]\[\d+\]", text), text


def test_whole_powers_are_accepted_in_any_spelling():
    ref = mirtolan.lpo_risk(X, Y01, k=2, p=2, power=2)
    for spelling in (2.0, np.int64(2), np.float32(2.0)):
        got = mirtolan.lpo_risk(X, Y01, k=2, p=2, power=spelling)
        assert type(got.power) is int and got.power == 2
        assert np.array_equal(got.per_observation, ref.per_observation)
    assert ref.weight_formula == "1/d^2"
    assert mirtolan.empirical_risk(X, Y01, k=2, power=2).weight_formula == "1/(d + 0.01)^2"


def test_per_observation_meaning_is_stated_and_holds():
    lpo = mirtolan.lpo_risk(X, Y01, k=2, p=2)
    assert lpo.risk_is == "mean of per_observation"
    assert lpo.risk == pytest.approx(lpo.per_observation.mean(), rel=1e-14)
    emp = mirtolan.empirical_risk(X, Y01, k=3)
    assert emp.per_observation_is.startswith("share of the vote against")
    share = emp.per_observation
    assert emp.risk == pytest.approx(np.mean(share > 0.5) + 0.5 * np.mean(share == 0.5))
    boot = mirtolan.bootstrap_risk(X, Y01, k=2, model="multiset")
    assert boot.risk_is == "sum of per_observation"
    assert boot.risk == pytest.approx(boot.per_observation.sum(), rel=1e-12)


def test_knn_index_takes_one_k_whose_columns_nest():
    five = mirtolan.knn_index(X, 5)
    assert np.array_equal(mirtolan.knn_index(X, 2).indices, five.indices[:, :2])


def test_knn_index_threads_give_the_same_bytes_and_refuse_out_of_range_counts():
    rng = np.random.default_rng(5)
    x = np.round(rng.random((3000, 3)), 2)  # some lists tie: both search paths run
    one = mirtolan.knn_index(x, 7)
    for threads in (1, 3, -1):
        got = mirtolan.knn_index(x, 7, threads=threads)
        assert got.indices.tobytes() == one.indices.tobytes()
        assert got.distances.tobytes() == one.distances.tobytes()
    with pytest.raises(ValueError, match="knn_index: threads = 2000 must be between 1 and 1024"):
        mirtolan.knn_index(x, 7, threads=2000)


@pytest.mark.parametrize("method,top", [("lpo", 5), ("empirical", 5), ("bootstrap", 5),
                                        (".632+", 5)])
def test_select_k_default_grid_fits_small_samples(method, top):
    # 1 ... 30 cut to what n = 6 allows; p = 1 for leave-p-out.
    sel = mirtolan.select_k(X, Y01, method=method)
    assert list(sel.curve.k) == list(range(1, top + 1))
    assert list(mirtolan.select_k(X, Y01, p=3).curve.k) == [1, 2, 3]


def test_select_k_takes_the_smallest_k_among_ties():
    sel = mirtolan.select_k(X, Y01, k=range(1, 6), method="empirical")
    r = sel.curve.risk
    assert sel.risk == r.min()
    assert sel.k == int(sel.curve.k[np.flatnonzero(r == r.min())[0]])
