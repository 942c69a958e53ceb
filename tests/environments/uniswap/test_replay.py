"""The replayed market is the recorded one, and keeps running when agents push it off course."""

from decimal import Decimal

import pytest
from environments.uniswap.scenes import (
    AROUND,
    MANAGER,
    POOL,
    START_BLOCK,
    TICK,
    VAULT,
    Scene,
    collect,
    positions,
    quote,
    replay,
    trade,
)
from support import Holder, next_blocks

from sandbox.anvil import Anvil
from sandbox.history import History
from sandbox.pool_model import PoolModel, sqrt_price_at
from sandbox.synthetic import generate
from sandbox.uniswap import deploy_uniswap
from vorn.actions.uniswapV3 import UniV3Quote, UniV3Trade
from vorn.environments.uniswapV3 import UniV3Env

RECORDED_POOLS = ["USDC/WETH-0.3", "DAI/USDC-0.05", "UNI/WETH-0.3"]
MID_HISTORY, END_OF_HISTORY = 12_373_000, 12_376_625
WIDE = (190_000, 210_000)


def rich():
    return Holder(USDC=10**12, WETH=10**9)


def only(history, pools):
    return History(event for event in history.events if event.pool in pools)


def assert_follows(env, history):
    for block in env.iter_block():
        env.step(env.market_actions([]))
        for pool in history.pools:
            sqrt_price, _, liquidity = history.state(pool, block)
            assert env.obs.liquidity(pool) == liquidity
            assert (env.obs.slot0(pool)[0] / sqrt_price) ** 2 == pytest.approx(1, abs=1e-9)


@pytest.mark.parametrize("pools", [*([pool] for pool in RECORDED_POOLS), RECORDED_POOLS], ids=str)
def test_mainnet_history_replays_as_it_was_recorded(recorded_history, local_env, pools):
    history = only(recorded_history, pools)
    # A start block with a swap in it: that swap must not be made twice.
    first = next(e.block for e in history.events if e.block > MID_HISTORY and e.name == "Swap")
    env = local_env(history, first, END_OF_HISTORY)

    for pool in pools:
        assert env.obs.slot0(pool)[0] == history.state(pool, first).sqrt_price
    assert_follows(env, history)


@pytest.mark.parametrize("pool", [POOL, "WBTC/WETH-0.3", "WETH/USDT-0.05", "USDC/USDT-0.01"])
def test_generated_history_replays_as_it_was_recorded(local_env, pool):
    history = generate(pool, 500, ranges=40, position_changes_per_block=0.3)
    assert_follows(local_env(history, history.start_block, history.end_block), history)


@pytest.mark.parametrize("pool", RECORDED_POOLS)
@pytest.mark.parametrize("factor", [Decimal("1.05"), Decimal("0.95")])
def test_mainnet_history_survives_an_agent_that_moves_the_price(
    recorded_history, local_env, pool, factor
):
    history = only(recorded_history, [pool])
    agent = Holder(**dict.fromkeys(pool.split("-")[0].split("/"), 10**12))
    env = local_env(history, MID_HISTORY, END_OF_HISTORY, agent)
    limit = (Decimal(env.obs.slot0(pool)[0]) / 2**96) ** 2 * factor
    quantities = (Decimal(0), Decimal(10**11)) if factor > 1 else (Decimal(10**11), Decimal(0))

    env.step([UniV3Trade(agent, pool, quantities, price_limit=limit)])
    assert float((Decimal(env.obs.slot0(pool)[0]) / 2**96) ** 2 / limit) == pytest.approx(1)
    replay(env)

    # Every recorded range ends with its recorded liquidity, whatever that cost at the moved price.
    net = {}
    for event in history.events:
        if sign := {"Mint": 1, "Burn": -1}.get(event.name):
            ticks = event.args["tickLower"], event.args["tickUpper"]
            net[ticks] = net.get(ticks, 0) + sign * event.args["amount"]
    manager = env.backend.name2address["NonfungiblePositionManager"]
    assert {each: env.obs.pool_positions(pool, manager, *each)["liquidity"] for each in net} == net


