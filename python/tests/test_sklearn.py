"""The scikit-learn estimators as a scikit-learn user meets them: scikit-learn's own estimator
checks, a Pipeline, the k they choose against the library's risk curve, the grid cut to small
samples, pandas input, the .632+ method against bootstrap_risk."""

import warnings

import numpy as np
import pytest

pytest.importorskip("sklearn")

from sklearn.neighbors import KNeighborsClassifier, KNeighborsRegressor  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.utils.estimator_checks import check_estimator  # noqa: E402

import mirtolan  # noqa: E402
from mirtolan.sklearn import KNeighborsClassifierCV, KNeighborsRegressorCV  # noqa: E402

RNG = np.random.default_rng(11)
X = RNG.normal(size=(80, 3))
YC = np.where(X[:, 0] + 0.7 * RNG.normal(size=80) > 0, "sick", "well")
YR = X[:, 1] - X[:, 2] ** 2 + 0.3 * RNG.normal(size=80)


@pytest.mark.parametrize("estimator", [KNeighborsClassifierCV(), KNeighborsRegressorCV(),
                                       KNeighborsClassifierCV(p=3, weights="distance", power=2),
                                       KNeighborsClassifierCV(method="empirical"),
                                       KNeighborsRegressorCV(method="empirical"),
                                       # k up to 5: with three classes the ordinary
                                       # bootstrap costs far more per k, and the checks fit
                                       # dozens of times (k = 1 ... 30 takes minutes).
                                       KNeighborsClassifierCV(n_neighbors=range(1, 6),
                                                              method=".632+"),
                                       KNeighborsRegressorCV(method=".632+")],
                         ids=["classifier", "regressor", "classifier-distance-p3",
                              "classifier-empirical", "regressor-empirical", "classifier-632plus",
                              "regressor-632plus"])
def test_passes_scikit_learns_estimator_checks(estimator):
    check_estimator(estimator)


def test_chooses_the_k_of_the_exact_curve_and_predicts_with_it():
    model = KNeighborsClassifierCV(p=5).fit(X, YC)
    sel = mirtolan.select_k(X, YC, k=range(1, 31), p=5)
    assert model.best_k_ == sel.k and model.best_risk_ == sel.risk
    np.testing.assert_array_equal(model.cv_results_["n_neighbors"], np.arange(1, 31))
    np.testing.assert_array_equal(model.cv_results_["p"], np.full(30, 5))
    # The grid call's bits: the same as the per-pair functions on this tie-free data.
    assert np.array_equal(model.cv_results_["risk"], sel.curve.risk)
    assert model.cv_results_["rank_risk"][model.best_k_ - 1] == 1
    ref = KNeighborsClassifier(n_neighbors=sel.k).fit(X, YC)
    x_new = RNG.normal(size=(25, 3))
    assert np.array_equal(model.predict(x_new), ref.predict(x_new))
    assert np.array_equal(model.predict_proba(x_new), ref.predict_proba(x_new))
    assert model.score(X, YC) == ref.score(X, YC)
    assert list(model.classes_) == ["sick", "well"]

    reg = KNeighborsRegressorCV(n_neighbors=range(1, 16), p=2).fit(X, YR)
    curve = mirtolan.lpo_risk(X, YR, k=range(1, 16), p=2, task="regression")
    np.testing.assert_allclose(reg.cv_results_["risk"], curve.risk, rtol=1e-11)
    assert reg.best_k_ == curve.best()[0]
    assert np.array_equal(reg.predict(x_new), KNeighborsRegressor(reg.best_k_).fit(X, YR)
                          .predict(x_new))


def test_ties_go_to_the_smallest_k():
    # Two far-apart clusters: every k up to 9 misclassifies nothing.
    x = np.r_[np.arange(10.0), 100 + np.arange(10.0)].reshape(-1, 1)
    y = np.r_[np.zeros(10), np.ones(10)]
    model = KNeighborsClassifierCV(n_neighbors=[7, 3, 9, 5]).fit(x, y)
    assert model.best_k_ == 3 and model.best_risk_ == 0.0
    np.testing.assert_array_equal(model.cv_results_["n_neighbors"], [3, 5, 7, 9])
    np.testing.assert_array_equal(model.cv_results_["rank_risk"], [1, 2, 3, 4])


