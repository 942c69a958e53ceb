from decimal import Decimal

import pytest
from environments.aave.ledger import held, owed, supplied
from eth_abi import encode
from support import Holder
from web3.exceptions import ContractLogicError

from vorn.actions.aaveV3 import (
    AAVEv3Borrow,
    AAVEv3BorrowToHealthFactor,
    AAVEv3FullLiquidation,
    AAVEv3Repay,
    AAVEv3RepayAll,
    AAVEv3RepayToHealthFactor,
    AAVEv3Supply,
    AAVEv3Withdraw,
    AAVEv3WithdrawAll,
)
from vorn.actions.uniswapV3 import UniV3Trade

WETH, USDC, USDT = 10**18, 10**6, 10**6
# What a deposit or a debt of the sandbox's reserves gains in one block, and then some.
ONE_BLOCK = Decimal("1e-7")


def about(raw: int, expected: int) -> bool:
    """Whether a balance that earns or owes interest has grown from `expected` by one block's."""
    return expected <= raw <= expected * (1 + ONE_BLOCK)


def test_collateral_goes_in_and_comes_back_in_part_or_whole(aave, caplog):
    alice = Holder("alice", WETH=10, USDT=1000)
    env = aave(alice)
    blocks = env.iter_block()

    next(blocks)
    # Actions are sent without gas settings: a record's gas price is not charged.
    env.step([AAVEv3Supply(alice, "WETH", Decimal("0.25"), gas_price=10**12)])
    assert env.backend.web3.eth.get_balance(alice.account.address) == 10 * 10**18

    next(blocks)
    # USDT refuses to change one allowance into another, and the second supply asks again.
    env.step(
        [AAVEv3Supply(alice, "WETH", Decimal("2.75"))]
        + [AAVEv3Supply(alice, "USDT", Decimal(100))] * 2
    )
    assert (held(env, alice, "WETH"), held(env, alice, "USDT")) == (7 * WETH, 800 * USDT)
    assert about(supplied(env, alice, "WETH"), 3 * WETH)
    assert about(supplied(env, alice, "USDT"), 200 * USDT)
    assert "AAVEv3 supply made by alice of 100 USDT" in caplog.messages

    next(blocks)
    env.step([AAVEv3Withdraw(alice, "WETH", Decimal("0.5"))])
    assert held(env, alice, "WETH") == 7 * WETH + WETH // 2

    # All of one token, whatever else backs the account.
    next(blocks)
    env.step([AAVEv3WithdrawAll(alice, "USDT")])
    assert supplied(env, alice, "USDT") == 0
    assert about(held(env, alice, "USDT"), 1000 * USDT)
    assert about(supplied(env, alice, "WETH"), 2 * WETH + WETH // 2)
    assert "AAVEv3 withdraw_all made by alice USDT" in caplog.messages

    next(blocks)
    env.step([AAVEv3WithdrawAll(alice, "WETH")])
    assert supplied(env, alice, "WETH") == 0
    assert about(held(env, alice, "WETH"), 10 * WETH)
    assert env.obs.get_user_account_data(alice.account.address, "WETH").totalCollateral == 0


@pytest.mark.parametrize(("mode", "other"), [("stable", "variable"), ("variable", "stable")])
def test_a_debt_is_taken_and_paid_back_in_its_mode(aave, caplog, mode, other):
    bob = Holder("bob", WETH=10, USDC=100)
    env = aave(bob)
    blocks = env.iter_block()

    next(blocks)
    env.step(
        [AAVEv3Supply(bob, "WETH", Decimal(10)), AAVEv3Borrow(bob, "USDC", Decimal(1000), mode)]
    )
    assert held(env, bob, "USDC") == 1100 * USDC
    assert about(owed(env, bob, "USDC", mode), 1000 * USDC)
    assert owed(env, bob, "USDC", other) == 0
    assert f"AAVEv3 borrow made by bob of 1000 USDC on {mode} rate" in caplog.messages
    account = env.obs.get_user_account_data(bob.account.address, "USDC")
    assert 1000 <= account.totalDebt <= 1000 * (1 + ONE_BLOCK)

    next(blocks)
    debt = owed(env, bob, "USDC", mode)
    env.step([AAVEv3Repay(bob, "USDC", Decimal(400), mode)])
    assert held(env, bob, "USDC") == 700 * USDC
    assert about(owed(env, bob, "USDC", mode), debt - 400 * USDC)

    next(blocks)
    debt = owed(env, bob, "USDC", mode)
    env.step([AAVEv3RepayAll(bob, "USDC", mode)])
    assert owed(env, bob, "USDC", mode) == 0
    assert about(700 * USDC - held(env, bob, "USDC"), debt)
    assert env.obs.get_user_account_data(bob.account.address, "USDC").totalDebt == 0


def test_debt_moves_towards_a_health_factor_worked_from_loan_to_value(aave):
    carol = Holder("carol", WETH=10, USDC=10_000)
    env = aave(carol)
    blocks = env.iter_block()
    account = lambda: env.obs.get_user_account_data(carol.account.address, "USDC")  # noqa: E731

    next(blocks)
    env.step([AAVEv3Supply(carol, "WETH", Decimal(10))])
    next(blocks)
    env.step([AAVEv3BorrowToHealthFactor(carol, "USDC", 2.0, "variable")])
    after = account()
    # The Pool weighs collateral by its liquidation threshold, above its loan-to-value.
    assert after.ltv * after.totalCollateral / after.totalDebt == pytest.approx(2, rel=1e-7)
    assert after.healthFactor == pytest.approx(after.currentLiquidationThreshold / after.ltv * 2)
    assert after.healthFactor > 2

    # Already there: nothing is borrowed.
    next(blocks)
    balance = held(env, carol, "USDC")
    env.step([AAVEv3BorrowToHealthFactor(carol, "USDC", 2.0, "variable")])
    assert held(env, carol, "USDC") == balance

    next(blocks)
    env.step([AAVEv3RepayToHealthFactor(carol, "USDC", 3.0, "variable")])
    after = account()
    assert after.ltv * after.totalCollateral / after.totalDebt == pytest.approx(3, rel=1e-7)

    next(blocks)
    with pytest.raises(AssertionError, match=r"^Can't borrow to a higher health factor$"):
        env.step([AAVEv3BorrowToHealthFactor(carol, "USDC", 10.0, "variable")])
    with pytest.raises(AssertionError, match=r"^Can't repay to a lower health factor$"):
        env.step([AAVEv3RepayToHealthFactor(carol, "USDC", 1.5, "variable")])


def test_a_refused_action_raises_the_pools_reason_and_the_earlier_ones_stay(aave):
    dave = Holder("dave", WETH=1, USDC=100)
    env = aave(dave)
    next(env.iter_block())
    block = env.backend.web3.eth.block_number

    big_borrow = AAVEv3Borrow(dave, "USDC", Decimal(1700), "variable")
    with pytest.raises(ContractLogicError) as raised:  # 36: the collateral cannot cover it
        env.step(
            [
                AAVEv3Supply(dave, "WETH", Decimal(1)),
                big_borrow,
                AAVEv3Supply(dave, "USDC", Decimal(1)),
            ]
        )
    assert raised.value.message == (
        "execution reverted: 36, refusing dave's AAVEv3Borrow(gas_price=None, token_name='USDC', "
        "amount=Decimal('1700'), mode='variable')"
    )
    assert raised.value.data == "0x08c379a0" + encode(["string"], ["36"]).hex()
    assert held(env, dave, "WETH") == 0
    assert held(env, dave, "USDC") == 100 * USDC
    assert env.backend.web3.eth.block_number == block

    trade = UniV3Trade(dave, "USDC/WETH-0.05", (Decimal(1), Decimal(0)))
    with pytest.raises(
        ValueError, match=r"^Unsupported action type: <class 'vorn.actions.uniswapV3.UniV3Trade'>$"
    ):
        env.step(
            [AAVEv3Supply(dave, "USDC", Decimal(40)), trade, AAVEv3Supply(dave, "USDC", Decimal(1))]
        )
    assert held(env, dave, "USDC") == 60 * USDC


# Down to a health factor of 0.95 the Pool covers half the debt at most, below it all. Shares and
# the liquidation bonus are in basis points, rounded half up.
@pytest.mark.parametrize(("price", "share"), [(1900, 5000), (1700, 10_000)])
def test_a_borrower_is_liquidated_once_the_recorded_price_falls(aave, price, share):
    borrower, liquidator = Holder("borrower", WETH=1), Holder("liquidator", USDC=10_000)
    env = aave(borrower, liquidator, prices={2: {"WETH": price * 10**8}})
    blocks = env.iter_block()
    # Addresses reach the Pool as given, in any letter case.
    user = borrower.account.address.lower()
    liquidation = AAVEv3FullLiquidation(liquidator, "WETH", "USDC", user)

    next(blocks)
    env.step(
        [AAVEv3Supply(borrower, "WETH", Decimal(1)), AAVEv3Borrow(borrower, "USDC", Decimal(1600))]
    )
    next(blocks)
    with pytest.raises(ContractLogicError) as raised:
        env.step([liquidation])
    refusal = "execution reverted: 45, refusing liquidator's AAVEv3FullLiquidation(gas_price=None"
    assert raised.value.message.startswith(refusal)  # the health factor is not below 1

    next(blocks)
    env.step([])
    debt = owed(env, borrower, "USDC", "variable")
    health = env.obs.get_user_account_data(user, "USDC").healthFactor
    assert health < 1
    assert (health > Decimal("0.95")) == (share < 10_000)

    next(blocks)
    env.step([liquidation])
    # Reads run in the open block, so the debt is what the liquidation finds. The Pool pays for
    # what it covers in collateral, 5% on top.
    paid = 10_000 * USDC - held(env, liquidator, "USDC")
    assert paid == (debt * share + 5000) // 10_000
    collateral = paid * 10**8 * WETH // (price * 10**8 * USDC)
    assert held(env, liquidator, "WETH") == (collateral * 10500 + 5000) // 10000
    assert about(owed(env, borrower, "USDC", "variable"), debt - paid)
    assert env.obs.get_user_account_data(user, "USDC").healthFactor > health
    # Tokens that the Pool pays count in the portfolio, held before or not.
    assert liquidator.portfolio()["WETH"] == Decimal(held(env, liquidator, "WETH")) / WETH
    assert borrower.portfolio()["USDC"] == 1600


@pytest.mark.parametrize(
    ("stock", "outcome"),
    [(60 * USDC, 10 * USDC), (49 * USDC, "FlashLoanReciever: cannot pay the premium")],
)
def test_a_flash_loan_is_repaid_with_its_premium_from_the_receivers_own_balance(
    aave, stock, outcome
):
    erin = Holder("erin", USDC=100)
    env = aave(erin)
    receiver = env.backend.name2address["FlashLoanReciever"]
    transfer = env.backend.get_contract("USDC").functions.transfer
    env.backend.contract_transact(transfer, [receiver, stock], {"from": erin.account.address})

    # The sandbox's premium is 5 basis points: 50 USDC on 100,000.
    loan = {
        "agent": erin,
        "receiverAddress": receiver,
        "asset_name": "USDC",
        "amount": 100_000 * USDC,
    }
    if isinstance(outcome, str):
        with pytest.raises(ContractLogicError, match=outcome):
            env._flash_loan_simple(**loan)
        assert held(env, receiver, "USDC") == stock
    else:
        env._flash_loan_simple(**loan)
        assert held(env, receiver, "USDC") == outcome
