"""mirtolan: exact resampling risks of k-nearest-neighbour rules, in closed form.

    >>> import mirtolan
    >>> curve = mirtolan.lpo_risk(x, y, k=range(1, 31), p=10)
    >>> best_k, best_risk, curve = mirtolan.select_k(x, y, k=range(1, 31), p=10)

Functions: lpo_risk, empirical_risk, bootstrap_risk, knn_index, select_k; scikit-learn estimators
in mirtolan.sklearn. The shared library libmirtolan.so is looked for next to this package, then at
$MIRTOLAN_LIBRARY, then in the repository's build/ directory, then where cmake --install puts it
(the lib directories of the package's own prefix, /usr/local/lib, /usr/lib/<multiarch>, ...).
Use Debian's /usr/bin/python3, which has numpy (python3-numpy).
"""

from ._api import (GridRisk, Neighbours, Risk, Selection, bootstrap_risk, combine_sums,
                   empirical_risk, knn_index, lpo_grid_risk, lpo_risk, select_k)
from ._library import library_path, version as library_version

__version__ = "0.1.0"
__all__ = ["lpo_risk", "empirical_risk", "bootstrap_risk", "knn_index", "select_k", "Risk",
           "Selection", "Neighbours", "library_path", "library_version", "lpo_grid_risk",
           "combine_sums", "GridRisk"]
