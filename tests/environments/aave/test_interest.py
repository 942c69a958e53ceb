from decimal import Decimal

import pytest
from environments.aave.ledger import RAY, SECONDS_PER_YEAR, borrow_rate, next_timestamp, owed
from support import Holder

from vorn.actions.aaveV3 import AAVEv3Borrow, AAVEv3Supply

BORROWED = 100 * 10**18


def episode(env, agent, mode):
    """Borrows WETH in the first block, then lets the debt run. Returns each block's figures."""
    blocks = env.iter_block()
    next(blocks)
    start = next_timestamp(env)
    env.step(
        [
            AAVEv3Supply(agent, "USDC", Decimal(400_000)),
            AAVEv3Borrow(agent, "WETH", Decimal(BORROWED) / 10**18, mode),
        ]
    )
    rate = borrow_rate(env, agent, "WETH", mode)
    figures = []
    for _ in blocks:
        env.step([])
        account = env.obs.get_user_account_data(agent.account.address, "WETH")
        figures.append((next_timestamp(env) - start, owed(env, agent, "WETH", mode), account))
    return rate, figures


@pytest.mark.parametrize("mode", ["variable", "stable"])
def test_debt_grows_each_simulated_second_at_the_pools_rate_and_again_in_the_next_episode(
    aave, mode
):
    agent = Holder(USDC=400_000)
    env = aave(agent)

    rate, figures = episode(env, agent, mode)
    assert rate > 0
    for elapsed, debt, account in figures:
        # The Pool compounds once a second.
        expected = BORROWED * (1 + Decimal(rate) / RAY / SECONDS_PER_YEAR) ** elapsed
        assert abs(debt - expected) <= 1, elapsed
        assert account.totalDebt == pytest.approx(Decimal(debt) / 10**18, abs=Decimal("1e-10"))
    # Reads run in the open block, one after the one just stepped.
    assert [elapsed for elapsed, *_ in figures] == [12 * (n + 2) for n in range(len(figures))]
    assert figures[-1][1] - BORROWED > 10**12

    env.reset()
    assert episode(env, agent, mode) == (rate, figures)
