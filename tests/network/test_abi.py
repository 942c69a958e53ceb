"""The ABI codec against eth-abi and web3, on generated types and values and on hostile data."""

from typing import Any

import pytest
from eth_abi.abi import encode
from eth_abi.tools import get_abi_strategy
from hexbytes import HexBytes
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from web3.exceptions import BadFunctionCallOutput, Web3Exception

from vorn.network import BaseBackend, LocalBackend

# A type is its text as eth-abi takes it, beside the ABI entry that describes it to web3.
Type = tuple[str, dict[str, Any]]
BYTES: Type = ("bytes", {"type": "bytes"})

elementary: st.SearchStrategy[str] = st.one_of(
    st.sampled_from(["address", "bool", "bytes", "string"]),
    st.integers(1, 32).map(lambda size: f"uint{8 * size}"),
    st.integers(1, 32).map(lambda size: f"int{8 * size}"),
    st.integers(1, 32).map(lambda size: f"bytes{size}"),
)


def tuple_of(members: list[Type]) -> Type:
    text = "(" + ",".join(text for text, _ in members) + ")"
    components = [{**entry, "name": f"m{i}"} for i, (_, entry) in enumerate(members)]
    return text, {"type": "tuple", "components": components}


def array_of(item: Type, length: str) -> Type:
    text, entry = item
    return f"{text}[{length}]", {**entry, "type": f"{entry['type']}[{length}]"}


types: st.SearchStrategy[Type] = st.recursive(
    elementary.map(lambda text: (text, {"type": text})),
    lambda inner: st.one_of(
        st.lists(inner, min_size=1, max_size=3).map(tuple_of),
        st.tuples(inner, st.sampled_from(["", "1", "2", "3"])).map(lambda pair: array_of(*pair)),
    ),
    max_leaves=6,
)


@st.composite
def typed_values(draw: st.DrawFn) -> tuple[list[Type], list[Any]]:
    chosen = draw(st.lists(types, min_size=1, max_size=4))
    values = [draw(get_abi_strategy(text)) for text, _ in chosen]
    return chosen, values


def function(
    backend: BaseBackend, probe: Any, name: str, inputs: list[Type], outputs: list[Type]
) -> Any:
    """A function of the probe, under an ABI that gives it whatever types we like."""
    entry = {
        "type": "function",
        "name": name,
        "stateMutability": "nonpayable",
        "inputs": [{**e, "name": f"a{i}"} for i, (_, e) in enumerate(inputs)],
        "outputs": [{**e, "name": f"r{i}"} for i, (_, e) in enumerate(outputs)],
    }
    return getattr(backend.web3.eth.contract(probe.address, abi=[entry]).functions, name)


@pytest.fixture
def local(connect: Any) -> LocalBackend:
    return connect(LocalBackend)


@pytest.fixture
def probe(local: LocalBackend) -> Any:
    return local.deploy_live_contract(protocol="AaveV3", name="Probe", args=[])


SLOW = settings(
    max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)


@SLOW
@given(typed_values())
def test_arguments_are_encoded_as_eth_abi_encodes_them(
    local: LocalBackend, probe: Any, generated: tuple[list[Type], list[Any]]
) -> None:
    chosen, values = generated
    call = function(local, probe, "f", chosen, [])
    receipt = local.contract_transact(call, values, {})
    sent = local.web3.eth.get_transaction(receipt.transactionHash).input
    texts = [text for text, _ in chosen]
    assert sent == HexBytes(call(*values)._encode_transaction_data())
    assert sent[4:] == encode(texts, values)


@SLOW
@given(typed_values())
def test_results_are_decoded_as_web3_decodes_them(
    local: LocalBackend, probe: Any, generated: tuple[list[Type], list[Any]]
) -> None:
    chosen, values = generated
    data = encode([text for text, _ in chosen], values)
    reply = function(local, probe, "reply", [BYTES], chosen)
    assert local.contract_call(reply, [data]) == reply(data).call()


@SLOW
@given(typed_values(), st.data())
def test_hostile_results_raise_instead_of_crashing(
    local: LocalBackend, probe: Any, generated: tuple[list[Type], list[Any]], data: st.DataObject
) -> None:
    chosen, values = generated
    encoded = bytearray(encode([text for text, _ in chosen], values))
    if data.draw(st.booleans()):
        del encoded[data.draw(st.integers(0, len(encoded) - 1)) :]
    else:
        for _ in range(data.draw(st.integers(1, 4))):
            at = data.draw(st.integers(0, len(encoded) - 1))
            encoded[at] = data.draw(st.integers(0, 255))
    reply = function(local, probe, "reply", [BYTES], chosen)

    try:
        expected = reply(bytes(encoded)).call()
    except (Web3Exception, OverflowError, UnicodeDecodeError):
        expected = None  # eth-abi overflows on some huge offsets, and refuses text not in UTF-8
    try:
        ours = local.contract_call(reply, [bytes(encoded)])
    except BadFunctionCallOutput:
        assert expected is None
        return
    # eth-abi also refuses offsets into the heads, which no encoder writes but Solidity accepts.
    if expected is not None:
        assert ours == expected


WORD = 32


def word(number: int) -> bytes:
    return number.to_bytes(WORD, "big")


@pytest.mark.parametrize(
    ("outputs", "data", "problem"),
    [
        (["uint256"], b"", "it returned nothing. Is the contract deployed?"),
        (["uint256"], word(1)[:31], "the data ends too soon"),
        (["uint8"], word(256), "a value does not fit uint8"),
        (["bool"], word(2), "a value does not fit bool"),
        (["address"], b"\1" + word(1)[1:], "a value does not fit address"),
        (["int8"], word(128), "a value does not fit int8"),
        (["bytes2"], b"ab\1" + bytes(29), "a value does not fit bytes2"),
        (["bytes"], word(32) + word(1) + b"x\1" + bytes(30), "the padding is not empty"),
        (["string"], word(32) + word(2) + b"\xff\xfe" + bytes(30), "a string is not UTF-8"),
        (["bytes"], word(2**255), "the data ends too soon"),
        (["uint256[]"], word(32) + word(2**32), "the data ends too soon"),
        # Each array holds 32 arrays that all lie 32 bytes further on: a billion values from 1 kB.
        (["uint256[][][][][][]"], word(32) * 48, "its values overlap"),
    ],
)
def test_hostile_results_say_what_is_wrong(
    local: LocalBackend, probe: Any, outputs: list[str], data: bytes, problem: str
) -> None:
    reply = function(
        local, probe, "reply", [("bytes", {"type": "bytes"})], [(t, {"type": t}) for t in outputs]
    )
    with pytest.raises(BadFunctionCallOutput) as raised:
        local.contract_call(reply, [data])
    assert str(raised.value).endswith(problem)
