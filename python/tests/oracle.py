"""Brute-force references: every leave-p-out split, every bootstrap multiset, written from the
definitions of the rules. Equidistant neighbours are ranked by row number, so they agree with the
library's row-order functions (lpo_risk's default, the multi-class rules) on any data, and with the
exports (k-d tree order) only on data without distance ties."""

import collections
import itertools
import math

import numpy as np


def order(x):
    """order[i]: every other observation, nearest first (ties by number)."""
    x = np.asarray(x, dtype=float).reshape(len(x), -1)
    dist = np.sqrt(((x[:, None, :] - x[None, :, :]) ** 2).sum(axis=2))
    out = []
    for i in range(len(x)):
        others = [j for j in range(len(x)) if j != i]
        out.append(sorted(others, key=lambda j: (dist[i, j], j)))
    return out, dist


def vote_loss(yi, voters, y, weight):
    """Misclassification of a signed weighted vote: class 1 votes +w, class 0 votes -w, 0 a tie."""
    total = sum(weight(j) if y[j] == 1 else -weight(j) for j in voters)
    if total == 0:
        return 0.5
    return float((total > 0) != (yi == 1))


def lpo(x, y, k, p, task="classification", w=None, power=None):
    """Per-observation leave-p-out values and the risk, by enumerating every test set."""
    n = len(y)
    nearest, dist = order(x)
    if power is not None:
        e = int(power)
        weight_of = lambda i: (lambda j: 1.0 / dist[i, j] ** e)
    elif w is not None:
        weight_of = lambda i: (lambda j: w[i][j])
    else:
        weight_of = lambda i: (lambda j: 1.0)
    total = [0.0] * n
    count = [0] * n
    for test in itertools.combinations(range(n), p):
        held = set(test)
        for i in test:
            voters = [j for j in nearest[i] if j not in held][:k]
            if task == "classification":
                loss = vote_loss(y[i], voters, y, weight_of(i))
            elif w is not None:
                loss = (y[i] - sum(w[i][j] * y[j] for j in voters)) ** 2
            else:
                loss = (y[i] - sum(y[j] for j in voters) / k) ** 2
            total[i] += loss
            count[i] += 1
    per = np.array([t / c for t, c in zip(total, count)])
    return per, per.mean()


def empirical(x, y, k, task="classification", w=None, power=None):
    """Resubstitution: voters are the observation itself and its k - 1 nearest others."""
    n = len(y)
    nearest, dist = order(x)
    if power is not None:
        e = int(power)
        w = [[1.0 / (dist[i, j] + 0.01) ** e for j in range(n)] for i in range(n)]
    if w is None:
        w = [[1.0] * n for _ in range(n)]
    per, decided = [], []
    for i in range(n):
        voters = [i] + nearest[i][: k - 1]
        weight = sum(w[i][j] for j in voters)
        if task == "classification":
            share1 = sum(w[i][j] for j in voters if y[j] == 1) / weight
            against = share1 if y[i] == 0 else 1.0 - share1
            per.append(against)
            decided.append(1.0 if against > 0.5 else 0.5 if against == 0.5 else 0.0)
        else:
            fit = sum(w[i][j] * y[j] for j in voters) / weight
            per.append((y[i] - fit) ** 2)
            decided.append(per[-1])
    return np.array(per), float(np.mean(decided))


def bootstrap(x, y, k):
    """Every multiset of n draws equally likely, the one holding each observation once excluded.
    Contribution of i: the expectation of (its error if left out) / (number left out)."""
    n = len(y)
    nearest, _ = order(x)
    contrib = [0.0] * n
    samples = 0
    for draws in itertools.combinations_with_replacement(range(n), n):
        counts = [0] * n
        for j in draws:
            counts[j] += 1
        out = [i for i in range(n) if counts[i] == 0]
        if not out:
            continue
        samples += 1
        for i in out:
            need, ones = k, 0
            for j in nearest[i]:
                take = min(counts[j], need)
                ones += take * (y[j] == 1)
                need -= take
                if need == 0:
                    break
            err = 0.5 if 2 * ones == k else float((2 * ones > k) != (y[i] == 1))
            contrib[i] += err / len(out)
    assert samples == math.comb(2 * n - 1, n) - 1
    per = np.array(contrib) / samples
    return per, per.sum()


