#include "records.hpp"

#include <algorithm>

#include "values.hpp"

namespace vorn::network {
namespace {

struct JsonForm {
    static nb::object number(const Int& value) { return json::number(value); }
    static nb::object number(std::uint64_t value) { return json::number(value); }
    static nb::object data(chain::ByteView bytes) { return json::hex(bytes); }
    static nb::object record(const nb::dict& fields) { return fields; }
};

struct Web3Form {
    static nb::object number(const Int& value) { return vorn::to_python(value); }
    static nb::object number(std::uint64_t value) {
        return made(PyLong_FromUnsignedLongLong(value));
    }

    /// What `bytes.__new__` makes of bytes for a subclass, which is where the constructor of
    /// `HexBytes` ends. Going there by way of `bytes.__new__` would cost a temporary copy and a
    /// look-up of `__bytes__`, and a receipt holds dozens of these.
    static nb::object data(chain::ByteView bytes) {
        static PyTypeObject* const hex_bytes = type_of("hexbytes", "HexBytes");
        nb::object made_bytes = made(hex_bytes->tp_alloc(hex_bytes, Py_ssize_t(bytes.size())));
        auto* raw = reinterpret_cast<PyBytesObject*>(made_bytes.ptr());
        std::copy(bytes.begin(), bytes.end(), raw->ob_sval);  // the allocation zeroed the last NUL
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        raw->ob_shash = -1;  // not yet hashed; deprecated, yet still what `bytes.__new__` sets
#pragma GCC diagnostic pop
        return made_bytes;
    }

    /// What the constructor of `AttributeDict` makes, without its interpreted `__init__`, which
    /// would cost more than the rest of a receipt. `fields` becomes the record's own dictionary.
    static nb::object record(const nb::dict& fields) {
        static PyTypeObject* const attribute_dict = type_of("web3.datastructures", "AttributeDict");
        auto record = made(attribute_dict->tp_new(attribute_dict, nb::tuple().ptr(), nullptr));
        if (PyObject_GenericSetDict(record.ptr(), fields.ptr(), nullptr) != 0)
            throw nb::python_error();
        return record;
    }

private:
    static PyTypeObject* type_of(const char* module, const char* name) {
        return reinterpret_cast<PyTypeObject*>(forever(imported(module, name)).ptr());
    }

    static nb::object made(PyObject* object) {
        if (object == nullptr) throw nb::python_error();
        return nb::steal(object);
    }
};

/// The name of a field, made once: every receipt sets a dozen, and every log seven more.
template <std::size_t Size>
struct Key {
    consteval Key(const char (&name)[Size]) { std::copy_n(name, Size, text); }
    char text[Size];
};

template <Key key>
nb::handle field() {
    static const nb::handle name = forever(nb::str(key.text));
    return name;
}

nb::dict copy_of(nb::handle fields) {
    PyObject* copy = PyDict_Copy(fields.ptr());
    if (copy == nullptr) throw nb::python_error();
    return nb::steal<nb::dict>(copy);
}

/// A dictionary of the fields `keys`, in this order, each none. Copying one and filling it in costs
/// less than growing a dictionary field by field, as a receipt and each of its logs would.
template <Key... keys>
nb::dict with_fields() {
    static const nb::handle shape = [] {
        nb::dict fields;
        ((fields[field<keys>()] = nb::none()), ...);
        return forever(fields);
    }();
    return copy_of(shape);
}

nb::object address_or_none(const std::optional<chain::Address>& address) {
    return address ? nb::object(to_python(*address)) : nb::none();
}

/// The fields that say where in the chain a transaction lies. A receipt and each of its logs
/// share them.
template <typename Form>
struct Place {
    explicit Place(const chain::Transaction& transaction)
        : hash(Form::data(transaction.hash)),
          index(Form::number(transaction.index)),
          block_hash(Form::data(chain::block_hash(transaction.block_number))),
          block_number(Form::number(transaction.block_number)) {}

    /// `hash_key` names the hash.
    template <Key hash_key>
    void fill(const nb::dict& fields) const {
        fields[field<hash_key>()] = hash;
        fields[field<"transactionIndex">()] = index;
        fields[field<"blockHash">()] = block_hash;
        fields[field<"blockNumber">()] = block_number;
    }

