"""What agents can do, on a local and on a forked chain."""

from dataclasses import dataclass
from decimal import Decimal
from fractions import Fraction
from unittest.mock import Mock

import pytest
from environments.uniswap.scenes import AROUND, POOL, TICK, collect, positions, quote, trade
from eth_abi import encode
from support import Holder, next_blocks
from web3.exceptions import ContractLogicError

from sandbox.anvil import Anvil
from sandbox.pool_model import PoolModel, sqrt_price_at
from sandbox.uniswap import deploy_uniswap
from vorn.actions import BaseAction
from vorn.actions.uniswapV3 import UniV3SetFeeProtocol, UniV3Trade
from vorn.environments.uniswapV3 import UniV3Env
from vorn.observations.uniswapV3 import price_to_sqrt_priceX96


def rich(name=None):
    return Holder(name, USDC=10**7, WETH=10**4)


def raw_holdings(agent):
    return int(agent.quantity("USDC") * 10**6), int(agent.quantity("WETH") * 10**18)


def model_of(env):
    """An independent pool, good for as long as the price stays in its range."""
    model = PoolModel(500, env.obs.slot0(POOL)[0])
    model.mint("market", *AROUND, env.obs.liquidity(POOL))
    return model


def test_a_trade_fixes_the_side_that_it_names(market):
    agent = rich()
    env = market(agent)
    model = model_of(env)

    for usdc, weth, zero_for_one, specified in [
        ("1000.5", 0, True, 1_000_500_000),
        (0, "-0.5", True, -(5 * 10**17)),
        (0, 2, False, 2 * 10**18),
        (-300, 0, False, -300 * 10**6),
        (1, "-0.25", True, -(25 * 10**16)),  # Both sides, but they do not match: the output holds.
    ]:
        before = raw_holdings(agent)
        env.step([trade(agent, usdc, weth)])
        swap = model.swap(zero_for_one, specified)
        assert raw_holdings(agent) == (before[0] - swap.amount0, before[1] - swap.amount1)
        assert env.obs.slot0(POOL)[0] == swap.sqrt_price


def test_a_trade_tracks_what_it_buys_pays_its_gas_and_is_logged(market, caplog):
    agent = Holder("Ada", USDC=100)
    env = market(agent)

    receipt = env._trade(agent, POOL, (10**6, 0), gas_price=10**9)
    env.step([trade(agent, "2.5", 0)])

    assert list(agent.portfolio()) == ["USDC", "ETH", "WETH"]
    assert agent.quantity("ETH") == 10 - Decimal(receipt.gasUsed) / 10**9
    assert f"Trade made by Ada of (2.5 USDC, 0 WETH) to pool {POOL}" in caplog.messages


def test_a_price_limit_stops_a_trade_and_one_already_passed_skips_it(market, caplog):
    agent = rich("Ada")
    env = market(agent)
    limit = (Decimal(sqrt_price_at(TICK - 20)) / 2**96) ** 2

    env.step([trade(agent, 10**7, 0, price_limit=limit)])
    assert env.obs.slot0(POOL)[0] in (sqrt_price_at(TICK - 20), sqrt_price_at(TICK - 20) - 1)

    before = raw_holdings(agent)
    env.step([trade(agent, 5, 0, price_limit=limit * 2), trade(agent, 1, 0)])
    assert raw_holdings(agent)[0] == before[0] - 10**6
    assert "Ada trade slippage tolerance exceeded." in caplog.messages


# A limit is a number as quantities are: a float stands for the decimal number that it prints as.
@pytest.mark.parametrize("limit", [499_000_000, 499_000_000.1, Decimal("499000000.1")])
def test_a_price_limit_is_a_decimal_an_int_or_a_float(market, limit):
    agent = rich()
    env = market(agent)
    env.step([trade(agent, 10**7, 0, price_limit=limit)])
    at_limit = price_to_sqrt_priceX96(Decimal(str(limit)))
    assert env.obs.slot0(POOL)[0] in (at_limit, at_limit - 1)


def test_a_price_limit_of_another_type_is_refused_by_name(market):
    agent = rich()
    env = market(agent)
    for limit, kind in [("499000000", "str"), (Fraction(499_000_000), "Fraction")]:
        refusal = f"^price_limit must be a Decimal, an int or a float, not {kind}$"
        with pytest.raises(TypeError, match=refusal):
            env.step([trade(agent, 10**7, 0, price_limit=limit)])
    assert raw_holdings(agent) == (10**13, 10**22)


