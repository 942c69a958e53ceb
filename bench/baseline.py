"""What a user would otherwise write: stock web3, over HTTP, against a development node."""

from statistics import median

from web3 import HTTPProvider, Web3

from bench.bare import Message
from bench.figures import seconds
from bench.scenes import POOL
from sandbox.anvil import Anvil
from sandbox.artefacts import MAX_UINT256
from sandbox.synthetic import SyntheticHistory
from sandbox.uniswap import Uniswap, deploy_uniswap

SWAPS = 100


def swap_and_read_seconds(
    history: SyntheticHistory, messages: list[Message]
) -> tuple[float, float]:
    """The time of a swap, which is a trial call and a transaction, and that of a `slot0`."""
    with Anvil() as anvil:
        uniswap = _rebuild(anvil, history, messages[0].sender)
        eth = Web3(HTTPProvider(anvil.url)).eth
        router = eth.contract(uniswap.router.address, abi=uniswap.router.abi)
        pool = eth.contract(uniswap.pools[POOL].address, abi=uniswap.pools[POOL].abi)

        def send(message: Message) -> None:
            function = router.functions[message.function.fn_name](*message.arguments)
            settings = {"from": message.sender, "gas": 10**7, "gasPrice": 0}
            if message.is_transaction:
                sent = function.transact(settings)
                assert eth.wait_for_transaction_receipt(sent, poll_latency=0)["status"] == 1
            else:
                function.call(settings)

        last = [i for i, each in enumerate(messages) if each.is_transaction][SWAPS - 1]
        swap = seconds(lambda: [send(each) for each in messages[: last + 1]]) / SWAPS
        return swap, median(seconds(lambda: pool.functions.slot0().call()) for _ in range(SWAPS))


def _rebuild(anvil: Anvil, history: SyntheticHistory, trader: str) -> Uniswap:
    uniswap = deploy_uniswap(anvil, [POOL])
    uniswap.initialize(POOL, history.state(POOL, history.start_block).sqrt_price)
    for event in history.events:
        if event.name == "Mint":
            ticks = event.args["tickLower"], event.args["tickUpper"]
            uniswap.add_liquidity(POOL, ticks, event.args["amount"], owner=trader)
    for token in uniswap.tokens.values():
        anvil.transact(token, "mint", trader, 2**128)
        anvil.transact(token, "approve", uniswap.router.address, MAX_UINT256, sender=trader)
    return uniswap