    nb::object hash;
    nb::object index;
    nb::object block_hash;
    nb::object block_number;
};

template <typename Form>
nb::list logs_of(const chain::Transaction& transaction, const Place<Form>& place) {
    nb::list logs;
    std::uint64_t index = transaction.first_log_index;
    for (const auto& log : transaction.logs) {
        nb::list topics;
        for (const auto& topic : log.topics) topics.append(Form::data(topic));

        const nb::dict fields =
            with_fields<"transactionHash", "transactionIndex", "blockHash", "blockNumber",
                        "address", "topics", "data", "logIndex", "removed">();
        place.template fill<"transactionHash">(fields);
        fields[field<"address">()] = to_python(log.address);
        fields[field<"topics">()] = topics;
        fields[field<"data">()] = Form::data(log.data);
        fields[field<"logIndex">()] = Form::number(index++);
        fields[field<"removed">()] = false;
        logs.append(Form::record(fields));
    }
    return logs;
}

template <typename Form>
nb::object receipt_of(const chain::Transaction& transaction) {
    chain::Bloom bloom{};
    chain::add_to_bloom(bloom, transaction);

    const Place<Form> place(transaction);
    const nb::dict fields =
        with_fields<"transactionHash", "transactionIndex", "blockHash", "blockNumber", "logs",
                    "logsBloom", "type", "status", "from", "to", "contractAddress", "gasUsed",
                    "cumulativeGasUsed", "effectiveGasPrice">();
    place.template fill<"transactionHash">(fields);
    fields[field<"logs">()] = logs_of(transaction, place);
    fields[field<"logsBloom">()] = Form::data(bloom);
    fields[field<"type">()] = Form::number(0);
    fields[field<"status">()] = Form::number(1);
    fields[field<"from">()] = to_python(transaction.message.from);
    fields[field<"to">()] = address_or_none(transaction.message.to);
    fields[field<"contractAddress">()] = address_or_none(transaction.created);
    fields[field<"gasUsed">()] = Form::number(transaction.gas_used);
    fields[field<"cumulativeGasUsed">()] = Form::number(transaction.cumulative_gas_used);
    fields[field<"effectiveGasPrice">()] = Form::number(transaction.message.gas_price);
    return Form::record(fields);
}

}  // namespace

Receipt web3_receipt(const chain::Transaction& transaction) {
    return nb::borrow<Receipt>(receipt_of<Web3Form>(transaction));
}

nb::object json::number(const Int& value) { return nb::str("{:#x}").format(value); }

nb::object json::hex(chain::ByteView bytes) { return nb::cast(chain::to_hex(bytes)); }

nb::object json::receipt(const chain::Transaction& transaction) {
    return receipt_of<JsonForm>(transaction);
}

nb::object json::transaction(const chain::Transaction& transaction) {
    const auto& message = transaction.message;
    nb::dict fields;
    Place<JsonForm>(transaction).fill<"hash">(fields);
    fields["type"] = number(0);
    fields["nonce"] = number(transaction.nonce);
    fields["from"] = to_python(message.from);
    fields["to"] = address_or_none(message.to);
    fields["input"] = hex(message.data);
    fields["value"] = number(message.value);
    fields["gas"] = number(message.gas.value_or(chain::AMPLE_GAS));
    fields["gasPrice"] = number(message.gas_price);
    return fields;
}

nb::object json::block(const chain::Block& block, bool with_transactions) {
    nb::list transactions;
    chain::Bloom bloom{};
    std::uint64_t gas_used = 0;
    for (const auto& each : block.transactions) {
        transactions.append(with_transactions ? transaction(each) : hex(each.hash));
        chain::add_to_bloom(bloom, each);
        gas_used += each.gas_used;
    }

    nb::dict fields;
    fields["number"] = number(block.number);
    fields["hash"] = hex(chain::block_hash(block.number));
    fields["parentHash"] = hex(chain::block_hash(block.number - 1));
    fields["timestamp"] = number(block.timestamp);
    fields["transactions"] = transactions;
    fields["logsBloom"] = hex(bloom);
    fields["gasUsed"] = number(gas_used);
    fields["gasLimit"] = number(chain::AMPLE_GAS);
    fields["baseFeePerGas"] = number(0);
    fields["difficulty"] = number(0);
    fields["miner"] = hex(chain::Address{});
    fields["extraData"] = hex({});
    return fields;
}

}  // namespace vorn::network
