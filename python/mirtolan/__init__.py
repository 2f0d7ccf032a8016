"""mirtolan: exact resampling risks of k-nearest-neighbour rules, in closed form.

    >>> import mirtolan
    >>> curve = mirtolan.lpo_risk(x, y, k=range(1, 31), p=10)
    >>> best_k, best_risk, curve = mirtolan.select_k(x, y, k=range(1, 31), p=10)
    >>> boot = mirtolan.bootstrap_risk(x, y, k=range(1, 31))   # Err(1), .632, .632+, exactly

Functions: lpo_risk, empirical_risk, bootstrap_risk, knn_index, select_k, lpo_grid_risk; a reusable
neighbour index, mirtolan.Index; scikit-learn estimators in mirtolan.sklearn; a Dask driver in
mirtolan.dask. Class labels may be of any kind and number (coded in sorted or category order;
each result reports its coding). Tied distances are resolved by row order: of two neighbours at the
same distance, the earlier row of x counts as nearer (lpo_risk always, ties="tree" for the legacy
exports' order; see each function's help for the others).

The shared library libmirtolan.so is looked for next to this package, then at $MIRTOLAN_LIBRARY,
then in the repository's build/ directory, then where cmake --install puts it (the lib
directories of the package's own prefix, /usr/local/lib, /usr/lib/<multiarch>, ...).
Use Debian's /usr/bin/python3, which has numpy (python3-numpy).
"""

from ._api import (GridRisk, Index, Neighbours, Risk, Selection, bootstrap_risk, combine_sums,
                   empirical_risk, knn_index, lpo_grid_risk, lpo_risk, select_k)
from ._library import library_path, version as library_version

__version__ = "0.1.0"
__all__ = ["lpo_risk", "empirical_risk", "bootstrap_risk", "knn_index", "select_k", "Risk",
           "Selection", "Neighbours", "library_path", "library_version", "lpo_grid_risk",
           "combine_sums", "GridRisk", "Index"]