def test_a_position_lives_from_mint_to_burn_and_can_then_be_opened_again(market, caplog):
    provider, trader = rich("Lin"), rich()
    env = market(provider, trader)
    model = model_of(env)
    before = raw_holdings(provider)

    env.step([quote(provider, 20_000, 10), quote(provider, 2_000, 1)])
    (position,) = positions(env, provider)
    (token_id,) = provider.erc721_portfolio()["UNI-V3-POS"]
    assert env._pos_map[f"Lin:{POOL}:(200000, 200600)"] == token_id
    line = f"LP quote made by Lin of (2000 USDC, 1 WETH) to pool {POOL} in tick range {AROUND}"
    assert line in caplog.messages

    paid = [was - now for was, now in zip(before, raw_holdings(provider), strict=True)]
    model.mint("Lin", *AROUND, position["liquidity"])
    env.step([trade(trader, 500_000, 0), trade(trader, 0, 100)])
    model.swap(True, 500_000 * 10**6)
    model.swap(False, 100 * 10**18)
    with pytest.raises(ContractLogicError, match="Not cleared"):
        env._burn(provider, token_id)

    env.step([quote(provider, -1, -1, liquidity=position["liquidity"]), collect(provider)])
    model.burn("Lin", *AROUND, position["liquidity"])
    received = model.collect("Lin", *AROUND)
    assert raw_holdings(provider) == tuple(before[i] - paid[i] + received[i] for i in (0, 1))

    env._burn(provider, token_id)
    assert provider._nfts == []
    env.step([quote(provider, 2_000, 1)])
    assert provider._nfts == [("UNI-V3-POS", token_id + 1)]


def test_a_position_that_its_owner_burns_through_the_manager_is_no_longer_held(market):
    agent = rich()
    env = market(agent)
    narrow = (200_200, 200_400)
    env.step([quote(agent, 2_000, 1), quote(agent, 2_000, 1, narrow)])
    kept, burnt = agent.erc721_portfolio()["UNI-V3-POS"]
    manager = env.backend.get_contract("NonfungiblePositionManager")

    def burn(token_id, ticks):
        liquidity = env.obs.nft_positions(token_id)["liquidity"]
        env.step([quote(agent, -1, -1, ticks, liquidity=liquidity), collect(agent, ticks)])
        owner = {"from": agent.account.address}
        env.backend.contract_transact(manager.functions.burn, [token_id], owner)

    burn(burnt, narrow)
    assert agent.erc721_portfolio() == {"UNI-V3-POS": [kept]}
    burn(kept, AROUND)
    assert agent.erc721_portfolio() == {}
    assert agent._nfts == []


def test_an_agent_of_a_disconnected_environment_says_so(market):
    agent = rich()
    env = market(agent)
    env.step([quote(agent, 2_000, 1)])
    usdc = env.backend.name2address["USDC"]
    env.disconnect()
    for read in (
        lambda: agent.quantity("USDC"),
        lambda: agent.quantity(usdc),
        lambda: agent.quantity("ETH"),
        agent.portfolio,
        agent.erc20_portfolio,
        agent.erc721_portfolio,
        lambda: env.obs.slot0(POOL),
    ):
        with pytest.raises(
            RuntimeError, match=r"^The backend is not connected: it has been discon"
        ):
            read()


def test_withdrawing_the_reported_quantities_empties_a_position(market):
    agent = rich()
    env = market(agent)
    for width in range(1, 25):
        ticks = (200_310 - 10 * width, 200_320 + 30 * width)
        env.step([quote(agent, 997 * width, "0.37", ticks)])
        usdc, weth = positions(env, agent)[-1]["real_quantities"]

        with pytest.raises(ValueError, match=r"^No valid position to withdraw liquidity from$"):
            env.step([quote(agent, -usdc - 1, -weth - 1, ticks)])
        env.step([quote(agent, -usdc, -weth, ticks)])
        assert positions(env, agent)[-1]["liquidity"] == 0


def test_a_withdrawal_takes_from_the_newest_position_that_holds_enough(market):
    agent = rich()
    env = market(agent)
    for usdc in (9_000, 5_000, 100):
        env._mint(agent, POOL, (usdc * 10**6, 10**20), AROUND)
    before = [each["liquidity"] for each in positions(env, agent)]

    env.step([quote(agent, -2_500, -100)])

    after = [each["liquidity"] for each in positions(env, agent)]
    assert [round(now / was, 6) for was, now in zip(before, after, strict=True)] == [1, 0.5, 1]


def test_agents_of_one_name_each_reach_only_their_own_position(market):
    first, second, third = rich(), rich(), rich()
    env = market(first, second, third)
    env.step([quote(first, 2_000, 1), quote(second, 2_000, 1), quote(first, 2_000, 1)])

    ((of_first,), (of_second,)) = positions(env, first), positions(env, second)
    assert of_first["liquidity"] == 2 * of_second["liquidity"]
    with pytest.raises(ValueError, match=r"^No position to collect from$"):
        env.step([collect(third)])

    env.step([quote(second, -1, -1, liquidity=of_second["liquidity"]), collect(second)])
    env._burn(second, env._has_position(second, POOL, AROUND))
    assert env._pos_map[f"Holder:{POOL}:{AROUND}"] == env._has_position(first, POOL, AROUND) != -1


