"""Python threads calling every export of the shared library at once through ctypes.

ctypes releases the GIL around a foreign call, so the calls really overlap. Each of 16 threads has
its own data; each result must equal, bit for bit, the one computed afterwards on the main thread,
and each thread must see its own status (a rejected call on one thread never shows on another).
Progress handlers are per thread too: threads whose handler stops every call see only their own
calls interrupted, while the others, with handlers that never stop, run to the reference bits.

Usage: python_threads.py path/to/libmirtolan.so
Plain ctypes arrays only: no third-party module is needed.
"""
import ctypes
import random
import struct
import sys
import threading

THREADS = 16
ROUNDS = 4

D = ctypes.c_double
I = ctypes.c_int
PD = ctypes.POINTER(D)
PI = ctypes.POINTER(I)

# name, family, responses ("labels", "classes", "values" or None), weights, power, epsilon; the
# checked form mirtolan_<name> is called (a name that starts with mirtolan_ has no legacy form)
EXPORTS = [
    ("knn_index", "index", None, False, False, False),
    ("knn_index_threaded", "index", None, False, False, False),
    ("knn_NP_binaire", "lpo", "labels", False, False, False),
    ("knn_Pondere_binaire", "lpo", "labels", True, False, False),
    ("knn_Puissance_binaire", "lpo", "labels", False, True, False),
    ("knn_NP_regression", "lpo", "values", False, False, False),
    ("knn_P_regression", "lpo", "values", True, False, False),
    ("knn_NP_binaire_emp", "emp", "labels", False, False, False),
    ("knn_Pondere_binaire_emp", "emp", "labels", True, False, False),
    ("knn_Puissance_binaire_emp", "emp", "labels", False, True, False),
    ("knn_NP_regression_emp", "emp", "values", False, False, False),
    ("knn_P_regression_emp", "emp", "values", True, False, False),
    ("knn_Puissance_regression_emp", "emp", "values", False, True, False),
    ("EBootstrap", "boot", "labels", False, False, True),
    ("empirical_multiclass", "emp", "classes", False, False, False),
    ("bootstrap_multiset", "boot", "labels", False, False, False),
]

# Rows whose checked function takes a thread count last: the workers each call asks for (the
# result must still equal the main thread's, made with the same count).
WORKERS = {"knn_index_threaded": 3, "bootstrap_multiset": 2}

# The grid rules (MIRTOLAN_GRID_* of mirtolan.h): rule -> (weighted, classifier).
GRID_RULES = {
    0: (False, True),  # MIRTOLAN_GRID_NP_BINAIRE
    1: (False, False),  # MIRTOLAN_GRID_NP_REGRESSION
    2: (True, True),  # MIRTOLAN_GRID_PONDERE_BINAIRE
    3: (True, True),  # MIRTOLAN_GRID_PUISSANCE_BINAIRE
    4: (True, False),  # MIRTOLAN_GRID_P_REGRESSION
    5: (False, True),  # MIRTOLAN_GRID_NP_MULTICLASS
    6: (True, True),  # MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT
    7: (True, True),  # MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT
}


def argtypes(family, responses, weights, power, epsilon):
    """The checked twin's parameter types, in signature order."""
    t = [PD]
    if responses:
        t.append(PD)
    if weights:
        t.append(PD)
    if power:
        t.append(D)
    t += [I, I, I]
    if family == "lpo":
        t.append(I)
    if epsilon:
        t.append(D)
    t += [PI, PD] if family == "index" else [PD, PD]
    return t


