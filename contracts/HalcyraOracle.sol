pragma solidity ^0.8.20;

/// A price oracle for an Aave V3 market whose prices anyone may set. For simulations only.
contract HalcyraOracle {
    /// Prices are US dollars with eight decimals; Aave writes the dollar as the zero address.
    address public constant BASE_CURRENCY = address(0);
    uint256 public constant BASE_CURRENCY_UNIT = 1e8;

    /// Zero until set, which the Pool reads as "this efficiency mode has no price of its own".
    mapping(address asset => uint256) public getAssetPrice;

    function setAssetPrice(address asset, uint256 price) external {
        getAssetPrice[asset] = price;
    }

    function getAssetsPrices(address[] calldata assets)
        external
        view
        returns (uint256[] memory prices)
    {
        prices = new uint256[](assets.length);
        for (uint256 i = 0; i < assets.length; i++) {
            prices[i] = getAssetPrice[assets[i]];
        }
    }

    /// No feed stands behind a price. Aave's data provider reports this address and never calls it.
    function getSourceOfAsset(address) external pure returns (address) {
        return address(0);
    }

    function getFallbackOracle() external pure returns (address) {
        return address(0);
    }
}
