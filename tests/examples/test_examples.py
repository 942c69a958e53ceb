"""The examples run as a user runs them, against the sandbox's services, on short histories."""

import re

from sandbox.demo import run


def test_the_backtest_reports_both_agents_and_the_fees_and_draws_its_chart(tmp_path, capfd):
    chart = tmp_path / "chart.png"
    run("uniswap_backtest", 300, BACKTEST_CHART=str(chart), LOG_LEVEL="WARNING")

    printed = capfd.readouterr().out
    assert "History: synthetic" in printed
    for name in ("Provider", "Trader"):
        assert re.search(
            rf"{name}: worth [\d,.]+ dollars at the start and [\d,.]+ at the end", printed
        )
    fees = re.search(
        r"earned fees of ([\d,.]+) USDC and ([\d.]+) WETH, worth ([\d,.]+) dollars", printed
    )
    assert fees
    assert float(fees[1].replace(",", "")) > 0
    assert float(fees[2]) > 0
    assert chart.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
