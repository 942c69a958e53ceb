"""What the Uniswap V3 observation reads of pools and positions, and what it remembers."""

from decimal import Decimal

import pytest
from support import FINE_POOL
from web3.exceptions import ContractLogicError

from vorn.actions.uniswapV3 import UniV3Quote, UniV3SetFeeProtocol, UniV3Trade
from vorn.money import get_decimals
from vorn.observations import BaseObs
from vorn.observations import uniswapV3 as module
from vorn.observations.uniswapV3 import UniV3Obs, sqrt_priceX96_to_price


def test_pool_facts_are_read_once_per_backend_and_pool(deep_pool):
    env, _ = deep_pool
    obs = env.obs
    assert obs.pool_tokens(FINE_POOL) == ("USDC", "WETH")
    assert obs.tokens() == ["USDC", "WETH"]
    assert obs.token_addresses() == [env.backend.name2address[t] for t in ("USDC", "WETH")]
    assert obs.tick_spacing(FINE_POOL) == 1
    assert obs.pool_fee(FINE_POOL) == Decimal("0.0001")
    for memo in (module.get_pool_fee, module._get_tick_spacing, module._get_pool_tokens):
        before = memo.cache_info()
        memo(env.backend, FINE_POOL)
        assert memo.cache_info().hits == before.hits + 1
        assert memo.cache_info().misses == before.misses
    remembered = module._get_tick_spacing.cache_info().currsize
    with pytest.raises(KeyError):
        obs.tick_spacing("WBTC/WETH-0.01")  # not registered: nothing is remembered
    assert module._get_tick_spacing.cache_info().currsize == remembered

    slot = obs.slot0(FINE_POOL)
    assert len(slot) == 7
    assert obs.slot0(FINE_POOL) is not slot
    assert isinstance(obs.ticks(FINE_POOL, -887272), tuple)
    assert obs.ticks(FINE_POOL, -887272)[1] == 10**20
    assert obs.liquidity(FINE_POOL) == 10**20


def test_more_observations_share_nothing_but_the_memos(deep_pool):
    env, _ = deep_pool
    pools = ["USDC/WETH-0.05", FINE_POOL, "USDC/WETH-0.05", "WBTC/USDC-0.3"]
    obs = UniV3Obs(pools=pools, backend=env.backend)
    assert obs.pools is pools
    assert obs.tokens() == ["USDC", "WETH", "WBTC"]
    assert UniV3Obs([], env.backend).tokens() == []
    assert UniV3Obs([], env.backend).token_addresses() == []
    assert obs.block is None
    assert obs.date is None


def test_price_is_the_pools_in_either_direction(deep_pool):
    env, _ = deep_pool
    obs = env.obs
    pool_price = sqrt_priceX96_to_price(obs.slot0(FINE_POOL)[0], (6, 18))
    assert obs.price("USDC", "WETH", FINE_POOL) == pool_price
    assert obs.price("WETH", "USDC", FINE_POOL) == 1 / pool_price
    assert obs.price("ANY", "ANY", "no such pool") == 1
    with pytest.raises(ValueError, match="DAI"):
        obs.price("DAI", "WETH", FINE_POOL)


def test_the_tick_profile_walks_the_net_liquidity(deep_pool):
    env, _ = deep_pool
    obs = env.obs
    tick = obs.slot0(FINE_POOL)[1]
    alone = obs.tick_liquidities(FINE_POOL, tick, tick)
    assert list(alone) == ["current_tick_idx", "real_quantities", "liquidities", "lower_ticks"]
    assert alone["current_tick_idx"] == 0
    assert alone["liquidities"] == [10**20]
    assert alone["lower_ticks"] == [tick]
    wide = obs.tick_liquidities(FINE_POOL, from_tick=tick - 3, to_tick=tick + 2)
    assert wide["current_tick_idx"] == 3
    assert wide["lower_ticks"] == list(range(tick - 3, tick + 3))
    assert wide["liquidities"] == [10**20] * 6
    below, holding, above = wide["real_quantities"][2:5]
    assert below[0] == 0
    assert above[1] == 0
    assert all(isinstance(amount, Decimal) for amount in holding)
    for ticks in [(tick + 1, tick + 5), (tick - 5, tick - 1)]:
        with pytest.raises(AssertionError, match=r"^The current price of the pool must be in"):
            obs.tick_liquidities(FINE_POOL, *ticks)