def test_a_provider_in_mainnet_history_earns_what_an_independent_model_says(
    recorded_history, local_env
):
    pool, ticks = "USDC/WETH-0.3", (193_200, 196_200)
    history = only(recorded_history, [pool])
    agent = Holder(USDC=50_000, WETH=15)
    env = local_env(history, MID_HISTORY, END_OF_HISTORY, agent)
    env.step([UniV3Quote(agent, pool, (Decimal(50_000), Decimal(15)), ticks)])
    liquidity = positions(env, agent)[0]["liquidity"]
    replay(env)

    model = PoolModel(3000, history.state(pool, MID_HISTORY).sqrt_price)
    model.mint("agent", *ticks, liquidity)
    for event in history.events:
        args = event.args
        if event.name in ("Mint", "Burn"):
            change = model.mint if event.name == "Mint" else model.burn
            change("market", args["tickLower"], args["tickUpper"], args["amount"])
        elif event.name == "Swap" and event.block > MID_HISTORY:
            down, (output, paid) = args["amount0"] > 0, sorted([args["amount0"], args["amount1"]])
            tried = model.quote(down, paid)
            model.swap(down, paid if output in (tried.amount0, tried.amount1) else output)
    fee0, fee1 = model.fees_earned("agent", *ticks)
    fees = (Decimal(fee0) / 10**6, Decimal(fee1) / 10**18)
    assert min(fees) > 0

    before = agent.erc20_portfolio()
    env.step([collect(agent, ticks, pool)])
    assert tuple(agent.quantity(token) - before[token] for token in before) == fees

    usdc, weth = positions(env, agent)[0]["real_quantities"]
    env.step([UniV3Quote(agent, pool, (-usdc, -weth), ticks), collect(agent, ticks, pool)])
    assert env.obs.lp_portfolio(agent.erc721_portfolio()["UNI-V3-POS"]) == {"USDC": 0, "WETH": 0}


def test_a_second_episode_is_exactly_the_first(local_env):
    history = generate(POOL, 150, ranges=20, position_changes_per_block=0.5)
    agent = rich()
    env = local_env(history, history.start_block, history.end_block, agent)
    actions = {
        history.start_block + 40: [quote(agent, 200_000, 100, WIDE), trade(agent, 10**6, 0)],
        history.start_block + 90: [quote(agent, 2_000, 1, WIDE), collect(agent, WIDE)],
    }

    def episode():
        replay(env, actions)
        outcome = env.obs.slot0(POOL), agent.portfolio(), positions(env, agent), dict(env._pos_map)
        env.reset()
        return outcome

    assert episode() == episode()


def test_events_that_move_nothing_make_no_action_and_a_tiny_burn_still_burns(staged):
    scene = Scene().mint(AROUND, 10**18).mint((250_000, 250_010), 5).begin()
    scene.burn(AROUND, 0).burn((250_000, 250_010), 3)
    scene.swap(True, 1).events[-1].args.update(amount0=0, amount1=0)
    assert scene.events[-2].args["amount0"] == 0
    env = staged(scene)

    assert [len(env.market_actions([])) for _ in env.iter_block()] == [0, 0, 1, 0]
    replay(env)
    assert env.obs.ticks(POOL, 250_000)[0] == 2


def test_a_one_sided_mint_is_replayed_though_the_price_has_been_moved_into_it(staged):
    above = (200_400, 200_500)
    agent = rich()
    env = staged(Scene().mint(WIDE, 10**17).begin().mint(above, 10**18 + 1), agent)
    limit = (Decimal(sqrt_price_at(200_450)) / 2**96) ** 2

    replay(env, {START_BLOCK + 1: [trade(agent, 0, 10**6, price_limit=limit)]})

    assert env.obs.liquidity(POOL) == 10**17 + 10**18 + 1


