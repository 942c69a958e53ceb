"""An hour of the USDC/WETH 0.05% pool: one agent provides liquidity, another sells WETH."""

from datetime import datetime, timezone
from decimal import Decimal

from vorn.actions import BaseAction
from vorn.actions.uniswapV3 import UniV3Collect, UniV3Quote, UniV3Trade
from vorn.agents import BaseAgent
from vorn.environments.uniswapV3 import UniV3Env
from vorn.observations.uniswapV3 import UniV3Obs

POOL = "USDC/WETH-0.05"
START = datetime(2023, 6, 17, 0, 0, tzinfo=timezone.utc)
END = datetime(2023, 6, 17, 1, 0, tzinfo=timezone.utc)


class Agent(BaseAgent):
    """Rewarded with what it holds, valued in USDC at the pool's price."""

    def reward(self, obs: UniV3Obs) -> float:
        weth_price = obs.price("WETH", "USDC", POOL)
        return float(self.quantity("USDC") + self.quantity("WETH") * weth_price)


provider = Agent({"USDC": Decimal(20_000), "WETH": Decimal(10)}, name="provider")
trader = Agent({"WETH": Decimal(10)}, name="trader")
env = UniV3Env([provider, trader], (START, END), [POOL], backend_type="local")

obs = env.reset()
before = env.rewards
spacing = obs.tick_spacing(POOL)
tick = obs.slot0(POOL)[1] // spacing * spacing
ticks = (tick - 1_000, tick + 1_000)  # about 10% either side of the price

for block in env.iter_block():
    actions: list[BaseAction] = []
    if block == env.backend.start_block:
        actions.append(UniV3Quote(provider, POOL, (Decimal(20_000), Decimal(10)), ticks))
    if block % 50 == 0:
        actions.append(UniV3Trade(trader, POOL, (Decimal(0), Decimal("0.5"))))
    obs, rewards, dones, infos = env.step(actions + env.market_actions(actions))

# Take the liquidity out, and collect it with the fees.
(position,) = provider.erc721_portfolio()["UNI-V3-POS"]
fees = obs.lp_fees([position])
usdc, weth = obs.nft_positions(position)["real_quantities"]
everything = (Decimal(10**9), Decimal(10**9))
obs, after, dones, infos = env.step(
    [
        UniV3Quote(provider, POOL, (-usdc, -weth), ticks),
        UniV3Collect(provider, POOL, everything, ticks),
    ]
)
env.disconnect()

print(f"The provider earned {fees['USDC']:.2f} USDC and {fees['WETH']:.6f} WETH in fees.")
for agent in (provider, trader):
    start, end = before[agent.id], after[agent.id]
    print(f"{agent.name} was worth {start:,.2f} USDC at the start and {end:,.2f} at the end.")
