"""The Aave V3 action records, as numbers."""

from decimal import Decimal

import pytest
from support import Holder

from vorn.actions import aaveV3
from vorn.network import ForkedBackend
from vorn.observations.aaveV3 import AAVEv3Obs

USER = "0x00000000000000000000000000000000000000Ff"


@pytest.mark.parametrize(
    ("kind", "fields", "numbers"),
    [
        (
            "AAVEv3Supply",
            ("USDC", Decimal("1.5")),
            {"token_name": "USDC", "amount": Decimal("1.5")},
        ),
        ("AAVEv3WithdrawAll", ("WETH",), {"token_name": "WETH"}),
        ("AAVEv3Borrow", ("USDT", 2, "stable"), {"token_name": "USDT", "amount": 2, "mode": 1}),
        (
            "AAVEv3RepayToHealthFactor",
            ("DAI", 1.5),
            {"token_name": "DAI", "factor": 1.5, "mode": 2},
        ),
        ("AAVEv3FullLiquidation", ("WETH", "USDC", USER), {"collateral": "WETH", "debt": "USDC"}),
    ],
)
def test_a_record_is_encoded_as_numbers_and_carries_no_gas_price_unless_given(
    kind, fields, numbers
):
    obs = AAVEv3Obs(backend=ForkedBackend())
    agent = Holder()
    agent.set_id(3)
    action = getattr(aaveV3, kind)(agent, *fields)

    tokens = obs.tokens()
    expected = {
        name: tokens.index(value) if name in ("token_name", "collateral", "debt") else value
        for name, value in numbers.items()
    }
    if kind == "AAVEv3FullLiquidation":
        expected["user"] = 255
    assert action.encode(obs) == {"agent": 3} | expected
    assert action.gas_price is None
    assert getattr(aaveV3, kind)(agent, *fields, gas_price=7).gas_price == 7
