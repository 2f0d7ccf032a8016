"""Finding libmirtolan.so and binding its checked functions with ctypes."""

import ctypes
import ctypes.util
import os
import signal
import sys
import sysconfig
import threading
import time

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
    # index, rule, y, ks, nk, estimates_out, errors_out, threads
    "bootstrap632_on": (_INDEX, _INT, _F64, _I32, _INT, _F64, _F64, _INT),
    # index, k, indices_out, distances_out, obs_begin, obs_end, threads
    "knn_on": (_INDEX, _INT, _I32, _F64, _INT, _INT, _INT),
}

# The host's progress handler: int fn(void* user, double done, double total).
_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_double, ctypes.c_double)
MIRTOLAN_INTERRUPTED = 4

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
                lib.mirtolan_set_progress.restype = ctypes.c_int
                lib.mirtolan_set_progress.argtypes = (_PROGRESS, ctypes.c_void_p)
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


class Watch:
    """Installs the library's progress handler on the calling thread while it is active (a context
    manager; watches nest, the innermost reports). During every library call made on this thread
    the library calls back about every 50 ms. On the main thread, Ctrl-C during a library call is
    caught by a SIGINT handler of the watch's (installed while the outermost watch is active, when
    Python's default handler is in place): the next callback tells the library to stop, the call
    returns within milliseconds having written nothing, and call() raises KeyboardInterrupt.
    (Python's own handler would raise at the callback's first instruction, where ctypes can only
    print the exception and carry on.) Outside library calls Ctrl-C raises KeyboardInterrupt as
    usual.
    `report`, if set, receives (done, total) of the running call (total 0 while unknown); an
    exception it raises stops the call the same way and is raised by call()."""

    def __init__(self, report=None):
        self.report = report
        self.error = None
        self.calling = 0  # library calls of this watch under way
        self._handler = _PROGRESS(self._on_progress)  # kept alive while the library may call it
        self._outer = None
        self._sigint = None

    def _on_progress(self, _user, done, total):
        try:
            if self.error is None and self.report is not None:
                self.report(done, total)
            return 0 if self.error is None else 1
        except BaseException as exc:  # a KeyboardInterrupt too: it must stop the call
            self.error = exc
            return 1

    def __enter__(self):
        self._outer = getattr(_watching, "watch", None)
        _watching.watch = self
        if (self._outer is None and threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            try:
                self._sigint = signal.signal(signal.SIGINT, _on_sigint)
            except ValueError:  # not the main interpreter
                self._sigint = None
        library().mirtolan_set_progress(self._handler, None)
        return self

    def __exit__(self, *exc):
        _watching.watch = self._outer
        outer = self._outer._handler if self._outer is not None else _PROGRESS()
        library().mirtolan_set_progress(outer, None)
        if self._sigint is not None:
            signal.signal(signal.SIGINT, self._sigint)
            self._sigint = None
        return False

    def raise_stop(self, message):
        """After a call that returned MIRTOLAN_INTERRUPTED: raises what stopped it."""
        error, self.error = self.error, None
        if error is None:
            error = KeyboardInterrupt(message)
        raise error


_watching = threading.local()


def _on_sigint(signum, frame):
    """SIGINT while a watch is active on the main thread: during a library call it is remembered
    (the callback stops the call and call() raises KeyboardInterrupt); otherwise Python's usual
    KeyboardInterrupt."""
    watch = getattr(_watching, "watch", None)
    if watch is not None and watch.calling > 0:
        if watch.error is None:
            watch.error = KeyboardInterrupt()
        return
    signal.default_int_handler(signum, frame)


class Bar:
    """A progress bar on stderr that appears once the work has lasted about a second:
    label [##########....................] 34%  2.1 s, 4.0 s left"""

    def __init__(self, label, stream=None, delay=1.0):
        self.label, self.stream, self.delay = label, stream, delay
        self.start = time.monotonic()
        self.shown = False
        self.last = 0.0

    def update(self, fraction):
        elapsed = time.monotonic() - self.start
        if elapsed < self.delay or elapsed - self.last < 0.2:
            return
        self.shown, self.last = True, elapsed
        self._draw(min(max(fraction, 0.0), 1.0), elapsed)

    def _draw(self, fraction, elapsed):
        stream = self.stream if self.stream is not None else sys.stderr
        width = 30
        filled = int(width * fraction)
        left = f"{elapsed / fraction * (1.0 - fraction):5.1f} s left" if fraction > 0 else ""
        stream.write(f"\r{self.label} [{'#' * filled}{'.' * (width - filled)}] "
                     f"{100 * fraction:3.0f}%  {elapsed:5.1f} s, {left} ")
        stream.flush()

    def close(self, finished=True):
        """Ends the bar's line, drawn full when the work finished."""
        if not self.shown:
            return
        stream = self.stream if self.stream is not None else sys.stderr
        if finished:
            self._draw(1.0, time.monotonic() - self.start)
        stream.write("\n")
        stream.flush()


def _watched(watch, fn, args):
    watch.calling += 1
    try:
        return fn(*args)
    finally:
        watch.calling -= 1


def call(name, *args):
    """Calls mirtolan_<name>(*args) and turns a failure status into a Python exception carrying the
    library's own message (read right after the call, on the same thread). The call can be stopped
    by Ctrl-C (KeyboardInterrupt), under the thread's Watch or, without one, a watch of its own."""
    watch = getattr(_watching, "watch", None)
    if watch is None:
        with Watch() as watch:
            status = _watched(watch, function(name), args)
    else:
        status = _watched(watch, function(name), args)
    if status == 0:
        if watch.error is not None:  # Ctrl-C after the library's last look
            watch.raise_stop("interrupted")
        return
    message = library().mirtolan_last_error().decode(errors="replace")
    if status == MIRTOLAN_INTERRUPTED:
        watch.raise_stop(message)
    if status == 1:
        raise ValueError(message)
    if status == 2:
        raise MemoryError(message)
    raise RuntimeError(message)
