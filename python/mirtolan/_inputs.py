"""Turning what a caller passes (numpy arrays, lists, pandas frames and series) into the arrays the
library reads, with every refusal worded in the caller's terms: the argument, the row and column
(or the column's name), the label, the k and p at fault. The library checks everything again, but
its messages speak of flat C arrays; the front-end checks first so that a user rarely sees them."""

import operator
import re

import numpy as np

INT_MAX = 2**31 - 1


def _is_frame(obj):
    return type(obj).__module__.startswith("pandas") and hasattr(obj, "columns")


def _is_series(obj):
    return type(obj).__module__.startswith("pandas") and hasattr(obj, "dtype") and hasattr(
        obj, "index") and not hasattr(obj, "columns")


def _where(index, i):
    """' (index label L)' when a pandas index does not simply count rows."""
    if index is None:
        return ""
    label = index[i]
    if isinstance(label, (int, np.integer)) and int(label) == i:
        return ""
    return f" (index label {label!r})"


def _missing_mask(values):
    """True where a value is missing: NaN, None or pandas' NA/NaT."""
    if values.dtype.kind in "fc":
        return np.isnan(values)
    if values.dtype.kind in "Mm":
        return np.isnat(values)
    if values.dtype.kind != "O":
        return np.zeros(values.shape, dtype=bool)
    out = np.zeros(values.shape, dtype=bool)
    for pos, v in np.ndenumerate(values):
        out[pos] = v is None or (isinstance(v, float) and v != v) or type(v).__name__ in (
            "NAType", "NaTType")
    return out


def points(x, name="x"):
    """(float64 C-ordered n x d array, n, d) from a matrix, a vector (n observations of one
    coordinate) or a pandas DataFrame. Missing and infinite values are refused with the row and the
    column (its name for a DataFrame)."""
    columns, index = None, None
    if _is_frame(x):
        columns, index = [str(c) for c in x.columns], x.index
        parts = []
        for c, col in zip(columns, x.columns):
            s = x[col]
            miss = _missing_mask(np.asarray(s.astype(object)))
            if miss.any():
                i = int(np.flatnonzero(miss)[0])
                raise ValueError(f"{name} has a missing value in column {c!r}, row {i}"
                                 f"{_where(index, i)}; drop or fill the missing values first")
            try:
                parts.append(np.asarray(s, dtype=np.float64))
            except (TypeError, ValueError):
                raise ValueError(f"{name}: column {c!r} is not numeric (dtype {s.dtype})") from None
        a = np.column_stack(parts) if parts else np.empty((len(x), 0))
    else:
        if _is_series(x):
            index = x.index
        a = np.asarray(x)
        if a.dtype.kind == "c":
            raise ValueError(f"{name} must be real numbers, not complex")
        if a.dtype.kind not in "biuf":
            miss = _missing_mask(a) if a.dtype.kind == "O" else None
            if miss is not None and miss.any():
                pos = np.argwhere(miss)[0]
                raise ValueError(f"{name} has a missing value at {_cell(pos)}")
            try:
                a = a.astype(np.float64)
            except (TypeError, ValueError):
                raise ValueError(f"{name} must be numeric, not {a.dtype}") from None
    if a.ndim == 1:
        a = a.reshape(-1, 1)
    if a.ndim != 2:
        raise ValueError(
            f"{name} must be a matrix of n observations by d coordinates, not {a.ndim}-D")
    n, d = a.shape
    if n > INT_MAX or d > INT_MAX:
        raise ValueError(f"{name} has {n} x {d} elements; both sizes must fit in a C int")
    bad = ~np.isfinite(a)
    if bad.any():
        i, j = (int(v) for v in np.argwhere(bad)[0])
        col = repr(columns[j]) if columns else str(j)
        what = "a missing value (NaN)" if np.isnan(a[i, j]) else f"{a[i, j]}"
        raise ValueError(f"{name} has {what} in row {i}{_where(index, i)}, column {col}; "
                         f"coordinates must be finite numbers")
    # Copies only when x is not already C-ordered float64 (observation-major, as the library reads).
    return np.ascontiguousarray(a, dtype=np.float64), n, d


def _cell(pos):
    if len(pos) == 1:
        return f"row {int(pos[0])}"
    return f"row {int(pos[0])}, column {int(pos[1])}"


def vector(y, n, name="y"):
    """A 1-D numpy array of n values (a column or row matrix is flattened), and the pandas index if
    y was a Series."""
    index = y.index if _is_series(y) else None
    v = np.asarray(y)
    if v.ndim == 2 and 1 in v.shape:
        v = v.reshape(-1)
    if v.ndim != 1 or v.shape[0] != n:
        raise ValueError(f"{name} must hold one value per observation ({n}), not shape {v.shape}")
    return v, index


