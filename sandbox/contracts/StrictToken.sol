pragma solidity ^0.8.20;

/// A token with the habits of mainnet USDT: it returns no results, refuses without a reason, and
/// will not change one non-zero allowance into another. Anyone may mint it.
contract StrictToken {
    // Balances lie in another slot than in our ERC20, so a fork has to search for them.
    mapping(address owner => mapping(address spender => uint256)) public allowance;
    uint256 public totalSupply;
    mapping(address holder => uint256) public balanceOf;
    string public name;
    string public symbol;
    uint256 public decimals;

    event Transfer(address indexed from, address indexed to, uint256 value);
    event Approval(address indexed owner, address indexed spender, uint256 value);

    constructor(string memory name_, string memory symbol_, uint256 decimals_) {
        (name, symbol, decimals) = (name_, symbol_, decimals_);
    }

    function mint(address to, uint256 amount) external {
        totalSupply += amount;
        credit(address(0), to, amount);
    }

    function approve(address spender, uint256 amount) external {
        require(amount == 0 || allowance[msg.sender][spender] == 0);
        allowance[msg.sender][spender] = amount;
        emit Approval(msg.sender, spender, amount);
    }

    function transfer(address to, uint256 amount) external {
        debit(msg.sender, amount);
        credit(msg.sender, to, amount);
    }

    function transferFrom(address from, address to, uint256 amount) external {
        require(amount <= allowance[from][msg.sender]);
        if (allowance[from][msg.sender] != type(uint256).max) allowance[from][msg.sender] -= amount;
        debit(from, amount);
        credit(from, to, amount);
    }

    function debit(address from, uint256 amount) private {
        require(amount <= balanceOf[from]);
        balanceOf[from] -= amount;
    }

    function credit(address from, address to, uint256 amount) private {
        balanceOf[to] += amount;
        emit Transfer(from, to, amount);
    }
}
