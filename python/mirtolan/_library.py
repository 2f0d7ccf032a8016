"""Finding libmirtolan.so and binding its checked functions with ctypes."""

import ctypes
import ctypes.util
import os
import sysconfig
import threading

import numpy as np
from numpy.ctypeslib import ndpointer

_ENV = "MIRTOLAN_LIBRARY"
_NAME = "libmirtolan.so"

_F64 = ndpointer(dtype=np.float64, flags="C_CONTIGUOUS")
_I32 = ndpointer(dtype=np.int32, flags="C_CONTIGUOUS")
_INT = ctypes.c_int
_DBL = ctypes.c_double


class _OrNull:
    """An ndpointer that also passes None as a null pointer (for optional outputs)."""

    def __init__(self, base):
        self._base = base

    def from_param(self, obj):
        return None if obj is None else self._base.from_param(obj)


_I64 = ndpointer(dtype=np.int64, flags="C_CONTIGUOUS")
_F64_OR_NULL = _OrNull(_F64)
_I32_OR_NULL = _OrNull(_I32)
_I64_OR_NULL = _OrNull(_I64)
# A neighbour index handle (mirtolan_index*), and the place mirtolan_index_new writes one.
_INDEX = ctypes.c_void_p
_INDEX_OUT = ctypes.POINTER(ctypes.c_void_p)

# Argument types of the checked functions, in the header's order. Every one returns an int status.
_SIGNATURES = {
    "knn_index": (_F64, _INT, _INT, _INT, _I32, _F64),
    # x, n, d, k, indices_out, distances_out, threads
    "knn_index_threaded": (_F64, _INT, _INT, _INT, _I32, _F64, _INT),
    "knn_NP_binaire": (_F64, _F64, _INT, _INT, _INT, _INT, _F64, _F64),
    "knn_Pondere_binaire": (_F64, _F64, _F64, _INT, _INT, _INT, _INT, _F64, _F64),
    "knn_Puissance_binaire": (_F64, _F64, _DBL, _INT, _INT, _INT, _INT, _F64, _F64),
    "knn_NP_regression": (_F64, _F64, _INT, _INT, _INT, _INT, _F64, _F64),
    "knn_P_regression": (_F64, _F64, _F64, _INT, _INT, _INT, _INT, _F64, _F64),
    "knn_NP_binaire_emp": (_F64, _F64, _INT, _INT, _INT, _F64, _F64),
    "knn_Pondere_binaire_emp": (_F64, _F64, _F64, _INT, _INT, _INT, _F64, _F64),
    "knn_Puissance_binaire_emp": (_F64, _F64, _DBL, _INT, _INT, _INT, _F64, _F64),
    "knn_NP_regression_emp": (_F64, _F64, _INT, _INT, _INT, _F64, _F64),
    "knn_P_regression_emp": (_F64, _F64, _F64, _INT, _INT, _INT, _F64, _F64),
    "knn_Puissance_regression_emp": (_F64, _F64, _DBL, _INT, _INT, _INT, _F64, _F64),
    "EBootstrap": (_F64, _F64, _INT, _INT, _INT, _DBL, _F64, _F64),
    # x, y (class numbers 0 ... C - 1), n, d, k, risk_out, errors_out
    "empirical_multiclass": (_F64, _F64, _INT, _INT, _INT, _F64, _F64),
    # x, y, n, d, k, risk_out, errors_out, threads
    "bootstrap_multiset": (_F64, _F64, _INT, _INT, _INT, _F64, _F64, _INT),
    # rule, x, y, n, d, ks, nk, ps, np, risks_out, errors_out, obs_begin, obs_end, threads
    "lpo_grid": (_INT, _F64, _F64, _INT, _INT, _I32, _INT, _I32, _INT, _F64, _F64, _INT, _INT,
                 _INT),
    # rule, x, y, w, power, n, d, ks, nk, ps, np, risks_out, errors_out, obs_begin, obs_end,
    # threads
    "lpo_grid_weighted": (_INT, _F64, _F64, _F64, _DBL, _INT, _INT, _I32, _INT, _I32, _INT, _F64,
                          _F64, _INT, _INT, _INT),
    # rule, x, y, n, d, ks, nk, estimates_out, errors_out, threads
    "bootstrap632": (_INT, _F64, _F64, _INT, _INT, _I32, _INT, _F64, _F64, _INT),
    # rule, x, y, n, d, ks, nk, ps, np, tol, risks_out, errors_out (or None), sums_out (or None),
    # depth_out (or None), obs_begin, obs_end, threads
    "lpo_grid_tol": (_INT, _F64, _F64, _INT, _INT, _I32, _INT, _I32, _INT, _DBL, _F64,
                     _F64_OR_NULL, _I64_OR_NULL, _I32_OR_NULL, _INT, _INT, _INT),
    # sums, count, out
    "sum_round": (_I64, _INT, _F64),
    # x, n, d, threads, out
    "index_new": (_F64, _INT, _INT, _INT, _INDEX_OUT),
    # index
    "index_free": (_INDEX,),
    # index, rule, y, ks, nk, ps, np, risks_out, errors_out (or None), obs_begin, obs_end, threads
    "lpo_grid_on": (_INDEX, _INT, _F64, _I32, _INT, _I32, _INT, _F64, _F64_OR_NULL, _INT, _INT,
                    _INT),
    # index, rule, y, ks, nk, ps, np, tol, risks_out, errors_out, sums_out, depth_out (each or
    # None), obs_begin, obs_end, threads
    "lpo_grid_tol_on": (_INDEX, _INT, _F64, _I32, _INT, _I32, _INT, _DBL, _F64, _F64_OR_NULL,
                        _I64_OR_NULL, _I32_OR_NULL, _INT, _INT, _INT),
    # index, k, indices_out, distances_out, obs_begin, obs_end, threads
    "knn_on": (_INDEX, _INT, _I32, _F64, _INT, _INT, _INT),
}

