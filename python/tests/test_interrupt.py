"""Long calls as a user meets them: Ctrl-C stops them with KeyboardInterrupt, a bar shows their
progress on stderr, and a call predicted to run very long warns first.

Each Ctrl-C case runs in a subprocess: a call that would take minutes starts, SIGINT arrives once
the bar is up, and the child must report KeyboardInterrupt promptly (well under a second here; the
bound allows for a loaded machine)."""

import os
import signal
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import mirtolan
from mirtolan import _api

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(HERE)

# Each call would run for minutes or hours.
CALLS = {
    "matrix-weighted": "mirtolan.lpo_risk(x, y, k=8, p=100, weights=w)",
    # A positive epsilon goes through EBootstrap, whose cost grows like n^3 (the exact sum,
    # epsilon = 0, is fast at this n).
    "bootstrap": "mirtolan.bootstrap_risk(x2, y2, k=5, model=\"multiset\", epsilon=1e-9)",
    "grid-threads": "mirtolan.lpo_risk(x, y, k=[6, 8], p=[50, 100], power=2, threads=4)",
}

CHILD = """
import sys, time, warnings
import numpy as np
import mirtolan
warnings.simplefilter("ignore")
rng = np.random.default_rng(3)
x = rng.random((1000, 5)); y = rng.integers(0, 2, 1000); w = rng.random((1000, 1000))
x2 = rng.random((2000, 2)); y2 = rng.integers(0, 2, 2000)
print("ready", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("KeyboardInterrupt", time.monotonic(), flush=True)
    sys.exit(0)
print("finished", flush=True)
sys.exit(1)
"""


@pytest.mark.parametrize("case", sorted(CALLS))
def test_ctrl_c_stops_a_long_call(case):
    env = dict(os.environ, PYTHONPATH=PACKAGE + os.pathsep + os.environ.get("PYTHONPATH", ""))
    child = subprocess.Popen([PYTHON, "-c", CHILD.format(call=CALLS[case])], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.6)  # the call is well under way and its bar is up
        assert child.poll() is None, "the call ended before Ctrl-C"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().split()
        waited = time.monotonic() - sent
        child.wait(timeout=30)
        err = child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert line and line[0] == "KeyboardInterrupt", (line, err)
    # Measured here at 3 to 17 ms; the bound leaves room for a loaded machine.
    assert waited < 3.0, f"{case}: {waited:.2f} s from SIGINT to KeyboardInterrupt"
    assert child.returncode == 0
    # The bar, drawn from the library's reports (the worker threads' too) before Ctrl-C.
    assert "_risk [" in err and "%" in err, err


def test_progress_callable_and_bar_choices(capsys):
    rng = np.random.default_rng(0)
    x, y = rng.random((300, 3)), rng.integers(0, 2, 300)
    seen = []
    r = mirtolan.lpo_risk(x, y, k=[1, 3], p=[1, 2], progress=lambda d, t: seen.append((d, t)))
    assert seen and seen[-1] == (300, 300)  # grid: observation rows, ending at the total
    assert all(d <= t for d, t in seen)
    seen.clear()
    mirtolan.lpo_risk(x, y, k=[1, 3], p=[1, 2], ties="tree",
                      progress=lambda d, t: seen.append((d, t)))
    assert seen == [(1, 4), (2, 4), (3, 4), (4, 4)]  # exports: one report per (p, k)
    # Short work shows no bar, with the default or with False.
    mirtolan.lpo_risk(x, y, k=3, p=2)
    mirtolan.lpo_risk(x, y, k=3, p=2, progress=False)
    assert capsys.readouterr().err == ""
    with pytest.raises(ValueError, match="progress"):
        mirtolan.lpo_risk(x, y, k=3, progress="yes")
    assert r.risk.shape == (2, 2)


def test_an_error_in_the_progress_callable_stops_the_call():
    rng = np.random.default_rng(1)
    x, y = rng.random((400, 3)), rng.integers(0, 2, 400)

    def fail(done, total):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        mirtolan.lpo_risk(x, y, k=[1, 5], p=[1, 3], progress=fail)
    # The thread's handler is gone afterwards: the next call runs to the end.
    assert np.isfinite(mirtolan.lpo_risk(x, y, k=3).risk)


def test_cost_warning_before_a_long_weighted_call():
    x = np.arange(200.0)
    y = np.arange(200) % 2
    # Predicted 200 * C(8 + 100 - 1, 8) = 5e14 subset visits: warned, then stopped by the callable
    # (the warning comes before the call, so nothing long runs here).
    with pytest.warns(_api.CostWarning, match=r"k = 8, p = 100"):
        with pytest.raises(KeyboardInterrupt):
            mirtolan.lpo_risk(x, y, k=8, p=100, power=2,
                              progress=lambda d, t: (_ for _ in ()).throw(KeyboardInterrupt()))
    # Small cells, and cells the library's cap refuses anyway, give no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mirtolan.lpo_risk(x, y, k=5, p=10, power=2)
        with pytest.raises(ValueError, match="2\\^40"):
            mirtolan.lpo_risk(np.arange(80.0), np.arange(80) % 2, k=20, p=50, power=1)