class Problem:
    def __init__(self, export, seed):
        name, family, responses, weights, power, epsilon = export
        rng = random.Random(seed)
        self.n = (10 + seed % 3) if family == "boot" else 30 + seed % 16
        self.d, self.k = 2, 2 + seed % 3
        self.p = 1 + seed % 2 if family == "lpo" else None
        n = self.n
        self.x = (D * (n * self.d))(*[rng.random() for _ in range(n * self.d)])
        self.y = None
        if responses == "labels":
            self.y = (D * n)(*([0.0, 1.0] + [float(rng.getrandbits(1)) for _ in range(n - 2)]))
        elif responses == "classes":
            self.y = (D * n)(*([0.0, 1.0, 2.0] + [float(rng.randrange(4)) for _ in range(n - 3)]))
        elif responses == "values":
            self.y = (D * n)(*[rng.uniform(-1, 1) for _ in range(n)])
        self.w = (D * (n * n))(*[1.0 - rng.random() for _ in range(n * n)]) if weights else None
        self.power = 2.0 if power else None
        self.epsilon = 0.0 if epsilon else None
        self.family = family
        self.workers = WORKERS.get(name)

    def call(self, fn, k=None):
        """Calls the checked twin; returns (status, output bytes)."""
        n = self.n
        k = self.k if k is None else k
        args = [self.x]
        for v in (self.y, self.w, self.power):
            if v is not None:
                args.append(v)
        args += [n, self.d, k]
        if self.p is not None:
            args.append(self.p)
        if self.epsilon is not None:
            args.append(self.epsilon)
        if self.family == "index":
            a, b = (I * (n * self.k))(), (D * (n * self.k))()
        else:
            a, b = (D * 1)(), (D * n)()
        args += [a, b]
        if self.workers is not None:
            args.append(self.workers)
        status = fn(*args)
        return status, bytes(a) + bytes(b)