_lock = threading.Lock()
_lib = None
_path = None
_bound = {}


def _multiarch():
    return sysconfig.get_config_var("MULTIARCH") or ""


def _lib_dirs(prefix):
    """Where cmake --install puts the library under a prefix: lib/ (lib/<multiarch>/ for /usr),
    or lib64/."""
    dirs = [os.path.join(prefix, "lib")]
    if _multiarch():
        dirs.append(os.path.join(prefix, "lib", _multiarch()))
    dirs.append(os.path.join(prefix, "lib64"))
    return dirs


def candidate_paths():
    """Where the library is looked for, in order: next to this package, the file named by the
    environment variable MIRTOLAN_LIBRARY, the build/ directory of the repository that holds this
    package (python/mirtolan -> ../../build), the library directories of the prefix the package is
    installed under (<prefix>/lib/python3.X/site-packages/mirtolan -> <prefix>/lib, ...), then the
    standard ones (/usr/local/lib, /usr/lib/<multiarch>, ...). When none of them loads, the
    dynamic loader's cache is asked for libmirtolan as well."""
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [os.path.join(here, _NAME)]
    env = os.environ.get(_ENV)
    if env:
        paths.append(env)
    paths.append(os.path.normpath(os.path.join(here, "..", "..", "build", _NAME)))
    # An installed package sits in <prefix>/lib*/pythonX.Y/{site,dist}-packages/mirtolan.
    up = here
    for _ in range(4):
        up = os.path.dirname(up)
        if os.path.basename(up) in ("lib", "lib64"):
            paths += [os.path.join(d, _NAME) for d in _lib_dirs(os.path.dirname(up))]
            break
    for prefix in ("/usr/local", "/usr"):
        paths += [os.path.join(d, _NAME) for d in _lib_dirs(prefix)]
    seen = set()
    return [p for p in paths if not (p in seen or seen.add(p))]


def _from_loader_cache():
    """The library's name as the dynamic loader's cache knows it, or nothing; asked only when
    every path has failed, since the question runs ldconfig."""
    found = ctypes.util.find_library("mirtolan")
    return [found] if found else []


def _paths_to_try():
    yield from candidate_paths()
    yield from _from_loader_cache()


def library():
    """The loaded ctypes library (loaded once, on first use)."""
    global _lib, _path
    with _lock:
        if _lib is None:
            tried = []
            for path in _paths_to_try():
                # A bare name (from the loader's cache) is opened by the loader's own search.
                if os.path.isabs(path) and not os.path.isfile(path):
                    tried.append(f"{path} (no such file)")
                    continue
                try:
                    lib = ctypes.CDLL(path)
                except OSError as exc:
                    tried.append(f"{path} ({exc})")
                    continue
                lib.mirtolan_last_error.restype = ctypes.c_char_p
                lib.mirtolan_last_error.argtypes = ()
                lib.mirtolan_last_status.restype = ctypes.c_int
                lib.mirtolan_last_status.argtypes = ()
                lib.mirtolan_version.restype = ctypes.c_char_p
                lib.mirtolan_version.argtypes = ()
                _lib, _path = lib, path
                break
            else:
                raise OSError(
                    f"cannot find {_NAME}; build it (cmake -S . -B build && cmake --build build), "
                    f"install it (cmake --install build, then ldconfig) or set {_ENV} to its "
                    f"path. Tried:\n  " + "\n  ".join(tried)
                )
        return _lib


def library_path():
    """Path of the loaded library."""
    library()
    return _path


def version():
    """The library's version, "major.minor.patch"."""
    return library().mirtolan_version().decode()


def function(name):
    """The checked function mirtolan_<name>, with its argument types set."""
    fn = _bound.get(name)
    if fn is None:
        lib = library()
        try:
            fn = getattr(lib, "mirtolan_" + name)
        except AttributeError:
            raise RuntimeError(
                f"{_path} has no function mirtolan_{name}: the library was built from an older tree"
            ) from None
        fn.argtypes = _SIGNATURES[name]
        fn.restype = ctypes.c_int
        _bound[name] = fn
    return fn


def call(name, *args):
    """Calls mirtolan_<name>(*args) and turns a failure status into a Python exception carrying the
    library's own message (read right after the call, on the same thread)."""
    status = function(name)(*args)
    if status == 0:
        return
    message = library().mirtolan_last_error().decode(errors="replace")
    if status == 1:
        raise ValueError(message)
    if status == 2:
        raise MemoryError(message)
    raise RuntimeError(message)
