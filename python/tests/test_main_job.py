"""The main job on a user's CSV file: columns chosen, rows dropped, table and PNG written."""

import os
import subprocess
import sys

import numpy as np
import pytest

import mirtolan
from mirtolan import main_job


def write_csv(path, rows):
    path.write_text("\n".join(",".join(str(v) for v in r) for r in rows) + "\n")


def test_user_csv_gives_table_and_png(tmp_path, capsys):
    rng = np.random.default_rng(3)
    rows = [["height", "site", "weight", "group"]]
    for i in range(60):
        g = "b" if i % 3 == 0 else "a"
        rows.append([round(rng.normal(), 6), "north", round(rng.normal() + (g == "b"), 6), g])
    rows[5][0] = "NA"  # dropped
    write_csv(tmp_path / "d.csv", rows)
    out = tmp_path / "curve.png"
    assert main_job.main([str(tmp_path / "d.csv"), "group", "--p", "1,5", "--k-max", "9",
                          "--out", str(out)]) == 0
    text = capsys.readouterr()
    assert "n = 59 observations, d = 2 coordinates (height, weight" in text.out
    assert "note: column 'site' is not numeric (line 2: 'north') and is not used" in text.err
    assert "dropped 1 of 60 rows with a missing value, by column: 'height' 1 (line 6)" in text.err
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The table's best k is the library's.
    x, y, _, _ = main_job.read_csv(str(tmp_path / "d.csv"), "group")
    curve = mirtolan.lpo_risk(main_job.standardise(x), y, k=range(1, 10), p=[1, 5])
    for p, k, r in curve.best():
        assert f"p = {p:<4d} k = {k:<3d} risk = {r:.4f}" in text.out


def test_three_classes_run_and_a_missing_column_is_refused(tmp_path, capsys):
    write_csv(tmp_path / "d.csv", [["u", "c"]] + [[i * 0.37 % 1, "xyz"[i % 3]] for i in range(20)])
    assert main_job.main([str(tmp_path / "d.csv"), "c", "--out", str(tmp_path / "p.png")]) == 0
    assert (tmp_path / "p.png").exists()
    capsys.readouterr()
    assert main_job.main([str(tmp_path / "d.csv"), "nope"]) == 2
    assert "no column 'nope'" in capsys.readouterr().err


def test_the_shipped_multiclass_set(tmp_path, capsys):
    iris = os.path.join(main_job.REPO, "data", "iris.csv")
    args = [iris, "Species", "--p", "1,10", "--k-max", "15", "--out", str(tmp_path / "iris.png")]
    assert main_job.main(args) == 0
    text = capsys.readouterr().out
    assert "n = 150 observations, d = 4 coordinates (Sepal.Length, Sepal.Width, Petal.Length, " \
           "Petal.Width, standardised), class column 'Species'" in text
    assert "classes: 'setosa' -> 0, 'versicolor' -> 1, 'virginica' -> 2" in text
    assert "equidistant neighbours ranked by row order" in text
    x, y, _, _ = main_job.read_csv(iris, "Species")
    curve = mirtolan.lpo_risk(main_job.standardise(x), y, k=range(1, 16), p=[1, 10])
    for p, k, r in curve.best():
        assert f"p = {p:<4d} k = {k:<3d} risk = {r:.4f}" in text
    # Tied distances everywhere (a 0.1 cm lattice, two identical rows): threads change nothing.
    assert main_job.main(args + ["--threads", "3"]) == 0
    assert capsys.readouterr().out.replace(str(tmp_path), "") == text.replace(str(tmp_path), "")


def test_632_plus_column_line_and_best_k(tmp_path, capsys, monkeypatch):
    drawn = {}
    real_plot = main_job.plot

    def plot(curve, path, title, boot=None):
        drawn.update(boot=boot, title=title)
        real_plot(curve, path, title, boot)

    monkeypatch.setattr(main_job, "plot", plot)
    code, out, err = run(tmp_path, capsys, clouds(), "--p", "1,4", "--k-max", "8")
    assert code == 0, err
    x, y, _, _ = main_job.read_csv(str(tmp_path / "d.csv"), "cls")
    boot = mirtolan.bootstrap_risk(main_job.standardise(x), y, k=range(1, 9))
    k, r = boot.best("err632plus")
    assert f"  .632+    k = {k:<3d} risk = {r:.4f}  (ordinary bootstrap)" in out
    rows = out[out.index("    k  "):].splitlines()
    assert rows[0].split() == ["k", "p", "=", "1", "p", "=", "4", ".632+"]
    for b, row in enumerate(rows[1:9]):
        assert row.rstrip("* ").endswith(f"{boot.err632plus[b]:.4f}")
        assert row.endswith("*") == (b + 1 == k)
    assert np.array_equal(drawn["boot"].err632plus, boot.err632plus)
    assert ".632+" in drawn["title"] and (tmp_path / "p.png").exists()


def test_grid_fits_small_data():
    notes = []
    ks, ps = main_job.choose_grid(30, 40, None, notes)
    assert ks[-1] + max(ps) <= 30 and ps[0] == 1
    assert notes == ["k goes up to 29, not 40: every k + p must be at most n = 30 (largest p = 1)"]


