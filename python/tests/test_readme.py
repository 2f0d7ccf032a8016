"""The README's Python examples, run as they stand, so that they cannot rot."""

import os
import re

import pytest

README = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "README.md"))


def blocks():
    with open(README) as f:
        return re.findall(r"^```python\n(.*?)^```$", f.read(), flags=re.S | re.M)


def test_readme_has_python_examples():
    assert blocks()


@pytest.mark.parametrize("code", blocks(), ids=lambda c: c.splitlines()[0][:40])
def test_readme_example_runs(code, monkeypatch, capsys):
    monkeypatch.chdir(os.path.dirname(README))
    exec(compile(code, "README.md", "exec"), {"__name__": "readme"})
    capsys.readouterr()
