"""Episodes, funds and position NFTs, on a local and on a forked chain."""

from decimal import Decimal

from environments.uniswap.scenes import POOL, quote
from support import Holder

from vorn.config.deployments import get_token_sources


class Counting(Holder):
    """Its reward reads its positions, as a liquidity provider's would."""

    def reward(self, obs):
        return float(len(self.erc721_portfolio().get("UNI-V3-POS", [])))


def test_a_second_episode_forgets_the_positions_of_the_first(market):
    agent = Counting(USDC=10**5, WETH=100)
    env = market(agent)
    env.step([quote(agent, 1000, 1)])
    assert [token for token, _ in agent._nfts] == ["UNI-V3-POS"]
    assert env.rewards.tolist() == [0.0, 1.0]

    env.reset()

    assert agent._nfts == []
    assert env.rewards.tolist() == [0.0, 0.0]
    env.step([quote(agent, 1000, 1)])
    assert env.rewards.tolist() == [0.0, 1.0]


def test_the_market_agent_can_pay_for_anything_and_leaves_the_largest_funding(market):
    agent = Holder(USDC=-1)
    env = market(agent)
    market_agent = env.agents[0]
    usdc = env.backend.get_contract("USDC")

    assert market_agent.quantity("ETH") == Decimal("1e15")
    for token in env.obs.tokens():
        assert market_agent.quantity(token) > 10**20
    if type(env.backend).__name__ == "ForkedBackend":
        whole = get_token_sources("USDC")[0]
        assert env.backend.contract_call(usdc.functions.balanceOf, [whole]) == 0
        assert agent.quantity("USDC") > market_agent.quantity("USDC")

    env.disconnect()  # the market's answers read no chain
    assert market_agent.reward(env.obs) == 0.0
    assert market_agent.done() is False


def test_a_position_nft_changes_hands_and_leaves_the_old_owners_records(market):
    first, second = Holder(USDC=10**5, WETH=100), Holder()
    env = market(first, second)
    env.step([quote(first, 1000, 1)])
    (token_id,) = first.erc721_portfolio()["UNI-V3-POS"]
    assert first.quantity("UNI-V3-POS") == 1
    assert "UNI-V3-POS" in first.portfolio()

    second.fund_erc721("UNI-V3-POS", token_id, first.account.address)
    second.fund_erc721(token="UNI-V3-POS", token_id=token_id, source=first.account.address)

    assert second._nfts == [("UNI-V3-POS", token_id)]
    assert second.erc721_portfolio() == {"UNI-V3-POS": [token_id]}
    assert first.erc721_portfolio() == {}
    assert first._nfts == []
    assert first.quantity("UNI-V3-POS") == 0
    assert env.obs.nft_positions(token_id)["pool"] == POOL