def _plain(u):
    return u.item() if isinstance(u, np.generic) else u


def class_codes(y, n, positive=None, max_classes=2, what="the classifier"):
    """Codes the classes of y as 0.0, 1.0, ... and returns (codes, labels), labels[c] being the
    value coded c. The order is the categories' order for a pandas Categorical, else the sorted
    order; ``positive`` (two classes only) names the value coded 1. Refuses a missing label, a
    single class and more than ``max_classes`` classes."""
    categories = None
    if _is_series(y) and str(y.dtype) == "category":
        categories = list(y.cat.categories)
    elif type(y).__name__ == "Categorical":
        categories = list(y.categories)
    if isinstance(y, (list, tuple)):
        # numpy would turn [1, "a"] into the strings "1" and "a": refuse it as an object array is.
        kinds = {type(u).__name__ for u in y if u is not None and not (isinstance(u, float)
                                                                        and u != u)}
        if len(kinds) > 1 and any(isinstance(u, (str, bytes)) for u in y):
            raise ValueError(f"y mixes labels of types {', '.join(sorted(kinds))} that cannot be "
                             f"ordered; give labels of one type")
    v, index = vector(y, n)
    miss = _missing_mask(v)
    if miss.any():
        i = int(np.flatnonzero(miss)[0])
        raise ValueError(f"y has a missing class label at position {i}{_where(index, i)}")
    if categories is not None:
        codes_all = np.asarray(y.cat.codes if hasattr(y, "cat") else y.codes).reshape(-1)
        used = sorted(set(codes_all.tolist()))
        values = [categories[c] for c in used]
        code_of = {c: j for j, c in enumerate(used)}
        codes = np.array([code_of[c] for c in codes_all.tolist()], dtype=np.float64)
    else:
        try:
            values, inverse = np.unique(v, return_inverse=True)
        except TypeError:
            kinds = sorted({type(u).__name__ for u in v.tolist()})
            raise ValueError(f"y mixes labels of types {', '.join(kinds)} that cannot be "
                             f"ordered; give labels of one type") from None
        values = [_plain(u) for u in values]
        codes = inverse.astype(np.float64).reshape(-1)
    if len(values) == 1:
        raise ValueError(f"y has a single class ({values[0]!r}); {what} needs at least two "
                         f"classes")
    if len(values) > max_classes:
        shown = ", ".join(repr(u) for u in values[:5])
        more = ", ..." if len(values) > 5 else ""
        limit = "two classes only" if max_classes == 2 else f"at most {max_classes} classes"
        raise ValueError(f"y has {len(values)} distinct values ({shown}{more}); {what} "
                         f"handles {limit}")
    if positive is not None:
        if len(values) != 2:
            raise ValueError("positive applies to two classes only")
        hits = [j for j, u in enumerate(values) if _same(u, positive)]
        if not hits:
            raise ValueError(f"positive = {positive!r} is not a value of y")
        if hits[0] == 0:
            codes, values = 1.0 - codes, [values[1], values[0]]
    return np.ascontiguousarray(codes), tuple(values)


def _same(u, v):
    try:
        return bool(u == v)
    except (TypeError, ValueError):
        return False


def responses(y, n):
    """Regression responses as float64, a missing or infinite value refused with its position."""
    v, index = vector(y, n)
    miss = _missing_mask(v)
    if miss.any():
        i = int(np.flatnonzero(miss)[0])
        raise ValueError(f"y has a missing value at position {i}{_where(index, i)}; regression "
                         f"responses must be finite numbers")
    try:
        out = np.ascontiguousarray(v, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"y must be numeric for regression, not {v.dtype}") from None
    bad = ~np.isfinite(out)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError(f"y[{i}] = {out[i]} is not finite{_where(index, i)}; regression "
                         f"responses must be finite numbers")
    return out


def weight_matrix(weights, n):
    """The n x n weight matrix as float64; a NaN is refused with its row (the observation being
    predicted) and column (the neighbour)."""
    w = np.asarray(weights)
    if w.shape != (n, n):
        raise ValueError(f"weights must be an n x n matrix ({n} x {n}), not shape {w.shape}")
    try:
        w = np.ascontiguousarray(w, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"weights must be numeric, not {w.dtype}") from None
    bad = np.isnan(w)
    if bad.any():
        i, j = (int(v) for v in np.argwhere(bad)[0])
        raise ValueError(f"weights[{i}, {j}] is NaN (row {i}: the weights used to predict "
                         f"observation {i}; column {j}: the weight of observation {j})")
    return w


