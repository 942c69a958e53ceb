"""A transaction's receipt, as the backend hands it over and as its JSON-RPC server gives it."""

from environments.uniswap.scenes import POOL
from hexbytes import HexBytes
from support import Holder, bloom_of
from web3 import Web3
from web3.datastructures import AttributeDict


def test_a_receipt_is_a_web3_record_with_checksummed_addresses_and_its_logs_bloom(market):
    agent = Holder("Ada", USDC=10**4, WETH=10)
    env = market(agent)

    for trade in [(10**6, 0), (0, 10**17), (10**6, 0)]:
        receipt = env._trade(agent, POOL, trade)
        served = env.backend.web3.eth.get_transaction_receipt(receipt.transactionHash)

        assert receipt == served
        assert type(receipt) is AttributeDict
        assert all(type(log) is AttributeDict for log in receipt.logs)
        assert all(type(topic) is HexBytes for log in receipt.logs for topic in log.topics)
        hexes = [receipt.transactionHash, receipt.logsBloom, *receipt.logs[0].topics]
        assert [hash(each) for each in hexes] == [hash(bytes(each)) for each in hexes]
        addresses = [receipt["from"], receipt.to, *(log.address for log in receipt.logs)]
        assert addresses == [Web3.to_checksum_address(each) for each in addresses]
        assert receipt.logsBloom == bloom_of(receipt.logs)
