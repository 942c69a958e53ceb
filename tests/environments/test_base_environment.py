"""The simulation loop, through a protocol of two tokens that agents pay each other in."""

import gc
import inspect
import logging
import pydoc
import weakref
from collections.abc import Generator
from datetime import datetime, timezone

import numpy as np
import pytest
from environments.payments import CONTRACTS, TOKENS, Pay, Payments, Wave
from support import Holder, next_blocks

from sandbox.anvil import Anvil
from sandbox.artefacts import deploy_token
from vorn.agents import MarketAgent
from vorn.environments.orvane import OFF_CHAIN_OBS, BaseEnvironment
from vorn.market_models import BaseMarketModel
from vorn.network import ForkedBackend, LiveBackend, LocalBackend

RULE = "=" * 42 + "\n"
BANNERS = {
    "=============== CONNECT NETWORK =============",
    "SUCCESS",
    "=============== SETUP CONTRACTS =============",
    "============== SETUP AGENTS ==============",
    "=============== INITIALIZE STATE =============",
    RULE,
}


class Approving(Holder):
    """Remembers its approvals, which the base operation still sends."""

    def __init__(self, **amounts):
        super().__init__(**amounts)
        self.approvals = []

    def approve(self, grantee, token):
        self.approvals.append((grantee, token))
        return super().approve(grantee, token)


def raw_usdc(agent):
    return int(agent.quantity("USDC") * 10**6)


@pytest.fixture(params=["local", "forked", "live"])
def world(request, use_node, cleanup):
    """Makes a `Payments` on each kind of backend, with its log lines and `mine_block` calls."""

    def make(*agents):
        anvil = request.getfixturevalue("token_network")
        if request.param == "live":
            anvil = cleanup.enter_context(Anvil())
            for token in TOKENS:
                deploy_token(anvil, token)
        use_node(anvil.url)
        env = Payments(list(agents), next_blocks(anvil, 3), request.param)
        cleanup.callback(env.disconnect)
        if request.param == "live":
            anvil.rpc("evm_setIntervalMining", 1)

        mine = env.backend.mine_block

        def mine_and_note():
            env.events.append("mine_block")
            mine()

        env.backend.mine_block = mine_and_note
        handler = logging.Handler()
        handler.emit = lambda record: env.events.append(record.getMessage())
        logging.getLogger("vorn").addHandler(handler)
        cleanup.callback(logging.getLogger("vorn").removeHandler, handler)
        return env, anvil

    make.kind = request.param
    return make


