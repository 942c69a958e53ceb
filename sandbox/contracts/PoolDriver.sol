pragma solidity ^0.8.20;

interface Mintable {
    function mint(address to, uint256 amount) external;
}

interface Pool {
    function token0() external view returns (Mintable);
    function token1() external view returns (Mintable);
    function mint(address, int24, int24, uint128, bytes calldata) external returns (uint256, uint256);
    function swap(address, bool, int256, uint160, bytes calldata) external returns (int256, int256);
}

/// Mints and swaps directly on a Uniswap V3 pool, and pays with newly minted tokens.
contract PoolDriver {
    function mint(Pool pool, address owner, int24 lower, int24 upper, uint128 liquidity)
        external
        returns (uint256 amount0, uint256 amount1)
    {
        return pool.mint(owner, lower, upper, liquidity, "");
    }

    function swap(Pool pool, bool zeroForOne, int256 amount, uint160 limit) external {
        pool.swap(msg.sender, zeroForOne, amount, limit, "");
    }

    function uniswapV3MintCallback(uint256 owed0, uint256 owed1, bytes calldata) external {
        Pool(msg.sender).token0().mint(msg.sender, owed0);
        Pool(msg.sender).token1().mint(msg.sender, owed1);
    }

    function uniswapV3SwapCallback(int256 owed0, int256 owed1, bytes calldata) external {
        if (owed0 > 0) Pool(msg.sender).token0().mint(msg.sender, uint256(owed0));
        if (owed1 > 0) Pool(msg.sender).token1().mint(msg.sender, uint256(owed1));
    }
}