def test_grid_is_cut_to_what_the_sample_allows():
    x, y = X[:12], YC[:12]
    assert list(KNeighborsClassifierCV(p=4).fit(x, y).cv_results_["n_neighbors"]) == list(
        range(1, 9))
    assert list(KNeighborsClassifierCV(method="empirical").fit(x, y)
                .cv_results_["n_neighbors"]) == list(range(1, 12))
    with pytest.warns(UserWarning, match="n_neighbors above 11 dropped"):
        model = KNeighborsRegressorCV(n_neighbors=[1, 5, 40]).fit(x, YR[:12])
    assert list(model.cv_results_["n_neighbors"]) == [1, 5]
    with pytest.raises(ValueError, match="every n_neighbors exceeds 2, the largest k that "
                                         "n_samples = 12 with p = 10 allows"):
        KNeighborsClassifierCV(n_neighbors=[3, 4], p=10).fit(x, y)
    with pytest.raises(ValueError, match="p = 12 must be between 1 and n_samples - 1 = 11"):
        KNeighborsClassifierCV(p=12).fit(x, y)


@pytest.mark.parametrize("params,text", [
    ({"method": "bootstrap"}, "method = 'bootstrap' must be one of"),
    ({"weights": "gauss"}, "weights = 'gauss' must be 'uniform' or 'distance'"),
    ({"weights": "distance", "power": 1.5}, "power = 1.5 must be a whole number"),
    ({"weights": "distance", "power": 0}, "power = 0 must be a whole number >= 1"),
    ({"n_neighbors": [0, 3]}, "n_neighbors = 0 must be at least 1"),
    ({"n_jobs": 0}, "n_jobs = 0 is not a number of threads"),
    ({"p": [1, 2]}, "p must be a single integer"),
])
def test_bad_parameters_are_named_at_fit(params, text):
    with pytest.raises(ValueError) as info:
        KNeighborsClassifierCV(**params).fit(X, YC)
    assert text in str(info.value)


def test_distance_weights_use_the_rule_of_each_method():
    lpo = KNeighborsClassifierCV(n_neighbors=range(1, 11), p=3, weights="distance",
                                 power=2).fit(X, YC)
    ref = mirtolan.lpo_risk(X, YC, k=range(1, 11), p=3, power=2)
    assert np.array_equal(lpo.cv_results_["risk"], ref.risk)
    # 1/d with power 1 is scikit-learn's own "distance".
    one = KNeighborsClassifierCV(n_neighbors=[lpo.best_k_], weights="distance").fit(X, YC)
    sk = KNeighborsClassifier(n_neighbors=lpo.best_k_, weights="distance").fit(X, YC)
    x_new = RNG.normal(size=(30, 3))
    np.testing.assert_allclose(one.predict_proba(x_new), sk.predict_proba(x_new), rtol=1e-12)
    emp = KNeighborsRegressorCV(n_neighbors=range(1, 6), method="empirical", weights="distance",
                                power=1).fit(X, YR)
    ref = mirtolan.empirical_risk(X, YR, k=range(1, 6), task="regression", power=1)
    assert np.array_equal(emp.cv_results_["risk"], ref.risk)
    assert emp.estimator_.weights.offset == 0.01
    with pytest.raises(ValueError, match="no exact leave-p-out risk for regression"):
        KNeighborsRegressorCV(weights="distance").fit(X, YR)


def test_threads_give_the_same_bits():
    one = KNeighborsClassifierCV(p=4).fit(X, YC)
    for n_jobs in (2, -1):
        assert np.array_equal(KNeighborsClassifierCV(p=4, n_jobs=n_jobs).fit(X, YC)
                              .cv_results_["risk"], one.cv_results_["risk"])


def test_works_in_a_pipeline_on_a_data_frame():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame(X * [1, 100, 0.01], columns=["age", "glucose", "bmi"])
    pipe = make_pipeline(StandardScaler(), KNeighborsClassifierCV(p=2)).fit(df, pd.Series(YC))
    inner = pipe[-1]
    direct = KNeighborsClassifierCV(p=2).fit(StandardScaler().fit_transform(df), YC)
    assert inner.best_k_ == direct.best_k_
    assert pipe.score(df, YC) == direct.score(StandardScaler().fit_transform(df), YC)
    model = KNeighborsClassifierCV().fit(df, YC)
    assert list(model.feature_names_in_) == ["age", "glucose", "bmi"]
    bad = df.copy()
    bad.loc[7, "bmi"] = np.nan
    with pytest.raises(ValueError, match="X has a missing value in column 'bmi', row 7"):
        model.fit(bad, YC)
    with pytest.raises(ValueError, match="column 'bmi', row 7"):
        model.predict(bad)


def test_one_class_and_continuous_targets_are_refused():
    with pytest.raises(ValueError, match=r"single class \('a'\)"):
        KNeighborsClassifierCV().fit(X, ["a"] * 80)
    with pytest.raises(ValueError, match="Unknown label type"):
        KNeighborsClassifierCV().fit(X, YR)


