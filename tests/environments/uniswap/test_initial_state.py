"""After the first reset a local pool stands exactly as the real one did."""

import time

import pytest
from environments.uniswap.scenes import AROUND, POOL, START_BLOCK, Scene
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from support import peak_growth
from web3.exceptions import ContractLogicError

from sandbox.pool_model import sqrt_price_at
from sandbox.synthetic import generate
from vorn.environments.uniswapV3 import UniV3Env, _create_tick_liquidity

STABLE = "DAI/USDC-0.05"  # Token0 has more decimals, and the ticks are negative.
PEG = -276_324
FULL = (-887_270, 887_270)


def state(env, pool):
    return (*env.obs.slot0(pool)[:2], env.obs.liquidity(pool))


def gapped(pool, tick):
    """Two ranges, with the price in the first and a gap between them."""
    base = tick - tick % 10
    scene = Scene(pool, tick).mint((base - 50, base + 50), 10**17 + 1)
    return scene.mint((base + 500, base + 600), 3 * 10**16 + 1)


SCENES = {
    "no history": Scene(),
    "everything burnt": Scene().mint(AROUND, 10**18).burn(AROUND, 10**18),
    "down through a gap": gapped(POOL, 200_315),
    "up through a gap": gapped(STABLE, PEG).swap_to(sqrt_price_at(PEG + 555) + 1),
    "within a gap": gapped(POOL, 200_315).swap_to(sqrt_price_at(200_500) + 1),
    "above all liquidity": gapped(POOL, 200_315).swap_to(sqrt_price_at(300_000) + 1),
    "below all liquidity": gapped(STABLE, PEG).swap_to(sqrt_price_at(-300_000) + 1),
    "fallen onto a boundary": gapped(STABLE, PEG).swap_to(sqrt_price_at(-276_380)),
    "risen onto a boundary": gapped(POOL, 200_315).swap_to(sqrt_price_at(200_810)),
    "equal decimals, on a boundary": gapped("USDC/USDT-0.05", 3).swap_to(sqrt_price_at(-50)),
    "full range, from the top": Scene().mint(FULL, 10**15 + 1).mint(AROUND, 10**18 + 7),
    "full range, from the bottom": Scene(STABLE, PEG).mint(FULL, 10**15 + 1),
    "a range that token0 cannot buy": (
        Scene(STABLE, PEG).mint(FULL, 10**15 + 1).mint((-887_000, -700_000), 10**22 + 1)
    ),
}


@pytest.mark.parametrize("name", SCENES)
def test_price_tick_and_every_range_are_exactly_as_recorded(staged, caplog, name):
    scene = SCENES[name]
    env = staged(scene)

    assert state(env, scene.pool) == scene.history.state(scene.pool, START_BLOCK)
    manager = env.backend.name2address["NonfungiblePositionManager"]
    for (_, lower, upper), position in scene.model.positions.items():
        held = env.obs.pool_positions(scene.pool, manager, lower, upper)["liquidity"]
        assert held == position.liquidity
    assert f"{scene.pool} price initialized" in caplog.messages


class BrokenRouter(UniV3Env):
    """Replaces one of the router's parameters of every swap, `broken` as (place, value)."""

    broken: tuple[int, object]

    def _setup_trade_in(self, *arguments):
        return self._break(super()._setup_trade_in(*arguments))

    def _setup_trade_out(self, *arguments):
        return self._break(super()._setup_trade_out(*arguments))

    def _break(self, parameters):
        place, value = self.broken
        return (*parameters[:place], value, *parameters[place + 1 :])


class SilentRefusals(UniV3Env):
    """Refuses every swap with web3's error made without a message, as an override may raise it."""

    def _trade(self, *arguments, **keywords):
        raise ContractLogicError()


@pytest.mark.parametrize(
    ("kind", "broken", "ending"),
    [
        (BrokenRouter, (4, 0), 'the last swap reverted with "Transaction too old"'),  # the deadline
        # A fee of no pool: no code to call.
        (BrokenRouter, (2, 1), "the last swap reverted without a reason"),
        (SilentRefusals, None, "the last swap reverted without a reason"),
    ],
)
def test_a_walk_that_every_swap_fails_says_why(serve_history, cleanup, kind, broken, ending):
    scene = SCENES["down through a gap"]
    serve_history(scene.history)
    dates = scene.history.date_range(START_BLOCK, scene.block)
    env = kind([], dates, [POOL], backend_type="local")
    env.broken = broken
    cleanup.callback(env.disconnect)
    with pytest.raises(RuntimeError) as raised:
        env.reset()
    assert str(raised.value) == f"{POOL} could not be brought to its recorded price: {ending}"


ticks = st.one_of(st.integers(-88_727, 88_727), st.integers(-30, 30)).map(lambda n: n * 10)
ranges = st.lists(ticks, min_size=2, max_size=2, unique=True).map(sorted).map(tuple)


@settings(
    max_examples=25,
    deadline=None,
    derandomize=True,
    suppress_health_check=[HealthCheck.function_scoped_fixture],
)
@given(
    pool=st.sampled_from([POOL, STABLE, "USDC/USDT-0.05"]),
    tick=st.integers(-400_000, 400_000) | st.integers(-300, 300),
    positions=st.dictionaries(ranges, st.integers(1, 10**24), max_size=4),
)
def test_any_pool_is_rebuilt_exactly(staged, pool, tick, positions):
    scene = Scene(pool, tick)
    for tick_range, liquidity in positions.items():
        scene.mint(tick_range, liquidity)
    assert state(staged(scene), pool) == scene.history.state(pool, START_BLOCK)


def buckets_of(history, spacing):
    net = {}
    for event in history.events:
        if sign := {"Mint": 1, "Burn": -1}.get(event.name):
            key = f"{event.args['tickLower']}:{event.args['tickUpper']}"
            net[key] = net.get(key, 0) + sign * event.args["amount"]
    return len(_create_tick_liquidity(net, spacing))


def test_set_up_grows_with_ranges_plus_buckets_not_their_product(local_env):
    """A full range at spacing 1 alone covers 1.77 million buckets, and one in 25 ranges is one."""
    costs = {}
    for pool, spacing, ranges in [
        (POOL, 10, 1_000),
        (POOL, 10, 5_000),
        ("DAI/USDC-0.01", 1, 5_000),
    ]:
        history = generate(pool, 1, ranges=ranges)
        with peak_growth() as growth:
            started = time.perf_counter()
            env = local_env(history, history.start_block, history.end_block)
            seconds = time.perf_counter() - started
        assert state(env, pool) == history.state(pool, history.start_block)
        assert len(env._pos_map) == ranges
        costs[spacing, ranges] = (seconds, growth(), buckets_of(history, spacing))
        env.disconnect()

    (seconds, memory, buckets), (more_seconds, more_memory, _) = costs[10, 1_000], costs[10, 5_000]
    assert more_seconds < 5 * 2 * seconds
    assert more_memory < 5 * 2 * max(memory, 2**20)
    finest_seconds, finest_memory, finest_buckets = costs[1, 5_000]
    assert finest_buckets > 1_700_000
    # Each bucket more may cost a few microseconds and a few hundred bytes; the product would
    # cost two hundred times as many, for every full range over each of them.
    extra = finest_buckets - buckets
    assert finest_seconds - more_seconds < 2 + extra * 4e-6
    assert finest_memory - more_memory < 2**26 + extra * 300
