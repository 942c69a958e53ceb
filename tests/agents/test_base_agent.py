"""Agents as a script sees them, and their accounts on a chain."""

import copy
import gc
import inspect
import logging
import pydoc
import weakref
from dataclasses import dataclass, fields
from datetime import datetime, timezone
from decimal import Decimal

import pytest
from environments.payments import Payments
from support import Holder, next_blocks

from vorn.actions import BaseAction
from vorn.agents import BaseAgent, MarketAgent
from vorn.config.deployments import get_address, get_token_sources
from vorn.network import LiveBackend

NOON = datetime(2024, 1, 1, 12, tzinfo=timezone.utc)
LARGEST_LOCAL = 114645632908233855836763006616766466838033906502273760817076898996956153511936


class Plain(BaseAgent):
    def reward(self, obs):
        return 1.5


@pytest.mark.parametrize(
    ("given", "kept"),
    [
        ({}, {"ETH": Decimal(10)}),
        ({"USDC": Decimal(1000)}, {"USDC": Decimal(1000), "ETH": Decimal(10)}),
        ({"ETH": Decimal(0)}, {"ETH": Decimal(0)}),
        ({"ETH": Decimal(-1), "DAI": Decimal(1)}, {"ETH": Decimal(-1), "DAI": Decimal(1)}),
    ],
)
def test_an_initial_portfolio_gets_default_ether_in_the_callers_own_mapping(given, kept):
    agent = Plain(given)
    assert agent.initial_portfolio is given
    assert list(given.items()) == list(kept.items())
    assert Plain(given).initial_portfolio == kept  # a second agent finds the ether there


def test_an_agent_starts_with_nothing_and_its_class_name():
    agent = Plain({})
    assert agent.name == "Plain"
    assert Plain({}, "Alice").name == "Alice"
    assert MarketAgent().name == "MarketAgent"
    for field in ("account", "original_address", "id"):
        assert getattr(agent, field) is None
    assert agent._assets == []
    assert agent._nfts == []
    assert agent._token_data == {}
    assert not hasattr(agent, "backend")
    assert agent.info() == {}
    assert agent.info() is not agent.info()

    class Thrifty(Plain):
        DEFAULT_ETH = Decimal(2)

    assert Thrifty({}).initial_portfolio == {"ETH": 2}


def test_holdings_are_tracked_once_each_in_order():
    agent = Plain({})
    for asset in ("ETH", "USDC", "ETH"):
        agent.add_asset(asset)
    for token_id in (5, 6, 5):
        agent.add_nft(token="UNI-V3-POS", token_id=token_id)
    assert agent._assets == ["ETH", "USDC"]
    assert agent._nfts == [("UNI-V3-POS", 5), ("UNI-V3-POS", 6)]


def test_wealth_is_the_decimal_sum_at_exactly_the_date():
    prices = {}
    agent = Plain({})
    agent.cache(prices)
    prices.update({"ETH": {NOON: Decimal(2000)}, "USDC": {NOON: Decimal(1)}})
    assert agent._wealth({"ETH": Decimal(2), "USDC": Decimal(100)}, NOON) == 4100
    assert agent._wealth({}, NOON) == 0
    with pytest.raises(KeyError):
        agent._wealth({"ETH": Decimal(1)}, NOON.replace(hour=13))
    with pytest.raises(KeyError):
        agent._wealth({"DAI": Decimal(1)}, NOON)
    assert Plain({}).wealth(NOON) == 0  # nothing tracked: nothing read


class Scripted(BaseAgent):
    """Replaces what the base operations call, to show that they reach the replacements."""

    def __init__(self, held):
        super().__init__({}, "Scripted")
        self.held = held
        self.extra = "an attribute of its own"

    def portfolio(self):
        return dict(self.held)

    def _wealth(self, portfolio, date):
        return ("wealth of", portfolio, date)

    def reward(self, obs):
        return self.wealth(obs)


def test_the_base_operations_reach_a_subclass_replacement():
    assert Scripted({}).done()
    assert not Scripted({"ETH": Decimal(1)}).done()
    assert Scripted({"ETH": 1}).reward(NOON) == ("wealth of", {"ETH": 1}, NOON)
    assert Scripted({}).extra == "an attribute of its own"


