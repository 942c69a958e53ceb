"""Aave's recorded oracle prices, read through the real BigQuery client."""

import pytest

from sandbox.artefacts import ETHEREUM
from sandbox.history import History, PoolEvent
from sandbox.warehouse import price_row
from vorn.dataloaders import AaveV3Loader

WETH, USDC = (ETHEREUM["Tokens"][name]["address"] for name in ("WETH", "USDC"))
TIMES = History(
    PoolEvent("A/B-1", "0x" + "ab" * 20, block, 0, 1_700_000_000 + 12 * block, "Collect", {}, 0, 0)
    for block in (99, 103)
)
WIDE = 2**70 + 1  # Exact only as an integer.


@pytest.fixture(autouse=True)
def _times(serve_history):
    serve_history(TIMES)


def load(first: int, last: int) -> dict:
    return AaveV3Loader(env_name="AaveV3Env", date_range=TIMES.date_range(first, last))._load_data()


def test_prices_come_back_by_block_and_token_as_recorded(warehouse):
    rows = [(99, WETH, 1), (100, WETH, 5), (101, USDC.upper().replace("0X", "0x"), WIDE)]
    rows += [(101, WETH, 7), (101, WETH, 8), (102, USDC, 3), (103, WETH, 2)]
    warehouse.store_rows("call_data", [price_row(*row) for row in rows])

    prices = load(100, 102)

    assert prices == {100: {"WETH": 5}, 101: {"USDC": WIDE, "WETH": 8}, 102: {"USDC": 3}}
    assert list(prices[101]) == ["USDC", "WETH"]
    assert warehouse.queries == [
        "\n\n            SELECT *  FROM `vorn-sandbox.vorn_backtest_data.call_data`"
        "\n            where block >= 100"
        "\n            and block <= 102"
        "\n            and contract = '0x54586be62e3c3580375ae3723c145253060ca0c2'"
        "\n            and function_name = 'getAssetPrice'"
        "\n            order by block"
        "\n            "
    ]


def test_no_recorded_call_gives_an_empty_table(warehouse):
    assert load(101, 101) == {}
    assert "where block >= 101\n            and block <= 101\n" in warehouse.queries[0]


@pytest.mark.parametrize(
    ("inputs", "outputs", "error"),
    [
        ('[{"name": "asset", "value": "0x' + "12" * 20 + '"}]', '[{"value": 1}]', KeyError),
        ('[{"name": "token", "value": "0x0"}]', '[{"value": 1}]', IndexError),
        ('[{"value": "0x0"}]', '[{"value": 1}]', KeyError),
        (f'[{{"name": "asset", "value": "{WETH}"}}]', "[]", IndexError),
        ("not json", "[]", ValueError),
    ],
)
def test_a_row_that_cannot_be_read_fails_the_load(warehouse, inputs, outputs, error):
    row = price_row(100, WETH, 1) | {"inputs": inputs, "outputs": outputs}
    warehouse.store_rows("call_data", [price_row(100, USDC, 1), row])
    with pytest.raises(error):
        load(100, 102)