def clouds(n=40, seed=4):
    rng = np.random.default_rng(seed)
    rows = [["a", "comment", "b", "cls"]]
    for i in range(n):
        c = "u" if i % 2 else "v"
        rows.append([round(rng.normal() + (c == "u"), 5), "", round(rng.normal(), 5), c])
    return rows


def run(tmp_path, capsys, rows, *args, text=None):
    (tmp_path / "d.csv").write_text(text if text is not None else "\n".join(
        ",".join(str(v) for v in r) for r in rows) + "\n", encoding="utf-8")
    code = main_job.main([str(tmp_path / "d.csv"), "cls", "--k-max", "5",
                          "--out", str(tmp_path / "p.png"), *args])
    out = capsys.readouterr()
    return code, out.out, out.err


def test_blank_text_column_drops_nothing_and_one_na_cell_drops_one_row(tmp_path, capsys):
    rows = clouds()
    rows[3][1] = "seen twice"  # the comment column: text in one row, blank in the others
    rows[9][2] = "N/A"
    code, out, err = run(tmp_path, capsys, rows)
    assert code == 0
    assert "n = 39 observations, d = 2 coordinates (a, b" in out
    assert "column 'comment' is not numeric (line 4: 'seen twice') and is not used" in err
    assert "dropped 1 of 40 rows with a missing value, by column: 'b' 1 (line 10)" in err


def test_mostly_missing_column_is_pointed_out_and_can_be_ignored(tmp_path, capsys):
    rows = clouds()
    for r in rows[1:31]:
        r[2] = "NA"
    code, out, err = run(tmp_path, capsys, rows)
    assert code == 0 and "n = 10 observations" in out
    assert "column 'b' alone is missing in 30 rows; --ignore b keeps them" in err
    code, out, err = run(tmp_path, capsys, rows, "--ignore", "b")
    assert code == 0 and "n = 40 observations, d = 1 coordinates (a," in out
    assert "column 'b' is not used (--ignore)" in err and "dropped" not in err


@pytest.mark.parametrize("edit,args,message", [
    (lambda rows: rows[5].append("7"), (), "line 6 has 5 fields where the header has 4; a field "
                                           "holding a comma must be quoted"),
    (lambda rows: rows[5].pop(), (), "line 6 has 3 fields where the header has 4"),
    (None, ("--p", "40"), "--p 40: a test set of p observations must leave at least one to train "
                          "on: 1 <= p <= n - 1 = 39 (n = 40 rows used)"),
    (None, ("--p", "1,0"), "--p 0: a test set"),
    (None, ("--k-max", "0"), "--k-max 0: the largest k must be at least 1"),
    (None, ("--ignore", "cls"), "--ignore cls: that is the class column"),
    (lambda rows: [r.__setitem__(3, "u") for r in rows[1:]], (),
     "y has a single class ('u'); lpo_risk needs at least two classes"),
])
def test_refused_with_a_clear_message(tmp_path, capsys, edit, args, message):
    rows = clouds()
    if edit:
        edit(rows)
    code, out, err = run(tmp_path, capsys, rows, *args)
    assert code == 2 and message in err, err
    assert not (tmp_path / "p.png").exists()


def test_large_p_lowers_k_max_with_a_note(tmp_path, capsys):
    code, out, err = run(tmp_path, capsys, clouds(), "--p", "1,37")
    assert code == 0
    assert "note: k goes up to 3, not 5: every k + p must be at most n = 40 (largest p = 37)" in err
    assert "p = 37" in out


def test_trailing_commas_and_a_byte_order_mark_are_read(tmp_path, capsys):
    rows = clouds()
    text = "\ufeff" + "\n".join(",".join(str(v) for v in r) + "," for r in rows) + "\n"
    code, out, err = run(tmp_path, capsys, None, text=text)
    assert code == 0, err
    assert "d = 2 coordinates (a, b," in out and "\ufeff" not in out + err


def test_not_utf8_is_refused(tmp_path, capsys):
    (tmp_path / "d.csv").write_bytes("a,b,cls\n1,2,caf\xe9\n".encode("latin-1"))
    assert main_job.main([str(tmp_path / "d.csv"), "cls"]) == 2
    assert "is not UTF-8 text" in capsys.readouterr().err


@pytest.mark.parametrize("out,message", [
    ("here", "is a directory"),
    ("d.csv/p.png", "cannot create the directory"),
    ("/proc/risk_curve.png", "--out /proc/risk_curve.png: cannot write"),
])
def test_unwritable_out_is_a_message_not_a_traceback(tmp_path, capsys, monkeypatch, out, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "here").mkdir()
    write_csv(tmp_path / "d.csv", clouds())
    assert main_job.main(["d.csv", "cls", "--k-max", "3", "--out", out]) == 2
    assert message in capsys.readouterr().err


def test_runs_from_any_directory_with_paths_from_there(tmp_path):
    work = tmp_path / "elsewhere"
    work.mkdir()
    write_csv(work / "mine.csv", clouds())
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(mirtolan.__file__)))
    run = subprocess.run([sys.executable, "-m", "mirtolan.main_job", "mine.csv", "cls", "--k-max",
                          "4", "--out", "plots/curve.png"], cwd=work, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    png = work / "plots" / "curve.png"
    assert png.read_bytes()[:4] == b"\x89PNG"
    assert f"plot: {png}" in run.stdout
