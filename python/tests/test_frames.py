"""pandas input as a user brings it: a DataFrame of measurements, a Series of labels or responses,
categoricals, nullable columns with missing values."""

import numpy as np
import pytest

import mirtolan

pd = pytest.importorskip("pandas")

RNG = np.random.default_rng(5)
XA = RNG.normal(size=(12, 2))
YA = np.array(list("ab") * 6)


def frame(x=XA):
    return pd.DataFrame({"glucose": x[:, 0], "bmi": x[:, 1]}, index=[f"w{i}" for i in range(len(x))])


def test_frame_and_series_give_the_numpy_bits():
    ref = mirtolan.lpo_risk(XA, YA, k=range(1, 4), p=2)
    got = mirtolan.lpo_risk(frame(), pd.Series(YA, index=frame().index), k=range(1, 4), p=2)
    assert got.labels == ref.labels == ("a", "b")
    assert np.array_equal(got.per_observation, ref.per_observation)
    reg = mirtolan.lpo_risk(frame(), pd.Series(XA[:, 0] ** 2), k=2, p=3, task="regression")
    assert np.array_equal(reg.per_observation, mirtolan.lpo_risk(
        XA, XA[:, 0] ** 2, k=2, p=3, task="regression").per_observation)


def test_categorical_labels_follow_category_order():
    ref = mirtolan.empirical_risk(XA, YA, k=3)
    cat = pd.Series(pd.Categorical(YA, categories=["b", "a", "unused"]))
    got = mirtolan.empirical_risk(XA, cat, k=3)
    assert got.labels == ("b", "a")  # 'b' is class 0 because it comes first; unused levels drop
    # The loss is symmetric in the classes: the vote share against is the same.
    np.testing.assert_allclose(got.per_observation, ref.per_observation, rtol=1e-15)
    assert mirtolan.empirical_risk(XA, pd.Categorical(YA, categories=["b", "a"]), k=3).labels == (
        "b", "a")


@pytest.mark.parametrize("column,dtype", [("glucose", "float64"), ("bmi", "Float64"),
                                          ("bmi", "object")])
def test_missing_value_in_x_names_its_column_and_row(column, dtype):
    df = frame().astype({column: dtype})
    df.loc["w4", column] = None
    with pytest.raises(ValueError, match=rf"x has a missing value in column '{column}', row 4 "
                                         rf"\(index label 'w4'\)"):
        mirtolan.lpo_risk(df, YA)


def test_nullable_integer_column_with_na_is_a_value_error_not_a_type_error():
    df = frame()
    df["age"] = pd.array([30, 41, None] + [50] * 9, dtype="Int64")
    with pytest.raises(ValueError, match="column 'age', row 2"):
        mirtolan.empirical_risk(df, YA, k=2)
    df["age"] = df["age"].fillna(45)
    assert mirtolan.empirical_risk(df, YA, k=2).risk >= 0


def test_text_column_is_named():
    df = frame()
    df["site"] = "north"
    with pytest.raises(ValueError, match="column 'site' is not numeric"):
        mirtolan.lpo_risk(df, YA)


@pytest.mark.parametrize("y,task,text", [
    (pd.Series(["a", None] * 6), "classification", "missing class label at position 1"),
    (pd.Series(pd.Categorical(["a", None] * 6)), "classification",
     "missing class label at position 1"),
    (pd.Series([1.0, np.nan] * 6), "regression", "missing value at position 1"),
    (pd.Series(pd.array([1, None] * 6, dtype="Int64")), "regression", "missing value at position 1"),
    (pd.Series(["a"] * 12), "classification", "single class ('a')"),
])
def test_bad_series_is_a_clear_value_error(y, task, text):
    with pytest.raises(ValueError) as info:
        mirtolan.lpo_risk(XA, y, task=task)
    assert text in str(info.value)
