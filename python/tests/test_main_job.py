"""The main job on a user's CSV file: columns chosen, rows dropped, table and PNG written."""

import numpy as np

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
    assert "'site' is not numeric" in text.err and "dropped 1 rows" in text.err
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The table's best k is the library's.
    x, y, _, _ = main_job.read_csv(str(tmp_path / "d.csv"), "group")
    curve = mirtolan.lpo_risk(main_job.standardise(x), y, k=range(1, 10), p=[1, 5])
    for p, k, r in curve.best():
        assert f"p = {p:<4d} k = {k:<3d} risk = {r:.4f}" in text.out


def test_three_classes_and_missing_column_are_refused(tmp_path, capsys):
    write_csv(tmp_path / "d.csv", [["u", "c"]] + [[i * 0.37 % 1, "xyz"[i % 3]] for i in range(20)])
    assert main_job.main([str(tmp_path / "d.csv"), "c", "--out", str(tmp_path / "p.png")]) == 2
    assert "3 distinct values" in capsys.readouterr().err
    assert main_job.main([str(tmp_path / "d.csv"), "nope"]) == 2
    assert "no column 'nope'" in capsys.readouterr().err


def test_grid_fits_small_data():
    ks, ps = main_job.choose_grid(30, 40, None)
    assert ks[-1] + max(ps) <= 30 and ps[0] == 1
