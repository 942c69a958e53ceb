"""The Aave V3 example, run as a user runs it, on a short range of the sandbox's services."""

from sandbox.demo import run


def test_the_borrower_is_liquidated_once_and_the_chart_is_saved(tmp_path, capfd):
    chart = tmp_path / "chart.png"
    run("aave_liquidation", 90, BACKTEST_CHART=str(chart))
    printed = capfd.readouterr().out.splitlines()

    liquidations = [line for line in printed if line.endswith("the borrower was liquidated.")]
    assert len(liquidations) == 1
    factor = float(liquidations[0].split("health factor was ")[1].split(";")[0])
    assert 0.95 < factor < 1
    assert printed[-2].startswith("90 blocks, 1 liquidation(s): the liquidator took ")
    assert chart.read_bytes().startswith(b"\x89PNG")