def loo_plurality(x, codes, k):
    """Leave-one-out of the plurality vote of the k nearest others, nearest first and ties in
    distance by row number; a vote tied among t classes that include the true one costs 1 - 1/t."""
    n = len(x)
    dist = np.sqrt(((x[:, None, :] - x[None, :, :]) ** 2).sum(-1))
    dist[np.arange(n), np.arange(n)] = np.inf  # never its own neighbour
    nearest = np.argsort(dist, axis=1, kind="stable")[:, :k]
    classes = int(codes.max()) + 1
    votes = np.zeros((n, classes))
    np.add.at(votes, (np.repeat(np.arange(n), k), codes[nearest].astype(int).ravel()), 1)
    top = votes == votes.max(axis=1, keepdims=True)
    mine = top[np.arange(n), codes.astype(int)]
    return np.where(mine, 1 - 1 / top.sum(axis=1), 1.0)


def test_three_classes_take_the_multiclass_rule():
    y3 = np.array(list("abc") * 26 + ["a", "b"])
    codes = np.unique(y3, return_inverse=True)[1].astype(float)
    model = KNeighborsClassifierCV(n_neighbors=range(1, 8), n_jobs=2).fit(X, y3)
    want = [loo_plurality(X, codes, k).mean() for k in range(1, 8)]
    np.testing.assert_allclose(model.cv_results_["risk"], want, rtol=1e-12)
    assert model.best_k_ == 1 + int(np.argmin(want))
    assert model.curve_.function == "lpo_grid" and model.curve_.per_observation.shape == (7, 80)
    assert list(model.classes_) == ["a", "b", "c"]
    assert model.predict_proba(X[:4]).shape == (4, 3)
    emp = KNeighborsClassifierCV(n_neighbors=range(1, 8), method="empirical").fit(X, y3)
    ref = mirtolan.empirical_risk(X, y3, k=range(1, 8))
    assert ref.function == "empirical_multiclass"
    assert np.array_equal(emp.cv_results_["risk"], ref.risk)
    assert not KNeighborsClassifierCV()._get_tags()["binary_only"]
    assert KNeighborsClassifierCV(weights="distance")._get_tags()["binary_only"]
    with pytest.raises(ValueError, match="y has 3 classes; the distance-weighted rules handle two "
                                         "classes only"):
        KNeighborsClassifierCV(weights="distance").fit(X, y3)


def test_632_plus_chooses_k_by_the_ordinary_bootstrap():
    model = KNeighborsClassifierCV(n_neighbors=range(1, 11), method=".632+", n_jobs=2).fit(X, YC)
    curve = mirtolan.bootstrap_risk(X, YC, k=range(1, 11))
    assert np.array_equal(model.cv_results_["risk"], curve.err632plus)
    for column, field in [("err1", "risk"), ("err", "apparent"), ("gamma", "no_information"),
                          (".632", "err632"), (".632+", "err632plus")]:
        assert np.array_equal(model.cv_results_[column], getattr(curve, field)), column
    assert (model.best_k_, model.best_risk_) == curve.best("err632plus")
    assert model.cv_results_["p"] is None and model.curve_.model == "ordinary"
    ref = KNeighborsClassifier(n_neighbors=model.best_k_).fit(X, YC)
    assert np.array_equal(model.predict(X[:20]), ref.predict(X[:20]))
    # Three classes: the plurality rule, the same numbers as bootstrap_risk on the labels.
    y3 = np.array(list("abc") * 26 + ["a", "b"])
    three = KNeighborsClassifierCV(n_neighbors=range(1, 6), method=".632+").fit(X, y3)
    ref3 = mirtolan.bootstrap_risk(X, y3, k=range(1, 6))
    assert np.array_equal(three.cv_results_["risk"], ref3.err632plus)
    assert list(three.classes_) == ["a", "b", "c"] and three.predict_proba(X[:3]).shape == (3, 3)
    reg = KNeighborsRegressorCV(n_neighbors=range(1, 8), method=".632+").fit(X, YR)
    refr = mirtolan.bootstrap_risk(X, YR, k=range(1, 8), task="regression")
    assert np.array_equal(reg.cv_results_["risk"], refr.err632plus)
    assert reg.best_k_ == refr.best("err632plus")[0]
    with pytest.raises(ValueError, match="no distance-weighted rule"):
        KNeighborsClassifierCV(method=".632+", weights="distance").fit(X, YC)


def test_fitted_model_pickles_and_clones():
    import pickle

    from sklearn.base import clone

    model = KNeighborsClassifierCV(p=2, weights="distance", power=2).fit(X, YC)
    again = pickle.loads(pickle.dumps(model))
    assert np.array_equal(again.predict(X), model.predict(X))
    assert clone(model).get_params() == model.get_params()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        KNeighborsClassifierCV().fit(X, YC)  # the default grid fits n silently