def test_positions_are_reported_in_token_units(deep_pool):
    env, whale = deep_pool
    obs = env.obs
    tick = obs.slot0(FINE_POOL)[1]
    ticks = (tick - 60, tick + 60)
    assert obs.lp_portfolio([]) == obs.lp_fees([]) == obs.lp_quantities([]) == {}

    env.step([UniV3Quote(whale, FINE_POOL, (Decimal(1000), Decimal(1)), ticks)])
    (token_id,) = whale.erc721_portfolio()["UNI-V3-POS"][-1:]
    position = obs.nft_positions(token_id=token_id)
    assert list(position) == [
        "token0", "token1", "fee", "pool", "tick_range", "liquidity", "real_quantities",
        "uncollected_fees",
    ]  # fmt: skip
    assert position["pool"] == FINE_POOL
    assert position["fee"] == Decimal("0.0001")
    assert position["tick_range"] == ticks
    assert position["uncollected_fees"] == (0, 0)
    quantities = position["real_quantities"]
    assert obs.lp_quantities([token_id, token_id]) == {
        "USDC": 2 * quantities[0],
        "WETH": 2 * quantities[1],
    }
    assert obs.lp_portfolio([token_id]) == {"USDC": quantities[0], "WETH": quantities[1]}
    assert list(obs.lp_fees([token_id])) == ["USDC", "WETH"]

    manager = env.backend.name2address["NonfungiblePositionManager"]
    in_pool = obs.pool_positions(FINE_POOL, manager.lower(), *ticks)
    assert in_pool["owner"] == manager
    assert in_pool["liquidity"] == position["liquidity"]
    nobody = obs.pool_positions(FINE_POOL, "0x" + "00" * 19 + "01", -60, 60)
    assert nobody["liquidity"] == 0
    assert nobody["uncollected_fees"] == (0, 0)
    with pytest.raises(ContractLogicError, match="Invalid token ID"):
        obs.nft_positions(10**9)


OPERATOR = "0x" + "0e" * 20


def position_reads(obs, token_id):
    ids = [token_id]
    return (
        obs.nft_positions(token_id),
        obs.lp_portfolio(ids),
        obs.lp_fees(ids),
        obs.lp_quantities(ids),
    )


def lend(env, whale, ticks):
    """A new position of the whale's that has earned fees."""
    env.step([UniV3Quote(whale, FINE_POOL, (Decimal(1000), Decimal(1)), ticks)])
    env.step([UniV3Trade(whale, FINE_POOL, (Decimal(500), Decimal(0)))])
    return whale.erc721_portfolio()["UNI-V3-POS"][-1]


CHANGES = {
    "approve an operator": ("approve", lambda owner, token_id: [OPERATOR, token_id]),
    "approve for all": ("setApprovalForAll", lambda owner, token_id: [OPERATOR, True]),
    "transfer": ("transferFrom", lambda owner, token_id: [owner, OPERATOR, token_id]),
}


@pytest.mark.parametrize("change", CHANGES)
def test_a_position_reads_the_same_whoever_may_move_it(deep_pool, change):
    function, arguments = CHANGES[change]
    env, whale = deep_pool
    tick = env.obs.slot0(FINE_POOL)[1]
    token_id = lend(env, whale, (tick - 60, tick + 60))
    before = position_reads(env.obs, token_id)
    assert before[0]["uncollected_fees"][0] > 0

    manager = env.backend.get_contract("NonfungiblePositionManager")
    sent = getattr(manager.functions, function)
    env.backend.contract_transact(
        sent, arguments(whale.account.address, token_id), {"from": whale.account.address}
    )
    assert position_reads(env.obs, token_id) == before


def test_an_owner_who_approved_an_operator_still_withdraws(deep_pool):
    env, whale = deep_pool
    tick = env.obs.slot0(FINE_POOL)[1]
    ticks = (tick - 120, tick + 120)
    token_id = lend(env, whale, ticks)
    manager = env.backend.get_contract("NonfungiblePositionManager")
    env.backend.contract_transact(
        manager.functions.approve, [OPERATOR, token_id], {"from": whale.account.address}
    )

    held = env.obs.nft_positions(token_id)["liquidity"]
    env.step([UniV3Quote(whale, FINE_POOL, (Decimal(-1), Decimal(-1)), ticks, liquidity=held // 2)])
    assert env.obs.nft_positions(token_id)["liquidity"] == held - held // 2


@pytest.mark.parametrize(
    ("shares", "reported"),
    [
        ((0, 0), (0, 0)),
        ((Decimal(1) / 6, Decimal("0.25")), (Decimal(1) / 6, Decimal("0.25"))),
        ((0, Decimal("0.25")), (0, Decimal("0.25"))),
        ((Decimal("0.1"), Decimal("0.1")), (Decimal("0.1"), Decimal("0.1"))),
    ],
)
def test_the_protocol_fee_byte_is_token0_low_and_token1_high(deep_pool, shares, reported):
    env, whale = deep_pool
    env.step([UniV3SetFeeProtocol(whale, FINE_POOL, shares)])
    fees = env.obs.protocol_fees(FINE_POOL)
    assert fees == reported
    assert [type(fee) for fee in fees] == [type(fee) for fee in reported]


def test_the_base_observation_keeps_a_blocks_fees_and_remembers_decimals(deep_pool):
    env, whale = deep_pool
    obs = env.obs
    for _ in range(3):
        env.step([UniV3SetFeeProtocol(whale, FINE_POOL, (0, 0), gas_price=5)])
    assert obs.block_fees == [5]
    obs.date = "a date of the script's"
    next(env.iter_block())
    assert obs.date is None

    before = get_decimals.cache_info()
    assert obs.token_decimals("WETH") == 18
    assert get_decimals.cache_info().hits == before.hits + 1
    with pytest.raises(NotImplementedError, match=r"^Must be implemented by subclass\.$"):
        BaseObs(backend=env.backend).tokens()
