pragma solidity ^0.8.20;

/// Fails in each of the ways a contract can, after changing its state, and says back whatever it
/// is asked to: the means of watching a backend report and undo.
contract Probe {
    uint256 public stored;

    event Stored(address indexed by, uint256 value, bytes note);

    error Refused(address by, uint256 value, string why);

    function store(uint256 value, bytes calldata note) external payable {
        stored = value;
        emit Stored(msg.sender, value, note);
    }

    function storeThenRevert(uint256 value, string calldata reason) external {
        stored = value;
        revert(reason);
    }

    function storeThenPanic(uint256 value) external returns (uint256) {
        stored = value;
        uint256 zero = value - value;
        return value / zero;
    }

    function storeThenRefuse(uint256 value) external {
        stored = value;
        revert Refused(msg.sender, value, "no");
    }

    function storeThenFailSilently(uint256 value) external {
        stored = value;
        revert();
    }

    /// Spends gas in proportion to `rounds`.
    function churn(uint256 rounds) external {
        uint256 value = stored;
        for (uint256 i = 0; i < rounds; ++i) value = uint256(keccak256(abi.encode(value, i)));
        stored = value;
    }

    function sender() external view returns (address) {
        return msg.sender;
    }

    function narrow(uint8 small, int24 tick) external pure returns (uint8, int24) {
        return (small, tick);
    }

    /// Returns `data` as it stands, not encoded: any bytes at all, for the caller to decode.
    function reply(bytes calldata data) external pure {
        assembly {
            calldatacopy(0, data.offset, data.length)
            return(0, data.length)
        }
    }

    /// Takes calls of any function, so that any encoding can be sent.
    fallback() external payable {}

    receive() external payable {}
}
