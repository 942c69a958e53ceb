pragma solidity ^0.8.20;

/// `approve` is declared without a result because USDT gives none.
interface Token {
    function balanceOf(address holder) external view returns (uint256);
    function approve(address spender, uint256 amount) external;
}

/// Takes a simple Aave V3 flash loan and repays it, premium included, from its own balance.
/// It trusts every caller, so it is for simulations only.
contract FlashLoanReciever {
    function executeOperation(Token asset, uint256 amount, uint256 premium, address, bytes calldata)
        external
        returns (bool)
    {
        uint256 owed = amount + premium;
        require(asset.balanceOf(address(this)) >= owed, "FlashLoanReciever: cannot pay the premium");
        // USDT refuses to change one non-zero allowance into another.
        asset.approve(msg.sender, 0);
        asset.approve(msg.sender, owed);
        return true;
    }
}
