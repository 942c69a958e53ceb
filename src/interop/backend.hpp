// The chain, as everything above `vorn.network` sees it.
#pragma once

#include "interop/deployments.hpp"

namespace vorn {

inline constexpr int ETHER_DECIMALS = 18;

struct Receipt : nb::object {
    VORN_HANDLE(Receipt, "TxReceipt")
};

/// A web3 contract.
struct Contract : nb::object {
    VORN_HANDLE(Contract, "Contract")

    nb::object address() const { return attr("address"); }
    /// The function, uncalled, as the backend takes it.
    nb::object function(Identifier name) const { return attr("functions").attr(name); }
};

/// The settings that name only the sender.
inline nb::dict sent_by(nb::handle sender) {
    nb::dict settings;
    settings["from"] = sender;
    return settings;
}

/// The settings of a transaction that builds the simulated world and so costs its sender nothing.
inline nb::dict sent_free_by(nb::handle sender) {
    nb::dict settings = sent_by(sender);
    settings["gasPrice"] = 0;
    return settings;
}

/// An action's gas limit and gas price. Either may be none.
struct Gas {
    nb::handle limit;
    nb::handle price;

    nb::dict as_priority_fee(nb::handle sender) const {
        return with("maxPriorityFeePerGas", sender);
    }
    nb::dict as_gas_price(nb::handle sender) const { return with("gasPrice", sender); }

private:
    nb::dict with(const char* price_key, nb::handle sender) const {
        nb::dict settings = sent_by(sender);
        settings["gas"] = limit;
        settings[price_key] = price;
        return settings;
    }
};

/// Whether an error is a contract's refusal.
inline bool is_revert(const nb::python_error& error) {
    return error.matches(imported("web3.exceptions", "ContractLogicError"));
}

/// The reason that a revert gives, without the words that web3 puts before it; empty if none.
inline nb::str revert_reason(const nb::python_error& error) {
    const nb::object message = error.value().attr("message");
    // web3's error made without a message holds none.
    if (message.is_none()) return nb::str("");
    return nb::borrow<nb::str>(
        text(message).attr("removeprefix")("execution reverted").attr("removeprefix")(": "));
}

/// Runs `attempt` and tells whether it went through, handing a revert to `on_revert`; any other
/// error passes on.
bool succeeds(const auto& attempt, const auto& on_revert) {
    try {
        attempt();
        return true;
    } catch (const nb::python_error& error) {
        if (!is_revert(error)) throw;
        on_revert(error);
        return false;
    }
}

bool succeeds(const auto& attempt) {
    return succeeds(attempt, [](const nb::python_error&) {});
}

struct Backend : nb::object {
    VORN_HANDLE(Backend, "BaseBackend")

    /// `kind` is one of the backend classes, which the calling module binds.
    bool is_a(Identifier kind) const { return nb::isinstance(*this, global(kind)); }

    nb::object web3() const { return attr("web3"); }
    nb::object eth() const {
        const nb::object web3 = this->web3();
        if (web3.is_none()) refuse_unconnected();
        return web3.attr("eth");
    }
    /// The node's own funded account.
    nb::object first_account() const { return at(eth().attr("accounts"), 0); }
    nb::object start_block() const { return attr("start_block"); }
    void count_transaction() const { attr("transaction_count") += nb::int_(1); }

    /// The error of a backend without a chain, which tells a script what became of it.
    [[noreturn]] void refuse_unconnected() const {
        if (truth(attr("_disconnected")))
            throw std::runtime_error("The backend is not connected: it has been disconnected.");
        throw std::runtime_error("The backend is not connected: reset the environment first.");
    }

    void connect(nb::handle date_range) const { attr("connect")(date_range); }
    void disconnect() const { attr("disconnect")(); }
    void mine_block() const { attr("mine_block")(); }
    void save_state() const { attr("save_state")(); }
    void load_state() const { attr("load_state")(); }

    Contract contract(const auto& name) const {
        return nb::borrow<Contract>(attr("get_contract")(name));
    }
    Contract contract_at(nb::handle address, const auto& abi) const {
        return nb::borrow<Contract>(attr("web3_contract")(address, abi));
    }
    nb::object address_of(const auto& name) const { return attr("name2address")[name]; }
    nb::object name_at(nb::handle address) const { return attr("address2name")[address]; }
    bool knows(nb::handle name) const { return contains(attr("name2address"), name); }

    /// The name registered for an address in any letter case, or none.
    nb::object find_name(nb::handle address) const {
        const nb::object names = attr("address2name");
        if (contains(names, address)) return names[address];
        for (const auto known : names)
            if (known.attr("lower")().equal(address.attr("lower")())) return names[known];
        return nb::none();
    }

    void register_contract(const auto& name, nb::handle contract) const {
        attr("register_contract")(name, contract);
    }

    void register_contract_by_keyword(const auto& name, nb::handle contract) const {
        attr("register_contract")("name"_a = name, "contract"_a = contract);
    }

    /// Registers a contract of the real network, found in the deployment table, under its name.
    void register_deployed(const Deployments& table, const char* protocol, const auto& name) const {
        const nb::object address = table.address(protocol, name);
        register_contract(name, contract_at(address, table.abi(protocol, name)));
    }

    Contract deploy(const char* protocol, const auto& name, nb::handle arguments,
                    const auto&... keywords) const {
        return nb::borrow<Contract>(attr("deploy_live_contract")(
            "protocol"_a = protocol, "name"_a = name, "args"_a = arguments, keywords...));
    }

    nb::object call(nb::handle function, nb::handle arguments, const auto&... settings) const {
        return attr("contract_call")(function, arguments, settings...);
    }

    nb::object call_by_keyword(nb::handle function, nb::handle arguments,
                               nb::handle settings) const {
        return attr("contract_call")("function"_a = function, "function_params"_a = arguments,
                                     "call_params"_a = settings);
    }

    /// Calls a function of a registered contract.
    nb::object read(const auto& name, const char* function, const auto&... arguments) const {
        return call(contract(name).function(function), make_list(arguments...));
    }

    /// The same, sent by `sender`, for a function that answers only some callers.
    nb::object read_as(nb::handle sender, const auto& name, const char* function,
                       const auto&... arguments) const {
        return call(contract(name).function(function), make_list(arguments...), sent_by(sender));
    }

    Receipt transact(nb::handle function, nb::handle arguments, nb::handle settings) const {
        return nb::borrow<Receipt>(attr("contract_transact")(function, arguments, settings));
    }

    void transact_by_keyword(nb::handle function, nb::handle arguments, nb::handle settings) const {
        attr("contract_transact")("function"_a = function, "function_params"_a = arguments,
                                  "transact_params"_a = settings);
    }

    /// Sends, and has the backend hand the receipt to `process_receipt` before it returns.
    Receipt transact_then(nb::handle function, nb::handle arguments, nb::handle settings,
                          nb::handle process_receipt) const {
        return nb::borrow<Receipt>(attr("contract_transact_with_postprocess")(
            function, arguments, settings, "process_reciept"_a = process_receipt));
    }

    /// The same, with the callback passed by position.
    void transact_then_positionally(nb::handle function, nb::handle arguments, nb::handle settings,
                                    nb::handle process_receipt) const {
        attr("contract_transact_with_postprocess")(function, arguments, settings, process_receipt);
    }
};

}  // namespace vorn