def plurality_loss(yi, voters, y):
    """The multi-class rule: the classes with the most votes tie; 1 - [y_i among them] / count."""
    votes = collections.Counter(y[j] for j in voters)
    top = max(votes.values())
    tied = [c for c, v in votes.items() if v == top]
    return 1.0 - (yi in tied) / len(tied)


def lpo_multiclass(x, y, k, p):
    """Per-observation leave-p-out losses of the plurality vote and the risk, every test set."""
    n = len(y)
    nearest, _ = order(x)
    total = [0.0] * n
    count = [0] * n
    for test in itertools.combinations(range(n), p):
        held = set(test)
        for i in test:
            voters = [j for j in nearest[i] if j not in held][:k]
            total[i] += plurality_loss(y[i], voters, y)
            count[i] += 1
    per = np.array([t / c for t, c in zip(total, count)])
    return per, per.mean()


def empirical_multiclass(x, y, k):
    """Resubstitution losses of the plurality vote: the observation and its k - 1 nearest others."""
    nearest, _ = order(x)
    per = np.array([plurality_loss(y[i], [i] + nearest[i][:k - 1], y) for i in range(len(y))])
    return per, per.mean()


def _votes(nearest_i, counts, k):
    """The k nearest draws from an observation: its others walked nearest first, each drawn one
    taken as many times as it was drawn."""
    voters = []
    for j in nearest_i:
        voters += [j] * min(counts[j], k - len(voters))
        if len(voters) == k:
            return voters
    raise AssertionError("fewer than k draws")


def _loss(task, yi, voters, y):
    if task == "classification":
        return plurality_loss(yi, voters, y)
    return (yi - sum(y[j] for j in voters) / len(voters)) ** 2


def ordinary_bootstrap(x, y, k, task="classification"):
    """The ordinary bootstrap by enumeration: every multiset of n draws, weighted by the number of
    sequences of draws that give it (n! / prod of count!), out of n**n.

    Returns (per, estimates): per[i] = E[loss_i | i not drawn] over the samples that leave i out,
    and estimates = (Err(1), err, gamma, .632, .632+) from their definitions."""
    n = len(y)
    nearest, _ = order(x)
    loss_sum, weight_sum = [0.0] * n, [0] * n
    total = 0
    for draws in itertools.combinations_with_replacement(range(n), n):
        counts = collections.Counter(draws)
        weight = math.factorial(n)
        for c in counts.values():
            weight //= math.factorial(c)
        total += weight
        for i in range(n):
            if counts[i] == 0:
                loss_sum[i] += weight * _loss(task, y[i], _votes(nearest[i], counts, k), y)
                weight_sum[i] += weight
    assert total == n ** n
    per = np.array([s / w for s, w in zip(loss_sum, weight_sum)])
    err1 = per.mean()
    resub = [[i] + nearest[i][:k - 1] for i in range(n)]
    err = np.mean([_loss(task, y[i], resub[i], y) for i in range(n)])
    if task == "classification":
        share = collections.Counter()  # q_c: a vote tied among t classes gives 1/t to each
        for voters in resub:
            votes = collections.Counter(y[j] for j in voters)
            tied = [c for c, v in votes.items() if v == max(votes.values())]
            for c in tied:
                share[c] += 1.0 / len(tied) / n
        p = collections.Counter(y)
        gamma = sum(p[c] / n * (1.0 - share[c]) for c in p)
    else:
        fit = [sum(y[j] for j in voters) / k for voters in resub]
        gamma = sum((y[i] - f) ** 2 for i in range(n) for f in fit) / n ** 2
    e632 = 0.368 * err + 0.632 * err1
    err1c = min(err1, gamma)
    r = (err1c - err) / (gamma - err) if err1c > err and gamma > err else 0.0
    w = 0.632 / (1 - 0.368 * r)
    return per, (err1, err, gamma, e632, (1 - w) * err + w * err1c)
