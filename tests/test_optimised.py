"""Under `python -O` the library skips its assertions, as a module written in Python would."""

import os
import subprocess
import sys

import pytest

CHECKS = """
import sys
from decimal import Decimal
from support import Holder
from vorn.network import ForkedBackend
from vorn.observations.uniswapV3 import get_real_quantities, tick_to_sqrt_priceX96
from vorn.validations.lumbrel import validate_lumbrel

def outcome(call):
    try:
        call()
    except Exception as error:
        return type(error).__name__
    return "returned"

class Standing:
    def slot0(self, pool):
        return [2**96, 100, 0, 0, 0, 0, True]

agent = Holder()
agent.set_backend(ForkedBackend())
print(outcome(lambda: tick_to_sqrt_priceX96(887273)))
print(outcome(lambda: tick_to_sqrt_priceX96(0.5)))
print(outcome(lambda: get_real_quantities(2**96, 1, 0.5, 10)))
print(outcome(lambda: validate_lumbrel((0, 5), (100, 200), "pool", Standing())))
print(outcome(lambda: agent._setup_erc20_local("USDC", Decimal(1))))
"""


@pytest.mark.parametrize(
    ("flags", "outcomes"),
    [
        ([], ["AssertionError"] * 5),
        (["-O"], ["returned", "TypeError", "TypeError", "returned", "RuntimeError"]),
    ],
)
def test_assertions_follow_the_interpreter(flags, outcomes):
    tests = os.path.dirname(__file__)
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([tests, os.path.dirname(tests)]))
    done = subprocess.run(
        [sys.executable, *flags, "-c", CHECKS], env=environment, capture_output=True, text=True
    )
    assert done.stdout.split() == outcomes, done.stderr