@pytest.mark.parametrize("down", [True, False])
def test_a_swap_that_no_longer_fits_fills_what_is_left_and_then_is_skipped(staged, caplog, down):
    scene = Scene().mint(AROUND, 10**16).begin()
    scene.swap(down, 2_500 * 10**6 if down else 10**18).swap(down, 10**6 if down else 10**15)
    scene.swap(not down, 10**15 if down else 10**6)
    agent = rich()
    env = staged(scene, agent)
    edge = (Decimal(sqrt_price_at(200_010 if down else 200_590)) / 2**96) ** 2
    push = trade(agent, *((10**6, 0) if down else (0, 10**3)), price_limit=edge)

    replay(env, {START_BLOCK: [push]})

    skipped = [line for line in caplog.messages if line.startswith("Skipped a recorded swap")]
    assert [line[-8:] for line in skipped] == [str(START_BLOCK + 2)]
    assert env.obs.liquidity(POOL) == 10**16  # The last swap brought the price back.


def test_the_market_pays_no_more_than_recorded_for_a_swap_that_cannot_be_filled(staged):
    full = (-887_270, 887_270)
    scene = Scene().mint(AROUND, 10**16).begin().swap(False, 10**18)
    agent = rich()
    env = staged(scene, agent)
    edge = (Decimal(sqrt_price_at(200_590)) / 2**96) ** 2
    env.step([trade(agent, 0, 10**3, price_limit=edge), quote(agent, 1, 1, full)])
    before = env.agents[0].quantity("WETH")

    replay(env)

    assert before - env.agents[0].quantity("WETH") == 1


def test_a_mint_for_which_an_agent_has_left_no_room_is_skipped(staged, caplog):
    agent = Holder(USDC=-1, WETH=-1)
    env = staged(Scene().mint(WIDE, 10**17).begin().mint(AROUND, 10**30), agent)
    most = env.backend.get_contract(POOL).functions.maxLiquidityPerTick().call()
    usdc = PoolModel(500, env.obs.slot0(POOL)[0]).amounts(*AROUND, most)[0]
    env._mint(agent, POOL, (usdc, 2**127), AROUND)

    replay(env)

    assert any(line.startswith("Skipped a recorded mint") for line in caplog.messages)


def test_on_a_fork_a_burn_takes_the_owners_then_the_managers_but_never_an_agents(
    warehouse, use_node, cleanup
):
    anvil = cleanup.enter_context(Anvil())
    uniswap = deploy_uniswap(anvil, [POOL])
    uniswap.initialize(POOL, sqrt_price_at(TICK))
    uniswap.add_liquidity(POOL, AROUND, 500, owner=anvil.web3.to_checksum_address(VAULT))
    uniswap.add_liquidity(POOL, AROUND, 10**15)
    scene = Scene().mint(AROUND, 500, VAULT).mint(AROUND, 10**18).begin()
    scene.events.clear()
    scene.block = anvil.web3.eth.block_number
    scene.mint(AROUND, 300, VAULT).burn(AROUND, 700, VAULT)
    scene.burn(AROUND, 10**17).burn(AROUND, 10**17)  # More than the manager holds on this fork.
    warehouse.store_events(scene.events)
    use_node(anvil.url)
    agent = rich()
    env = UniV3Env([agent], next_blocks(anvil, 4), [POOL])
    cleanup.callback(env.disconnect)
    env.reset()
    env.step([quote(agent, 2_000, 1), quote(agent, 2_000, 1, WIDE)])
    own = positions(env, agent)[0]["liquidity"]

    held = []
    for _ in env.iter_block():
        env.step(env.market_actions([]))
        vault, manager = (env.obs.pool_positions(POOL, o, *AROUND) for o in (VAULT, MANAGER))
        held.append((vault["liquidity"], manager["liquidity"] - own))

    assert held == [(500, 10**15), (500, 10**15 + 300), (0, 10**15 + 100), (0, 0), (0, 0)]
    env.step([quote(agent, -1, -1, liquidity=own), collect(agent)])
