"""Raw figures of the forked market, read through the environment's own backend."""

from typing import Literal

from sandbox.artefacts import published
from vorn.agents import BaseAgent
from vorn.environments.aaveV3 import AAVEv3Env

RAY = 10**27
SECONDS_PER_YEAR = 365 * 24 * 3600

_STABLE_DEBT_ABI = published("@aave/core-v3", "StableDebtToken").abi


def call(env: AAVEv3Env, name: str, function: str, *args):
    contract = env.backend.get_contract(name)
    return env.backend.contract_call(getattr(contract.functions, function), list(args))


def held(env: AAVEv3Env, agent: BaseAgent | str, token: str) -> int:
    """The raw balance of a token."""
    return call(env, token, "balanceOf", _address(agent))


def reserve(env: AAVEv3Env, token: str) -> tuple:
    return call(env, "Pool", "getReserveData", env.backend.name2address[token])


def supplied(env: AAVEv3Env, agent: BaseAgent, token: str) -> int:
    """The raw balance of the reserve's aToken, interest included."""
    return _token_balance(env, reserve(env, token)[8], agent)


def owed(env: AAVEv3Env, agent: BaseAgent, token: str, mode: Literal["stable", "variable"]) -> int:
    """The raw debt in one mode, interest included."""
    return _token_balance(env, reserve(env, token)[9 if mode == "stable" else 10], agent)


def borrow_rate(env: AAVEv3Env, agent: BaseAgent, token: str, mode: str) -> int:
    """The yearly rate, in rays, at which the agent's debt grows now."""
    if mode == "variable":
        return reserve(env, token)[4]
    debt_token = env.backend.web3.eth.contract(reserve(env, token)[9], abi=_STABLE_DEBT_ABI)
    return env.backend.contract_call(debt_token.functions.getUserStableRate, [_address(agent)])


def next_timestamp(env: AAVEv3Env) -> int:
    """The time of the open block, in which the next transactions and reads run."""
    return env.backend.web3.eth.get_block("pending")["timestamp"]


def _token_balance(env: AAVEv3Env, address: str, agent: BaseAgent) -> int:
    token = env.backend.web3_contract(address, "ERC20")
    return env.backend.contract_call(token.functions.balanceOf, [agent.account.address])


def _address(holder: BaseAgent | str) -> str:
    return holder if isinstance(holder, str) else holder.account.address