def integer_power(power, name="power"):
    """The exponent of distance weights as an int: a whole number (2 or 2.0), never truncated."""
    if isinstance(power, (bool, np.bool_, str, bytes)):
        raise ValueError(f"{name} = {power!r} must be a whole number")
    try:
        return operator.index(power)
    except TypeError:
        pass
    try:
        f = float(power)
    except (TypeError, ValueError):
        raise ValueError(f"{name} = {power!r} must be a whole number") from None
    if not (f == f and abs(f) < 2**31 and f == int(f)):
        raise ValueError(f"{name} = {power!r} must be a whole number (the weights use an integer "
                         f"exponent; a fraction would be truncated toward zero)")
    return int(f)


def int_grid(values, name):
    """(list of ints, scalar?) from an int or a range / sequence of ints."""
    scalar = np.ndim(values) == 0 and not isinstance(values, range)
    items = [values] if scalar else list(values)
    if not items:
        raise ValueError(f"{name} is empty")
    out = []
    for v in items:
        if isinstance(v, (bool, np.bool_)):
            raise ValueError(f"{name} = {v!r} must be an integer")
        try:
            iv = operator.index(v)
        except TypeError:
            raise ValueError(f"{name} = {v!r} must be an integer") from None
        if not -INT_MAX - 1 <= iv <= INT_MAX:
            raise ValueError(f"{name} = {iv} does not fit in a C int")
        out.append(iv)
    return out, scalar


def one_int(value, name, hint=""):
    """A single integer argument; a range or a list is refused by name, not by an unpacking error."""
    if np.ndim(value) != 0 or isinstance(value, range):
        raise ValueError(f"{name} must be a single integer, not {type(value).__name__} "
                         f"{_short(value)}{hint}")
    (v,), _ = int_grid(value, name)
    return v


def _short(value):
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


def check_cells(fn, method, n, ks, ps, k_max=None):
    """Every k (and k with p) of a grid within what n observations allow, the first one outside
    named with its place in the grid. k_max: the largest k when it is not n - 1 (the ordinary
    bootstrap's n draws allow k = n)."""
    many_k = len(ks) > 1
    for b, k in enumerate(ks):
        at_k = f" (k[{b}] of the grid)" if many_k else ""
        if k < 1:
            raise ValueError(f"{fn}: k = {k}{at_k} must be at least 1")
        if k_max == n and k > n:
            raise ValueError(f"{fn}: k = {k}{at_k} must be at most n = {n}: a bootstrap sample "
                             f"holds n draws")
        if method != "leave-p-out" and k_max is None and k > n - 1:
            raise ValueError(f"{fn}: k = {k}{at_k} must be at most n - 1 = {n - 1} "
                             f"(n = {n} observations)")
    if method != "leave-p-out":
        return
    many_p = len(ps) > 1
    for a, p in enumerate(ps):
        at_p = f" (p[{a}] of the grid)" if many_p else ""
        if p < 1:
            raise ValueError(f"{fn}: p = {p}{at_p} must be at least 1")
        for b, k in enumerate(ks):
            if k + p > n:
                cell = ""
                if many_k or many_p:
                    cell = " in the grid cell " + ", ".join(
                        s for s in (f"k[{b}]" if many_k else "", f"p[{a}]" if many_p else "")
                        if s)
                raise ValueError(
                    f"{fn}: k = {k} with p = {p}{cell} needs k + p <= n = {n}: each training set "
                    f"of n - p = {n - p} observations must hold k neighbours")


# Library messages begin with the C function's name and index flat arrays; these rewrite them.
_FLAT = re.compile(r"\b(x|w)\[(\d+)\]")


def translate(message, fn, n, d):
    """A library message in the caller's terms: the Python function's name instead of the C one,
    x[i * d + j] as row i, column j, and w[i * n + j] as weights[i, j]."""
    head, sep, rest = message.partition(": ")
    if sep and " " not in head:
        message = f"{fn}: {rest}"

    def cell(m):
        flat = int(m.group(2))
        if m.group(1) == "x":
            return f"x[row {flat // max(d, 1)}, column {flat % max(d, 1)}]"
        return f"weights[{flat // max(n, 1)}, {flat % max(n, 1)}]"

    message = _FLAT.sub(cell, message)
    return re.sub(r" \(observation \d+, coordinate \d+\)", "", message)
