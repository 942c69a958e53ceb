"""A protocol of two tokens that agents pay each other in: the least that an environment is."""

from dataclasses import dataclass

from vorn.actions import BaseAction
from vorn.agents import BaseAgent
from vorn.config.deployments import get_address, get_decimals
from vorn.environments.orvane import BaseEnvironment
from vorn.observations import BaseObs

TOKENS = ["USDC", "DAI"]
CONTRACTS = ["DAI", "USDC"]  # a token is a contract that an agent may approve


class Ledger(BaseObs):
    def tokens(self):
        return list(TOKENS)


@dataclass
class Pay(BaseAction):
    to: BaseAgent
    amount: int  # raw units of USDC
    gas_price: int | None = None


@dataclass
class Wave(BaseAction):
    """An action that this protocol does not know."""

    gas_price: int | None = None


class Payments(BaseEnvironment):
    """Every hook and every line that the loop logs, in order, go to `events`."""

    def __init__(self, agents, date_range, backend_type, symbols=None):
        super().__init__(date_range, agents, backend_type)
        self.obs = Ledger(backend=self.backend)
        self.agents[0].set_obs(self.obs)
        self.events = []
        self.symbols = symbols or {}  # a token's own symbol, where it is not its name

    def setup_contracts_local(self):
        self.events.append("setup_contracts_local")
        for token in TOKENS:
            arguments = [token, self.symbols.get(token, token), get_decimals(token)]
            deployed = self.backend.deploy_live_contract("Tokens", token, arguments)
            self.backend.register_contract(token, deployed)
            self.backend.mint_token(token, 2**256 - 1)
        return CONTRACTS

    def setup_contracts_forked(self):
        self.events.append("setup_contracts_forked")
        for token in TOKENS:
            found = self.backend.web3_contract(get_address("Tokens", token), "ERC20")
            self.backend.register_contract(token, found)
        return CONTRACTS

    def initialize_state(self):
        self.events.append("initialize_state")

    def _contract_corrections(self):
        self.events.append("_contract_corrections")

    def _step(self, actions):
        self.events.append(("_step", len(actions)))
        usdc = self.backend.get_contract("USDC")
        for action in actions:
            if isinstance(action, Pay):
                arguments = [action.to.account.address, action.amount]
                settings = {"from": action.agent.account.address}
                self.backend.contract_transact(usdc.functions.transfer, arguments, settings)