def test_the_protocol_fee_is_set_to_what_the_observation_reports(market):
    agent = Holder()
    env = market(agent)
    for parts in range(4, 11):
        shares = (1 / Decimal(parts), Decimal(0))
        env.step([UniV3SetFeeProtocol(agent, POOL, shares)])
        assert env.obs.protocol_fees(POOL) == shares

    env.step([UniV3SetFeeProtocol(agent, POOL, (Decimal("0.17"), Decimal(2)))])
    assert env.obs.protocol_fees(POOL) == (Decimal("0.2"), 0)


def test_a_refused_action_ends_the_step_and_the_earlier_ones_stay(market):
    @dataclass
    class Unknown(BaseAction):
        pool: str = POOL

    agent = Holder(USDC=100, WETH=1)
    env = market(agent)
    block = env.backend.web3.eth.block_number
    refusals = [
        (quote(agent, 5, -3), ValueError, r"all negative, got \(5000000, -3000000000000000000\)$"),
        (quote(agent, 5, 0), AssertionError, "single sided liquidity on token0"),
        (quote(agent, -5, 0), ValueError, "No valid position"),
        (trade(agent, 1_000, 0), ContractLogicError, "STF"),
        (BaseAction(agent), AttributeError, "pool"),
    ]
    for done, (action, error, text) in enumerate(refusals, start=1):
        with pytest.raises(error, match=text):
            env.step([Unknown(agent), trade(agent, 1, 0), action, trade(agent, 50, 0)])
        assert agent.quantity("USDC") == 100 - done
    assert env.backend.web3.eth.block_number == block


def test_a_contracts_refusal_in_a_step_names_the_agent_and_the_action(market):
    agent = Holder("Ada", USDC=100, WETH=1)
    env = market(agent)
    refusals = [
        (
            trade(agent, 1_000, 0),
            "UniV3Trade(pool='USDC/WETH-0.05', quantities=(Decimal('1000'), Decimal('0')), "
            "price_limit=None, gas=None, gas_price=None)",
        ),
        (
            quote(agent, 5_000, 5),
            "UniV3Quote(pool='USDC/WETH-0.05', quantities=(Decimal('5000'), Decimal('5')), "
            "tick_range=(200000, 200600), liquidity=-1, "
            "owner='0x0000000000000000000000000000000000000000', gas=None, gas_price=None)",
        ),
    ]
    for action, named in refusals:
        with pytest.raises(ContractLogicError) as raised:
            env.step([trade(agent, 1, 0), action])
        assert type(raised.value) is ContractLogicError
        assert raised.value.message == f"execution reverted: STF, refusing Ada's {named}"
        assert raised.value.args == (raised.value.message, raised.value.data)
        assert raised.value.data == "0x08c379a0" + encode(["string"], ["STF"]).hex()

    # A test's stand-in is no data class: it is named as it prints.
    stand_in = Mock(spec=UniV3Trade, **vars(trade(agent, 1_000, 0)))
    with pytest.raises(ContractLogicError) as raised:
        env.step([stand_in])
    assert raised.value.message == f"execution reverted: STF, refusing Ada's {stand_in!r}"

    def refuse_without_a_message(*arguments):
        raise ContractLogicError()

    env._trade = refuse_without_a_message
    with pytest.raises(ContractLogicError) as raised:
        env.step([trade(agent, 1, 0)])
    assert raised.value.message.startswith("execution reverted, refusing Ada's UniV3Trade(pool=")
    assert raised.value.data is None


def test_an_agent_trades_on_a_live_network(use_node, cleanup):
    anvil = cleanup.enter_context(Anvil())
    uniswap = deploy_uniswap(anvil, [POOL])
    uniswap.initialize(POOL, sqrt_price_at(TICK))
    uniswap.add_liquidity(POOL, AROUND, 10**18)
    use_node(anvil.url)
    agent = Holder()
    env = UniV3Env([agent], next_blocks(anvil, 1), [POOL], "no_market", "live")
    anvil.rpc("evm_setIntervalMining", 1)
    env.reset()
    anvil.transact(uniswap.tokens["USDC"], "mint", agent.account.address, 100 * 10**6)
    expected = model_of(env).swap(True, 100 * 10**6)

    env.step([trade(agent, 100, 0)])

    assert uniswap.tokens["WETH"].functions.balanceOf(agent.account.address).call() == (
        -expected.amount1
    )