def test_two_episodes_run_on_every_kind_of_chain(world, capsys):
    alice, bob = Approving(USDC=100), Approving(USDC=0)
    env, anvil = world(alice, bob)
    kind = world.kind
    backend_class = {"local": LocalBackend, "forked": ForkedBackend, "live": LiveBackend}[kind]
    assert type(env.backend) is backend_class
    assert env.obs.block is None

    obs = env.reset()

    loop = [e for e in env.events if e in BANNERS or not isinstance(e, str) or " " not in e]
    agents_phase = ["mine_block"] * 3 if kind != "live" else []
    expected = [
        "=============== CONNECT NETWORK =============",
        "SUCCESS",
        RULE,
        *(
            ["=============== SETUP CONTRACTS =============", "setup_contracts_local", RULE]
            if kind == "local"
            else ["setup_contracts_forked"]
        ),
        "mine_block",
        "============== SETUP AGENTS ==============",
        *agents_phase,
        RULE,
        *(
            [
                "=============== INITIALIZE STATE =============",
                "mine_block",
                "initialize_state",
                RULE,
            ]
            if kind == "local"
            else []
        ),
        "mine_block",
    ]
    assert loop == expected
    assert obs is env.obs
    assert obs.block == env.backend.start_block
    approvals = [(c, t) for t in TOKENS for c in CONTRACTS]
    assert alice.approvals == approvals
    assert bob.approvals == approvals
    market = env.agents[0]
    usdc = env.backend.get_contract("USDC")
    allowance = env.backend.contract_call(
        usdc.functions.allowance, [market.account.address, env.backend.name2address["DAI"]]
    )
    assert allowance == (0 if kind == "live" else 2**256 - 1)
    printed = capsys.readouterr().out.splitlines()
    assert printed == ([str(agent) for agent in env.agents] if kind == "live" else [])
    assert env.rewards.tolist() == [0.0, 0.0, 0.0]
    assert env.dones.dtype == np.float32
    # Off a live chain everybody holds ether; the market is never done.
    assert env.dones.tolist() == ([0.0, 1.0, 1.0] if kind == "live" else [0.0, 0.0, 0.0])
    assert env.infos == {0: {}, 1: {}, 2: {}}

    if kind == "live":
        anvil.transact(deploy_token(anvil, "USDC"), "mint", alice.account.address, 100 * 10**6)
    walked = []
    for block in env.iter_block():
        assert obs.date is None
        assert obs.block == block
        walked.append(block)
        env.events.clear()
        actions = [Pay(alice, bob, 10**6, gas_price=3), Wave(bob, gas_price=7)]
        result = env.step(actions + env.market_actions(actions))
        assert env.events == [
            "_contract_corrections",
            f"======= BLOCK {block}: 2 ACTIONS =======",
            ("_step", 2),
            RULE,
            "mine_block",
        ]
        assert result[0] is obs
        assert obs.block_fees == [3, 7]
        obs.date = "set by the script"
    assert walked == list(range(walked[0], walked[0] + len(walked)))
    assert len(walked) >= 3
    assert raw_usdc(alice) == 10**8 - len(walked) * 10**6
    assert raw_usdc(bob) == len(walked) * 10**6

    env.events.clear()
    env.agents[0].marker = "added attribute"
    assert env.reset() is obs
    assert env.events == ["mine_block"]
    assert obs.block == env.backend.start_block
    assert env.agents[0].marker == "added attribute"
    episode_two = 10**8 if kind != "live" else 10**8 - len(walked) * 10**6
    assert raw_usdc(alice) == episode_two
    assert len(alice.approvals) == 4  # nobody is set up again


def test_an_empty_step_still_collects_answers_and_mines(world):
    env, _ = world()
    env.reset()
    env.events.clear()

    obs, rewards, dones, infos = env.step([])

    assert env.events[1] == f"======= BLOCK {obs.block}: 0 ACTIONS ======="
    assert env.events.count("mine_block") == 1
    assert obs.block_fees == []
    assert rewards.tolist() == [0.0]
    assert dones.dtype == np.float32
    assert infos == {0: {}}


class Scripted(BaseMarketModel):
    def __init__(self, market_agent):
        super().__init__(market_agent=market_agent)
        self.answer = []
        self.asked = []

    def predict(self, obs, agents_actions):
        self.asked.append((obs, agents_actions))
        return self.answer


def test_the_market_model_is_asked_with_the_agents_actions():
    env = Payments([], next_dates(), "local")
    assert env.market_actions([]) == []
    env.market_model = Scripted(env.agents[0])
    actions = [Wave(env.agents[0])]
    assert env.market_actions(actions) is env.market_model.answer
    assert env.market_model.asked == [(env.obs, actions)]
    env.market_model.answer = None
    assert env.market_actions(actions) is None
    env.market_model.answer = (Wave(env.agents[0]),)
    with pytest.raises(TypeError):
        env.market_actions(actions)


def next_dates():
    return datetime(2024, 1, 1, tzinfo=timezone.utc), datetime(2024, 1, 2, tzinfo=timezone.utc)


def test_construction_registers_the_agents_behind_a_new_market_agent():
    alice = Holder()
    agents = [alice, alice]
    prices = {"USDC": {}}
    env = Payments(agents, next_dates(), "local")
    assert agents == [alice, alice]
    assert isinstance(env.agents[0], MarketAgent)
    assert env.agents[1:] == agents
    assert alice.id == 2
    assert alice.backend is env.backend
    assert env.agents[0]._token_data is alice._token_data
    assert env.port is None
    assert OFF_CHAIN_OBS == ()

    shared = Payments([alice], next_dates(), "forked")
    shared.__init__([alice], next_dates(), "forked")
    BaseEnvironment.__init__(shared, next_dates(), [alice], "live", 8545, prices)
    assert alice._token_data is prices
    assert type(shared.backend) is LiveBackend
    assert alice.id == 1


