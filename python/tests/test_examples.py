import os

import pytest

from conftest import import_example

pytest.importorskip("matplotlib")


def test_demo_reconstruction_writes_its_png(tmp_path, capsys):
    demo = import_example("demo_reconstruction")
    png = str(tmp_path / "demo.png")
    result = demo.main([png, "--n", "16"])
    out = capsys.readouterr().out
    assert "nrmse" in out and os.path.getsize(png) > 1000
    with open(png, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    assert result["direct_error"] < 2e-3
    assert result["nrmse"] < 0.5