def test_agents_are_ordinary_python_objects():
    with pytest.raises(TypeError, match="abstract"):
        BaseAgent({})

    class Rewardless(BaseAgent):
        pass

    with pytest.raises(TypeError, match="reward"):
        Rewardless({})

    class Skipping(BaseAgent):
        def __init__(self):
            pass

        def reward(self, obs):
            return 0

    with pytest.raises(AttributeError):
        Skipping().done()
    with pytest.raises(AttributeError):
        Skipping().add_asset("ETH")

    agent = Plain({"USDC": Decimal(1)}, "Copied")
    twin = copy.deepcopy(agent)
    assert twin.name == "Copied"
    assert twin.initial_portfolio == agent.initial_portfolio
    assert twin.initial_portfolio is not agent.initial_portfolio
    assert isinstance(agent, BaseAgent)
    assert Plain.__mro__[1] is BaseAgent

    cycle = Plain({})
    cycle.me = cycle
    gone = weakref.ref(cycle)
    del cycle
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize(
    ("function", "parameters"),
    [
        (BaseAgent.__init__, ["self", "initial_portfolio", "name"]),
        (BaseAgent.fund_erc20, ["self", "token", "source", "quantity"]),
        (BaseAgent.fund_erc721, ["self", "token", "token_id", "source"]),
        (BaseAgent.approve, ["self", "grantee", "token"]),
        (BaseAgent._wealth, ["self", "portfolio", "date"]),
        (BaseAgent.reward, ["self", "obs"]),
    ],
)
def test_help_shows_signatures_and_documentation(function, parameters):
    assert list(inspect.signature(function).parameters) == parameters
    assert function.__doc__
    assert function.__doc__ in pydoc.render_doc(function)
    assert inspect.signature(BaseAgent.__init__).parameters["name"].default is None


def test_the_methods_are_declared_in_their_order():
    declared = [name for name in vars(BaseAgent) if inspect.isroutine(vars(BaseAgent)[name])]
    assert declared == [
        "__init__", "set_backend", "set_id", "cache", "add_asset", "add_nft",
        "create_web3_account", "quantity", "portfolio", "erc20_portfolio", "erc721_portfolio",
        "_wealth", "wealth", "erc20_wealth", "fund_erc20", "fund_erc721", "fund_eth",
        "_setup_erc20_forked", "_setup_erc20_local", "setup", "setup_live", "approve", "done",
        "info", "reward",
    ]  # fmt: skip


@dataclass
class Tip(BaseAction):
    amount: int = 0
    gas_price: int | None = None


def test_an_action_is_a_data_class_that_data_classes_extend():
    alice, bob = Plain({}, "Alice"), Plain({}, "Bob")
    assert [field.name for field in fields(BaseAction)] == ["agent"]
    assert fields(BaseAction)[0].type is BaseAgent
    assert BaseAction(alice) == BaseAction(agent=alice)
    assert BaseAction(alice) != BaseAction(bob)
    assert BaseAction(alice) != Tip(alice)
    assert Tip(alice, 3) == Tip(agent=alice, amount=3)
    assert [field.name for field in fields(Tip)] == ["agent", "amount", "gas_price"]
    assert repr(Tip(alice, 3)).startswith("Tip(agent=")
    with pytest.raises(TypeError):
        hash(BaseAction(alice))
    with pytest.raises(TypeError):
        BaseAction(alice) < BaseAction(alice)  # noqa: B015
    with pytest.raises(TypeError):
        BaseAction()
    assert BaseAction("not an agent").agent == "not an agent"
    action = Tip(alice)
    action.agent = bob
    assert action.agent is bob
    with pytest.raises(NotImplementedError, match=r"^Must be implemented by subclass\.$"):
        Tip(alice).encode(None)


@pytest.fixture
def chain(use_node, token_network, cleanup):
    """Resets a two-token protocol, with these agents, on a local or forked chain."""

    def make(kind, *agents, symbols=None):
        use_node(token_network.url)
        env = Payments(list(agents), next_blocks(token_network, 1), kind, symbols)
        cleanup.callback(env.disconnect)
        env.reset()
        return env

    return make