@pytest.mark.parametrize(
    ("arguments", "error", "text"),
    [
        ((next_dates(), [], "Local"), ValueError, r"\['forked', 'local', 'live'\], got Local$"),
        ((next_dates(), [], " local"), ValueError, "got  local$"),
        ((next_dates(), [], None), ValueError, "got None$"),
        ((list(next_dates()), [], "local"), TypeError, None),
        ((next_dates(), (), "local"), TypeError, None),
        ((next_dates(), [], "local", "8545"), TypeError, None),
        ((next_dates(), [], "local", None, []), TypeError, None),
    ],
)
def test_bad_construction_is_refused(arguments, error, text):
    class Bare(Payments):
        def __init__(self):
            pass

    env = Bare()
    with pytest.raises(error, match=text):
        BaseEnvironment.__init__(env, *arguments)


def test_an_environment_is_an_ordinary_python_object():
    signature = inspect.signature(BaseEnvironment.__init__)
    assert list(signature.parameters) == [
        "self",
        "date_range",
        "agents",
        "backend_type",
        "port",
        "token_data",
    ]
    assert signature.parameters["backend_type"].default == "forked"
    assert "Carry out the actions in order" in pydoc.render_doc(
        BaseEnvironment.step, renderer=pydoc.plaintext
    )
    env = Payments([Holder()], next_dates(), "local")
    assert isinstance(env.iter_block(), Generator)
    env.me = env
    gone = weakref.ref(env)
    del env
    gc.collect()
    assert gone() is None


def test_the_hooks_are_abstract_and_a_missing_base_constructor_is_an_error():
    with pytest.raises(TypeError, match="abstract"):
        BaseEnvironment(next_dates(), [])

    class Incomplete(BaseEnvironment):
        def setup_contracts_local(self):
            return []

    with pytest.raises(TypeError, match="_step"):
        Incomplete(next_dates(), [])

    class Skipping(Payments):
        def __init__(self):
            pass

    with pytest.raises(AttributeError):
        Skipping().reset()
    with pytest.raises(AttributeError):
        Skipping().step([])


def test_iter_block_is_lazy_and_refuses_batches_when_it_starts(use_node, token_network):
    use_node(token_network.url)
    dates = next_blocks(token_network, 2)
    env = Payments([], dates, "local")
    walk = env.iter_block(1)
    assert env.obs.block is None
    with pytest.raises(Exception, match=r"^Batches are no longer supported\.$"):
        next(walk)
    with pytest.raises(StopIteration):
        next(walk)
    with pytest.raises(TypeError):
        env.iter_block("1")
    with pytest.raises(TypeError):
        env.step(())

    blocks = list(env.iter_block(batch_size=-3))
    assert len(blocks) == 3
    assert env.obs.block == blocks[-1]
    single = Payments([], (dates[1], dates[1]), "local")
    assert list(single.iter_block()) == blocks[-1:]
    backwards = Payments([], dates[::-1], "local")
    assert list(backwards.iter_block()) == []
    assert backwards.obs.block is None
    first = env.iter_block()
    assert next(first) == blocks[0]
    first.close()
    assert list(first) == []


class Touchy(Holder):
    def __init__(self, error):
        super().__init__()
        self.error = error

    def reward(self, obs):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt(), ValueError("no reward")])
def test_an_error_in_a_reward_reaches_the_script(use_node, token_network, error):
    use_node(token_network.url)
    env = Payments([Touchy(error)], next_blocks(token_network, 1), "local")
    try:
        with pytest.raises(type(error)):
            env.reset()
        env.agents[1].error = None.__class__  # a reward that raises something that is no error
        with pytest.raises(TypeError):
            env.step([])
    finally:
        env.disconnect()