def grid_threads(lib, failures):
    """The grid functions from 16 Python threads at once, each thread on one of GRID_RULES
    (mirtolan_lpo_grid for the unweighted ones, mirtolan_lpo_grid_weighted for the others), half of
    them with 2 grid workers of their own; each result against a call with one worker made
    afterwards. Returns the results compared."""
    plain = lib.mirtolan_lpo_grid
    plain.restype = I
    plain.argtypes = [I, PD, PD, I, I, PI, I, PI, I, PD, PD, I, I, I]
    weighted = lib.mirtolan_lpo_grid_weighted
    weighted.restype = I
    weighted.argtypes = [I, PD, PD, PD, D, I, I, PI, I, PI, I, PD, PD, I, I, I]
    tolerant = lib.mirtolan_lpo_grid_tol
    tolerant.restype = I
    tolerant.argtypes = [I, PD, PD, I, I, PI, I, PI, I, D, PD, PD, ctypes.POINTER(ctypes.c_longlong),
                         PI, I, I, I]
    round_sums = lib.mirtolan_sum_round
    round_sums.restype = I
    round_sums.argtypes = [ctypes.POINTER(ctypes.c_longlong), I, PD]

    def call(q, threads):
        n, cells = q["n"], len(q["ks"]) * len(q["ps"])
        risks, errors = (D * cells)(), (D * (n * cells))()
        ks = (I * len(q["ks"]))(*q["ks"])
        ps = (I * len(q["ps"]))(*q["ps"])
        grid = (n, 2, ks, len(q["ks"]), ps, len(q["ps"]), risks, errors, 0, n, threads)
        if q["tol"] is not None:
            # mirtolan_lpo_grid_tol: its exact sums and their rounding are compared as well.
            sums, depth, rounded = (ctypes.c_longlong * (70 * cells))(), (I * 1)(), (D * cells)()
            st = tolerant(q["rule"], q["x"], q["y"], n, 2, ks, len(q["ks"]), ps, len(q["ps"]),
                          q["tol"], risks, errors, sums, depth, 0, n, threads)
            if st == 0:
                st = round_sums(sums, cells, rounded)
            return st, bytes(risks) + bytes(errors) + bytes(sums) + bytes(depth) + bytes(rounded)
        if not GRID_RULES[q["rule"]][0]:
            st = plain(q["rule"], q["x"], q["y"], *grid)
        else:
            st = weighted(q["rule"], q["x"], q["y"], q["w"], 2.0, *grid)
        return st, bytes(risks) + bytes(errors)

    problems = []
    for t in range(THREADS):
        rng = random.Random(100 + t)
        n = 60 + t
        rule = sorted(GRID_RULES)[t % len(GRID_RULES)]
        if rule == 5:  # class numbers 0 ... 3
            y = [0.0, 1.0, 2.0] + [float(rng.randrange(4)) for _ in range(n - 3)]
        elif GRID_RULES[rule][1]:
            y = [0.0, 1.0] + [float(rng.getrandbits(1)) for _ in range(n - 2)]
        else:
            y = [rng.uniform(-1, 1) for _ in range(n)]
        problems.append({"rule": rule, "n": n, "ks": [1, 3, 2 + t % 4], "ps": [1, 2 + t % 3],
                         "x": (D * (2 * n))(*[rng.random() for _ in range(2 * n)]),
                         "y": (D * n)(*y),
                         "w": (D * (n * n))(*[1.0 - rng.random() for _ in range(n * n)]),
                         "threads": 1 + t % 2,
                         # Every other pass over the rules: the unweighted ones through
                         # mirtolan_lpo_grid_tol.
                         "tol": ({0: 1e-9, 1: 0.0, 5: 1e-9}.get(rule)
                                 if (t // len(GRID_RULES)) % 2 == 1 else None)})
    seen = [[] for _ in range(THREADS)]
    barrier = threading.Barrier(THREADS)

    def work(t):
        q = problems[t]
        barrier.wait()
        for _ in range(ROUNDS):
            st, out = call(q, q["threads"])
            if st != 0 or lib.mirtolan_last_error() != b"":
                failures.append("grid rule %d thread %d: status %d %r"
                                % (q["rule"], t, st, lib.mirtolan_last_error()))
                return
            seen[t].append(out)

    pool = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for th in pool:
        th.start()
    for th in pool:
        th.join()
    checked = 0
    for t in range(THREADS):
        st, reference = call(problems[t], 1)
        if st != 0:
            failures.append("grid rule %d single-threaded: status %d" % (problems[t]["rule"], st))
            continue
        for out in seen[t]:
            checked += 1
            if out != reference:
                failures.append("grid rule %d thread %d: result differs" % (problems[t]["rule"], t))
    print("mirtolan_lpo_grid, mirtolan_lpo_grid_weighted and mirtolan_lpo_grid_tol, every rule: "
          "%d threads x %d calls checked (half with 2 workers)" % (THREADS, ROUNDS))
    return checked


def index_threads(lib, failures):
    """One neighbour index shared by 16 Python threads at once: each calls mirtolan_lpo_grid_on,
    mirtolan_lpo_grid_tol_on, mirtolan_bootstrap632_on and mirtolan_knn_on on it with responses
    and ranges of its own; every result must equal the handle-free call (mirtolan_lpo_grid,
    mirtolan_lpo_grid_tol, mirtolan_bootstrap632) or the single-threaded knn_on made afterwards.
    Returns the results compared."""
    VP = ctypes.c_void_p
    LL = ctypes.POINTER(ctypes.c_longlong)
    new = lib.mirtolan_index_new
    new.restype, new.argtypes = I, [PD, I, I, I, ctypes.POINTER(VP)]
    free = lib.mirtolan_index_free
    free.restype, free.argtypes = I, [VP]
    grid_on = lib.mirtolan_lpo_grid_on
    grid_on.restype = I
    grid_on.argtypes = [VP, I, PD, PI, I, PI, I, PD, PD, I, I, I]
    tol_on = lib.mirtolan_lpo_grid_tol_on
    tol_on.restype = I
    tol_on.argtypes = [VP, I, PD, PI, I, PI, I, D, PD, PD, LL, PI, I, I, I]
    knn_on = lib.mirtolan_knn_on
    knn_on.restype, knn_on.argtypes = I, [VP, I, PI, PD, I, I, I]
    oob_on = lib.mirtolan_bootstrap632_on
    oob_on.restype, oob_on.argtypes = I, [VP, I, PD, PI, I, PD, PD, I]
    oob = lib.mirtolan_bootstrap632
    oob.restype, oob.argtypes = I, [I, PD, PD, I, I, PI, I, PD, PD, I]
    plain = lib.mirtolan_lpo_grid
    plain.restype = I
    plain.argtypes = [I, PD, PD, I, I, PI, I, PI, I, PD, PD, I, I, I]
    tolerant = lib.mirtolan_lpo_grid_tol
    tolerant.restype = I
    tolerant.argtypes = [I, PD, PD, I, I, PI, I, PI, I, D, PD, PD, LL, PI, I, I, I]

    rng = random.Random(7)
    n, d = 90, 2
    x = (D * (n * d))(*[rng.random() for _ in range(n * d)])
    handle = VP()
    if new(x, n, d, 2, ctypes.byref(handle)) != 0:
        failures.append("mirtolan_index_new: %r" % lib.mirtolan_last_error())
        return 0
    ks, ps = (I * 3)(1, 3, 4), (I * 2)(1, 5)
    cells = 6

    def problem(t):
        r = random.Random(200 + t)
        rule = (0, 1, 5)[t % 3]
        if rule == 0:
            y = [0.0, 1.0] + [float(r.getrandbits(1)) for _ in range(n - 2)]
        elif rule == 5:
            y = [0.0, 1.0, 2.0] + [float(r.randrange(3)) for _ in range(n - 3)]
        else:
            y = [r.uniform(-1, 1) for _ in range(n)]
        begin = t % 7
        return {"rule": rule, "y": (D * n)(*y), "begin": begin, "end": n - t % 5,
                "tol": 0.0 if rule == 1 else 1e-9}

    def run(q, h, threads):
        span = q["end"] - q["begin"]
        out = []
        risks, errors = (D * cells)(), (D * (span * cells))()
        if h is None:
            st = plain(q["rule"], x, q["y"], n, d, ks, 3, ps, 2, risks, errors, q["begin"],
                       q["end"], threads)
        else:
            st = grid_on(h, q["rule"], q["y"], ks, 3, ps, 2, risks, errors, q["begin"], q["end"],
                         threads)
        out.append(bytes(risks) + bytes(errors))
        risks, errors = (D * cells)(), (D * (span * cells))()
        sums, depth = (ctypes.c_longlong * (70 * cells))(), (I * 1)()
        if st == 0 and h is None:
            st = tolerant(q["rule"], x, q["y"], n, d, ks, 3, ps, 2, q["tol"], risks, errors, sums,
                          depth, q["begin"], q["end"], threads)
        elif st == 0:
            st = tol_on(h, q["rule"], q["y"], ks, 3, ps, 2, q["tol"], risks, errors, sums, depth,
                        q["begin"], q["end"], threads)
        out.append(bytes(risks) + bytes(errors) + bytes(sums) + bytes(depth))
        # The ordinary bootstrap on the same responses (rule 0 for both classifiers, 1 for
        # regression), the whole sample.
        estimates, values = (D * 15)(), (D * (n * 3))()
        oob_rule = 1 if q["rule"] == 1 else 0
        if st == 0 and h is None:
            st = oob(oob_rule, x, q["y"], n, d, ks, 3, estimates, values, threads)
        elif st == 0:
            st = oob_on(h, oob_rule, q["y"], ks, 3, estimates, values, threads)
        out.append(bytes(estimates) + bytes(values))
        return st, out

    problems = [problem(t) for t in range(THREADS)]
    seen = [[] for _ in range(THREADS)]
    near = [[] for _ in range(THREADS)]
    barrier = threading.Barrier(THREADS)

    def work(t):
        q = problems[t]
        barrier.wait()
        for _ in range(ROUNDS):
            st, out = run(q, handle, 1 + t % 2)
            if st != 0 or lib.mirtolan_last_error() != b"":
                failures.append("index thread %d: status %d %r" % (t, st, lib.mirtolan_last_error()))
                return
            seen[t].append(out)
            span = q["end"] - q["begin"]
            a, b = (I * (span * 4))(), (D * (span * 4))()
            if knn_on(handle, 4, a, b, q["begin"], q["end"], 1 + t % 3) != 0:
                failures.append("index thread %d: knn_on %r" % (t, lib.mirtolan_last_error()))
                return
            near[t].append(bytes(a) + bytes(b))
            if knn_on(handle, 0, a, b, 0, n, 1) != 1 or b"k = 0" not in lib.mirtolan_last_error():
                failures.append("index thread %d: rejection not reported" % t)
                return

    pool = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for th in pool:
        th.start()
    for th in pool:
        th.join()
    checked = 0
    for t in range(THREADS):
        q = problems[t]
        st, reference = run(q, None, 1)
        span = q["end"] - q["begin"]
        a, b = (I * (span * 4))(), (D * (span * 4))()
        if st != 0 or knn_on(handle, 4, a, b, q["begin"], q["end"], 1) != 0:
            failures.append("index thread %d: reference call failed" % t)
            continue
        for out in seen[t]:
            checked += 1
            if out != reference:
                failures.append("index thread %d: grid result differs from the handle-free call" % t)
        for out in near[t]:
            checked += 1
            if out != bytes(a) + bytes(b):
                failures.append("index thread %d: knn_on result differs" % t)
    if free(handle) != 0:
        failures.append("mirtolan_index_free: %r" % lib.mirtolan_last_error())
    print("mirtolan_index_new, mirtolan_lpo_grid_on, mirtolan_lpo_grid_tol_on, "
          "mirtolan_bootstrap632_on, mirtolan_knn_on, mirtolan_index_free: one index, %d threads "
          "x %d calls checked" % (THREADS, ROUNDS))
    return checked


def oob_threads(lib, failures):
    """mirtolan_bootstrap632 from 16 Python threads at once: two classes, four classes and
    regression in turn, half of the threads with 2 workers of their own, each alternating a good
    call with a rejected one (its status and message must stay on its own thread); each result
    against a call with one worker made afterwards. Returns the results compared."""
    fn = lib.mirtolan_bootstrap632
    fn.restype = I
    fn.argtypes = [I, PD, PD, I, I, PI, I, PD, PD, I]

    def call(q, threads, ks=None):
        n, ks = q["n"], q["ks"] if ks is None else ks
        est, errors = (D * (5 * len(ks)))(), (D * (n * len(ks)))()
        st = fn(q["rule"], q["x"], q["y"], n, 2, (I * len(ks))(*ks), len(ks), est, errors,
                threads)
        return st, bytes(est) + bytes(errors)

    problems = []
    for t in range(THREADS):
        rng = random.Random(300 + t)
        n = 40 + t
        kind = t % 3
        if kind == 0:  # MIRTOLAN_OOB_CLASSIFIER, two classes
            rule, y = 0, [0.0, 1.0] + [float(rng.getrandbits(1)) for _ in range(n - 2)]
        elif kind == 1:  # MIRTOLAN_OOB_CLASSIFIER, class numbers 0 ... 3
            rule, y = 0, [0.0, 1.0, 2.0] + [float(rng.randrange(4)) for _ in range(n - 3)]
        else:  # MIRTOLAN_OOB_REGRESSION
            rule, y = 1, [rng.uniform(-1, 1) for _ in range(n)]
        problems.append({"rule": rule, "n": n, "ks": [1, 4, 2 + t % 5],
                         "x": (D * (2 * n))(*[rng.random() for _ in range(2 * n)]),
                         "y": (D * n)(*y), "threads": 1 + t % 2})
    seen = [[] for _ in range(THREADS)]
    barrier = threading.Barrier(THREADS)

    def work(t):
        q = problems[t]
        barrier.wait()
        for _ in range(ROUNDS):
            st, out = call(q, q["threads"])
            if st != 0 or lib.mirtolan_last_error() != b"":
                failures.append("mirtolan_bootstrap632 rule %d thread %d: status %d %r"
                                % (q["rule"], t, st, lib.mirtolan_last_error()))
                return
            seen[t].append(out)
            st, _ = call(q, q["threads"], ks=[0])
            if st != 1 or lib.mirtolan_last_status() != 1 or \
                    b"ks[0] = 0" not in lib.mirtolan_last_error():
                failures.append("mirtolan_bootstrap632 thread %d: rejection not reported" % t)
                return

    pool = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for th in pool:
        th.start()
    for th in pool:
        th.join()
    checked = 0
    for t in range(THREADS):
        st, reference = call(problems[t], 1)
        if st != 0:
            failures.append("mirtolan_bootstrap632 single-threaded: status %d" % st)
            continue
        for out in seen[t]:
            checked += 1
            if out != reference:
                failures.append("mirtolan_bootstrap632 rule %d thread %d: result differs"
                                % (problems[t]["rule"], t))
    print("mirtolan_bootstrap632, two classes, four classes and regression: %d threads x %d calls "
          "checked (half with 2 workers)" % (THREADS, ROUNDS))
    return checked


PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_double, ctypes.c_double)


def progress_threads(lib, failures):
    """16 threads run one weighted grid call (2 workers each) at once, ROUNDS times; even threads
    install a handler that stops at once, odd ones a handler that never stops. Returns the calls
    checked."""
    lib.mirtolan_set_progress.restype = I
    lib.mirtolan_set_progress.argtypes = [PROGRESS, ctypes.c_void_p]
    fn = lib.mirtolan_lpo_grid_weighted
    fn.restype = I
    fn.argtypes = [I, PD, PD, PD, D, I, I, PI, I, PI, I, PD, PD, I, I, I]
    rng = random.Random(7)
    n = 300  # the neighbour search runs on the workers too above 256
    x = (D * (2 * n))(*[rng.random() for _ in range(2 * n)])
    y = (D * n)(*([0.0, 1.0] + [float(rng.getrandbits(1)) for _ in range(n - 2)]))
    w = (D * (n * n))(*[1.0 - rng.random() for _ in range(n * n)])
    ks, ps = (I * 2)(2, 4), (I * 2)(1, 3)

    def call():
        risks, errors = (D * 4)(*[-1.5] * 4), (D * (4 * n))(*[-1.5] * (4 * n))
        st = fn(2, x, y, w, 2.0, n, 2, ks, 2, ps, 2, risks, errors, 0, n, 2)
        return st, bytes(risks) + bytes(errors)

    st, reference = call()
    untouched = bytes((D * 4)(*[-1.5] * 4)) + bytes((D * (4 * n))(*[-1.5] * (4 * n)))
    if st != 0:
        failures.append("progress reference: status %d" % st)
        return 0
    barrier = threading.Barrier(THREADS)
    checked = [0]

    def work(t):
        stop = t % 2 == 0
        me = threading.get_ident()
        foreign = []

        def handler(_user, done, total):
            if threading.get_ident() != me:
                foreign.append(t)
            return 1 if stop else 0

        keep = PROGRESS(handler)
        lib.mirtolan_set_progress(keep, None)
        barrier.wait()
        for _ in range(ROUNDS):
            st, out = call()
            message = lib.mirtolan_last_error()
            if stop and (st != 4 or message != b"mirtolan_lpo_grid_weighted: interrupted"
                         or out != untouched):
                failures.append("progress thread %d: status %d %r, outputs %s" % (
                    t, st, message, "untouched" if out == untouched else "written"))
            if not stop and (st != 0 or out != reference):
                failures.append("progress thread %d: status %d %r or a different result"
                                % (t, st, message))
            checked[0] += 1
        lib.mirtolan_set_progress(PROGRESS(), None)
        if foreign:
            failures.append("progress thread %d: its handler ran on another thread" % t)

    pool = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for th in pool:
        th.start()
    for th in pool:
        th.join()
    print("progress handlers: %d threads x %d calls, half stopped by their own handler"
          % (THREADS, ROUNDS))
    return checked[0]


def main():
    lib = ctypes.CDLL(sys.argv[1])
    lib.mirtolan_last_status.restype = ctypes.c_int
    lib.mirtolan_last_status.argtypes = []
    lib.mirtolan_last_error.restype = ctypes.c_char_p
    lib.mirtolan_last_error.argtypes = []
    calls = []
    for export in EXPORTS:
        # Every export must be in the library: a missing one fails here (AttributeError).
        name = export[0]
        fn = getattr(lib, name if name.startswith("mirtolan_") else "mirtolan_" + name)
        fn.restype = ctypes.c_int
        fn.argtypes = argtypes(*export[1:]) + ([I] if export[0] in WORKERS else [])
        calls.append((export, fn))

    failures = []
    checked = 0
    for export, fn in calls:
        problems = [Problem(export, seed) for seed in range(THREADS)]
        seen = [[] for _ in range(THREADS)]
        barrier = threading.Barrier(THREADS)

        def work(t):
            q = problems[t]
            barrier.wait()
            for _ in range(ROUNDS):
                st, out = q.call(fn)
                if st != 0 or lib.mirtolan_last_error() != b"":
                    failures.append("%s thread %d: status %d %r"
                                    % (export[0], t, st, lib.mirtolan_last_error()))
                    return
                seen[t].append(out)
                st, _ = q.call(fn, k=0)
                if st != 1 or lib.mirtolan_last_status() != 1 or b"k = 0" not in lib.mirtolan_last_error():
                    failures.append("%s thread %d: rejection not reported" % (export[0], t))
                    return

        pool = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
        for th in pool:
            th.start()
        for th in pool:
            th.join()
        for t in range(THREADS):
            st, reference = problems[t].call(fn)
            if st != 0:
                failures.append("%s single-threaded: status %d" % (export[0], st))
                continue
            for out in seen[t]:
                checked += 1
                if out != reference:
                    failures.append("%s thread %d: result differs from the single-threaded one"
                                    % (export[0], t))
        print("%s: %d threads x %d calls checked" % (export[0], THREADS, ROUNDS))

    checked += grid_threads(lib, failures)
    checked += oob_threads(lib, failures)
    checked += progress_threads(lib, failures)
    checked += index_threads(lib, failures)

    for f in failures:
        print("FAIL:", f)
    print("python threads: %d exports, the grid and the ordinary bootstrap, %d results compared "
          "bit for bit"
          % (len(calls), checked))
    return 1 if failures or not calls else 0


if __name__ == "__main__":
    sys.exit(main())
