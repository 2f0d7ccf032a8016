"""Writes the seed corpus of fuzz_exports (fuzz/corpus/): a few inputs in the layout that
fuzz/fuzz_exports.cpp decodes, each reaching a different path. Deterministic; rerun after a change
to the layout."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def seed(name, n, d, k, p, flags=0, power=32, epsilon=0, coords=None, labels=None,
         responses=None, weights=None, grid=b"", rng_seed=1):
    rng = random.Random(rng_seed)
    out = bytearray([n + 1, d + 1, k + 1, p + 1, flags])
    out += struct.pack("<d", power) if flags & 8 else bytes([power & 0xFF])
    out += struct.pack("<d", epsilon) if flags & 16 else bytes([epsilon])
    if coords is None:
        coords = [rng.randrange(256) for _ in range(n * d)]
    for c in coords:
        out += struct.pack("<d", c) if flags & 4 else bytes([c])
    if labels is None:
        labels = [rng.randrange(2) for _ in range(n)]
    for v in labels:
        out += struct.pack("<d", v) if flags & 1 else bytes([v])
    if responses is None:
        responses = [rng.randrange(256) for _ in range(n)]
    for v in responses:
        out += struct.pack("<d", v) if flags & 1 else bytes([v])
    if weights is None:
        weights = [rng.randrange(1, 254) for _ in range(n * n)]
    for v in weights:
        out += struct.pack("<d", v) if flags & 2 else bytes([v])
    out += grid
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(out)


os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
seed("plain_n10", 10, 2, 3, 2)
seed("bootstrap_n8_epsilon", 8, 2, 3, 1, epsilon=64)
seed("k_is_n_minus_1", 8, 1, 7, 1)
seed("k_plus_p_is_n", 9, 2, 4, 5)
seed("all_identical", 10, 3, 3, 3, coords=[5] * 30)
seed("ties_on_a_line", 14, 1, 4, 3, coords=[i // 3 for i in range(14)])
seed("single_class", 10, 2, 3, 2, labels=[1] * 10)
seed("infinite_weights", 10, 2, 3, 2, weights=[255 if i % 7 == 0 else 10 for i in range(100)])
seed("zero_weights", 10, 2, 2, 1, weights=[0] * 100)
seed("negative_power", 10, 2, 3, 2, power=0xE0)
seed("raw_coordinates_overflow", 4, 1, 1, 1, flags=4, coords=[1e308, -1e308, 0.0, 1.0])
seed("raw_labels_invalid", 6, 1, 2, 1, flags=1, labels=[0.0, 1.0, 0.5, 1.0, 0.0, 1.0],
     responses=[1.0, float("inf"), 0.0, 1.0, 2.0, 3.0])
seed("raw_weights_nan", 6, 1, 2, 1, flags=2, weights=[float("nan")] + [1.0] * 35)
seed("huge_power", 8, 2, 3, 1, flags=8, power=1e300)
seed("extreme_k", 8, 2, 241 - 1, 1)
seed("n_too_small", 1, 1, 1, 1)


def grid(rule=0, ks=(), ps=(), begin=None, end=None, threads=1, errors=True):
    """The grid tail: values as the fuzzer decodes them (0 bytes give its defaults)."""
    nk = len(ks) if ks else 0
    np_ = len(ps) if ps else 0
    b = bytearray([rule, nk + 1 if nk else 0, np_ + 1 if np_ else 0])
    b += bytes([v + 1 for v in ks] + [0] * (3 - len(ks)))
    b += bytes([v + 1 for v in ps] + [0] * (3 - len(ps)))
    b += bytes([0 if begin is None else begin + 2, 0 if end is None else end + 2,
                0 if threads == 1 else threads + 1, 0 if errors else 1])
    return bytes(b)


seed("grid_classifier_threads", 16, 2, 3, 2, grid=grid(0, (3, 1, 5), (2, 4), threads=4))
seed("grid_regression_range", 14, 3, 2, 2,
     grid=grid(1, (2, 4), (1, 3, 2), begin=3, end=11, threads=3, errors=False))
seed("grid_invalid_rule", 8, 1, 2, 1, grid=bytes([0x85]))
seed("weighted_mixed_signs", 14, 2, 6, 7, flags=2,
     weights=[(-1) ** i * (1 + i % 7) / 8 for i in range(196)])
seed("grid_weighted_rules", 12, 2, 2, 2, grid=grid(2, (2, 3), (1, 2), threads=2))
seed("grid_power_rule", 12, 2, 2, 2, grid=grid(3, (1, 4), (3,), begin=2, end=9))
seed("grid_weighted_regression", 12, 2, 2, 2, grid=grid(4, (1, 2, 3), (2,), threads=3))


def oob(rule=0, ks=(), threads=1, errors=True, classes4=False):
    """The ordinary bootstrap tail, after a grid tail of its 13 bytes."""
    nk = len(ks) if ks else 0
    b = bytearray([rule, nk + 1 if nk else 0])
    b += bytes([v + 1 for v in ks] + [0] * (3 - len(ks)))
    b += bytes([0 if threads == 1 else threads + 1, (0 if errors else 1) | (2 if classes4 else 0)])
    return bytes(b)


seed("oob_classifier_threads", 16, 2, 3, 2, grid=grid(0, (1,), (1,)) + oob(0, (3, 1, 16), threads=4))
seed("oob_four_classes", 14, 1, 3, 1, coords=[i // 2 for i in range(14)],
     grid=grid(0, (1,), (1,)) + oob(0, (2, 4, 1), threads=3, classes4=True))
seed("oob_regression", 12, 3, 2, 2, grid=grid(1, (1,), (1,)) + oob(1, (1, 5, 12), errors=False))
