from datetime import timedelta

import pytest
from environments.uniswap.scenes import AROUND, POOL, START_BLOCK, Scene
from support import Holder

from vorn.environments.uniswapV3 import UniV3Env, UniV3MarketModelType
from vorn.market_models import NoMarket
from vorn.market_models.uniswapV3 import UniV3ReplayModel

HISTORY = Scene().mint(AROUND, 10**18).history
DATES = HISTORY.date_range(START_BLOCK, START_BLOCK + 5)


@pytest.fixture(autouse=True)
def _history(serve_history):
    serve_history(HISTORY)


@pytest.mark.parametrize(
    ("options", "model", "queries"),
    [
        ({}, UniV3ReplayModel, 1),
        ({"backend_type": "local", "market_impact": "no_market", "dataloader": None}, NoMarket, 1),
        ({"backend_type": "live", "market_impact": "no_market"}, NoMarket, 0),
    ],
)
def test_construction_loads_history_but_leaves_the_chain_alone(warehouse, options, model, queries):
    env = UniV3Env([Holder()], DATES, [POOL], **options)

    assert type(env.market_model) is model
    assert len(warehouse.queries) == queries
    assert env.agents[0].obs is env.obs
    assert env.backend.web3 is None
    assert env._pos_map == {}


@pytest.mark.parametrize(
    ("options", "error", "text"),
    [
        ({"pools": [POOL, "Factory"]}, ValueError, r"^We don't yet support on of .*\n.*'DAI/USDC"),
        ({"date_range": DATES[:1]}, ValueError, "not enough values"),
        ({"date_range": (DATES[0], DATES[0] - timedelta(1))}, IndexError, "ends before it starts"),
        ({"backend_type": "live"}, ValueError, r"^No transaction data .*\.\\\n {20}You should use"),
        (
            {"market_impact": UniV3MarketModelType.REPLAY},
            ValueError,
            r"model: UniV3MarketModelType.REPLAY. Can be one of: \['no_market', 'replay'\]$",
        ),
    ],
)
def test_bad_arguments_are_refused(options, error, text):
    with pytest.raises(error, match=text):
        UniV3Env(**{"agents": [], "date_range": DATES, "pools": [POOL]} | options)


def test_a_local_chain_gets_every_contract_once_and_weth_in_any_case(
    serve_history, cleanup, caplog
):
    pool = "DAI/USDC-0.01"
    serve_history(Scene(pool, -276_324).history)
    env = UniV3Env([], DATES, [pool, pool], backend_type="local")
    cleanup.callback(env.disconnect)
    env.reset()

    addresses = env.backend.name2address
    assert list(addresses) == [
        *("DAI", "USDC", "WETH", "NonfungibleTokenPositionDescriptor", "Factory", pool),
        *("SwapRouter", "NonfungiblePositionManager", "UNI-V3-POS"),
    ]
    assert addresses["UNI-V3-POS"] == addresses["NonfungiblePositionManager"]
    assert env.obs.pool_tokens(pool) == ("DAI", "USDC")
    assert f"Deployed DAI/USDC 0.01 pool at address {addresses[pool]}" in caplog.messages