def test_a_local_chain_funds_tokens_then_ether_and_the_largest_amount(chain, caplog):
    caplog.set_level(logging.INFO, "vorn")
    most, none = Holder(USDC=-1, DAI="-1.0"), Holder(USDC=0)
    env = chain("local", most, none)
    first = env.backend.web3.eth.accounts[0]

    assert most._assets == ["USDC", "DAI", "ETH"]
    assert int(most.quantity("USDC") * 10**6) == LARGEST_LOCAL
    assert int(most.quantity("DAI") * 10**18) == LARGEST_LOCAL
    assert most.quantity("ETH") == most.quantity("0x" + "0" * 40) == 10
    assert none._assets == ["USDC", "ETH"]
    assert none.portfolio() == {"ETH": 10}
    assert none.erc20_portfolio() == {"USDC": 0}
    assert f"  Funded 0 USDC from {first} to Holder at address {none.account.address}" in (
        caplog.messages
    )
    assert f"Holder portfolio: {none.portfolio()}" in caplog.messages
    assert none.original_address == none.account.address

    # Another -1 finds less than that left, and an integer is raw units.
    with pytest.raises(AssertionError, match=rf"^Trying to fund {LARGEST_LOCAL} USDC from account"):
        none._setup_erc20_local("USDC", Decimal(-1))
    none.fund_erc20("USDC", first, 5)
    assert none.quantity("USDC") == Decimal("0.000005")
    old = none.account
    none.create_web3_account()
    assert none.account.address != old.address
    assert none.original_address == none.account.address
    none.initial_portfolio = {"USDC": 1}  # not a decimal
    with pytest.raises(AssertionError, match=r"^$"):
        none.setup()


def test_a_fork_funds_the_largest_amount_once(chain):
    most, late = Holder(USDC=-1), Holder(USDC=-1)
    whole, shared = get_token_sources("USDC")[:2]
    chain("forked", most)
    late.set_backend(most.backend)

    with pytest.raises(AssertionError, match=rf"^Trying to fund 1 USDC from account {whole} "):
        late.setup()
    assert most.quantity("USDC") > 0
    assert late._assets == []  # nothing was recorded as funded
    usdc = most.backend.get_contract("USDC")
    assert most.backend.contract_call(usdc.functions.balanceOf, [whole]) == 0
    assert most.backend.contract_call(usdc.functions.balanceOf, [shared]) > 0


def test_a_token_goes_by_its_registered_name_whatever_its_symbol(chain):
    # On the chain, DAI calls itself USDC, and USDC calls itself something nobody registered.
    agent = Holder(USDC=3, DAI=4)
    env = chain("local", agent, symbols={"DAI": "USDC", "USDC": "USDC.e"})
    usdc, dai = (get_address("Tokens", token) for token in ("USDC", "DAI"))

    assert agent.quantity(usdc) == agent.quantity("USDC") == 3
    assert agent.quantity(dai) == agent.quantity(dai.lower()) == agent.quantity("DAI") == 4
    assert env.obs.token_symbol(dai) == "DAI"
    assert env.obs.token_symbol(usdc.lower()) == "USDC"
    assert env.obs.token_decimals("DAI") == 18

    stranger = env.backend.deploy_live_contract("Tokens", "WBTC", ["Wrapped", "XBT", 8])
    assert env.obs.token_symbol(stranger.address) == "XBT"
    with pytest.raises(Exception):  # noqa: B017, PT011  an address with no token at all
        agent.quantity("0x" + "12" * 20)


def test_a_live_chain_funds_ether_only(use_node, token_network):
    use_node(token_network.url)
    backend = LiveBackend()
    backend.connect(next_blocks(token_network, 1))
    agent = Holder(ETH="0.5")
    agent.set_backend(backend)
    try:
        agent.setup()
        assert agent.quantity("ETH") == Decimal("0.5")
        agent.initial_portfolio["USDC"] = Decimal(1)
        with pytest.raises(
            NotImplementedError, match=r"^Unknown backend type: <class '.*LiveBackend'>\.$"
        ):
            agent.setup()
        assert agent._assets == ["ETH"]
        with pytest.raises(
            AssertionError, match=r"^Local backend required for method `_setup_erc20_local\(\)`\.$"
        ):
            agent._setup_erc20_local("USDC", Decimal(1))
    finally:
        backend.disconnect()
