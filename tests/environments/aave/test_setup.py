import re
from decimal import Decimal

import pytest
from environments.aave.ledger import call
from support import Holder

from sandbox.aave import PRICES, RESERVES
from sandbox.artefacts import ETHEREUM
from vorn.actions.aaveV3 import AAVEv3Supply
from vorn.environments.aaveV3 import AAVEv3Env, AaveV3MarketModelType
from vorn.market_models.aaveV3 import AaveV3DefaultModel
from vorn.network.constants import MAX_UINT256

USD = 10**8


@pytest.mark.parametrize("backend_type", ["local", "live", "Forked"])
def test_only_a_fork_will_do_and_nothing_is_loaded_for_another(network, warehouse, backend_type):
    with pytest.raises(
        ValueError, match=r"^Only forked backend is supported for AAVEv3 for now\.$"
    ):
        AAVEv3Env([], network.dates, backend_type=backend_type)
    assert warehouse.queries == []


def test_the_market_impact_is_checked_after_the_prices_are_loaded(network, record_prices, use_node):
    record_prices({})
    use_node(network.anvil.url)
    expected = (
        "Invalid market impact model: AaveV3MarketModelType.DEFAULT. Can be one of: ['default']"
    )
    with pytest.raises(ValueError, match=f"^{re.escape(expected)}$"):
        AAVEv3Env([], network.dates, market_impact=AaveV3MarketModelType.DEFAULT)

    env = AAVEv3Env([], network.dates)
    assert list(env._price_data) == list(network.blocks)
    assert env._price_data[network.first_block]["WETH"] == PRICES["WETH"]
    assert isinstance(env.market_model, AaveV3DefaultModel)
    assert env.market_model.predict(env.obs, []) == []


def test_the_fork_is_priced_by_our_oracle_seeded_from_the_markets(aave, network):
    alice = Holder("alice", USDC=1)
    env = aave(alice)
    ours = env.backend.name2address["HalcyraOracle"]

    assert call(env, "PoolAddressesProvider", "getPriceOracle") == ours
    for reserve in call(env, "Pool", "getReservesList"):
        assert call(env, "HalcyraOracle", "getAssetPrice", reserve) == call(
            env, "AaveOracle", "getAssetPrice", reserve
        )
    # The registered data provider finds all that it asks of an oracle.
    reserves, currency = call(
        env,
        "UiPoolDataProviderV3",
        "getReservesData",
        env.backend.name2address["PoolAddressesProvider"],
    )
    fields = [
        field["name"]
        for field in _outputs(env, "UiPoolDataProviderV3", "getReservesData")[0]["components"]
    ]
    prices = {
        reserve[0]: reserve[fields.index("priceInMarketReferenceCurrency")] for reserve in reserves
    }
    assert prices == {env.backend.name2address[symbol]: PRICES[symbol] for symbol in RESERVES}
    assert currency[0] == USD

    # Every token that a recorded price can name, deployed yet or not; the market agent takes none.
    named = {name for name, entry in ETHEREUM["Tokens"].items() if "address" in entry}
    assert set(env.obs.tokens()) == named - {"UNI-V3-POS"}
    assert network.anvil.web3.eth.get_code(ETHEREUM["Tokens"]["LINK"]["address"]) == b""
    assert env.agents[0].portfolio() == {"ETH": Decimal(10**15)}
    # Agents approve the contracts that the set-up names, and only those.
    approved = {"PoolConfigurator", "Pool", "WalletBalanceProvider", "AaveOracle", "HalcyraOracle"}
    for grantee in approved | {
        "UiPoolDataProviderV3",
        "PoolAddressesProvider",
        "FlashLoanReciever",
    }:
        grantee_address = env.backend.name2address[grantee]
        allowance = call(env, "USDC", "allowance", alice.account.address, grantee_address)
        assert allowance == (MAX_UINT256 if grantee in approved else 0), grantee


def test_account_data_is_in_units_of_a_token_at_the_price_that_the_market_uses_now(aave):
    alice = Holder("alice", WETH=2, USDT=500)
    env = aave(alice, prices={1: {"WETH": 1500 * USD, "USDT": USD // 2}})
    blocks = env.iter_block()
    account = lambda token: env.obs.get_user_account_data(alice.account.address, token)  # noqa: E731

    next(blocks)
    env.step([AAVEv3Supply(alice, "WETH", Decimal(2)), AAVEv3Supply(alice, "USDT", Decimal(500))])
    in_usdc, in_weth = account("USDC"), account("WETH")
    assert in_usdc.totalCollateral == pytest.approx(Decimal(4500), rel=Decimal("1e-7"))
    assert in_weth.totalCollateral == in_usdc.totalCollateral / 2000
    assert account("WBTC").totalCollateral == in_usdc.totalCollateral / 30_000
    assert in_usdc.totalDebt == 0
    # Weighted by value: WETH lends 80.5% of its worth, USDT 74%.
    assert in_usdc.ltv == Decimal("0.7977")
    assert in_usdc.currentLiquidationThreshold == Decimal("0.8222")
    assert in_usdc.availableBorrows == pytest.approx(
        in_usdc.totalCollateral * in_usdc.ltv, rel=Decimal("1e-7")
    )
    assert in_usdc.healthFactor == Decimal(MAX_UINT256) / 10**18

    # The recorded prices reach the market's oracle, and the original keeps its own.
    next(blocks)
    env.step([])
    assert account("USDC").totalCollateral == pytest.approx(Decimal(3250), rel=Decimal("1e-7"))
    assert account("USDT").totalCollateral == pytest.approx(Decimal(6500), rel=Decimal("1e-7"))
    assert (
        call(env, "AaveOracle", "getAssetPrice", env.backend.name2address["WETH"]) == PRICES["WETH"]
    )
    with pytest.raises(ValueError, match=r"^The market has no price for LINK\.$"):
        account("LINK")

    # A new episode starts from the prices of the fork block.
    env.reset()
    assert (
        call(env, "HalcyraOracle", "getAssetPrice", env.backend.name2address["WETH"])
        == PRICES["WETH"]
    )


def test_every_block_writes_its_recorded_prices_even_where_they_repeat(aave):
    env = aave(prices={1: {"WETH": 1500 * USD}})
    weth = env.backend.name2address["WETH"]
    oracle = env.backend.get_contract("HalcyraOracle")
    blocks = env.iter_block()
    for _ in range(2):
        next(blocks)
        env.step([])
    assert call(env, "HalcyraOracle", "getAssetPrice", weth) == 1500 * USD

    # Anyone may set a price between blocks; the next block's record, unchanged, prevails.
    env.backend.contract_transact(oracle.functions.setAssetPrice, [weth, USD], {})
    next(blocks)
    env.step([])
    assert call(env, "HalcyraOracle", "getAssetPrice", weth) == 1500 * USD


def test_a_block_without_recorded_prices_stops_the_step_before_its_actions(aave, network):
    alice = Holder("alice", USDC=10)
    env = aave(alice)
    env.obs.block = network.blocks[-1] + 1
    with pytest.raises(KeyError):
        env.step([AAVEv3Supply(alice, "USDC", Decimal(10))])
    assert call(env, "USDC", "balanceOf", alice.account.address) == 10 * 10**6


def _outputs(env, name, function):
    abi = env.backend.get_contract(name).abi
    return next(entry for entry in abi if entry.get("name") == function)["outputs"]
