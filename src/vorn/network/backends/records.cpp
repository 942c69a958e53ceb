#include "records.hpp"

#include <algorithm>

#include "values.hpp"

namespace vorn::network {
namespace {

struct JsonForm {
    static nb::object number(const Int& value) { return json::number(value); }
    static nb::object data(chain::ByteView bytes) { return json::hex(bytes); }
    static nb::object record(const nb::dict& fields) { return fields; }
};

struct Web3Form {
    static nb::object number(const Int& value) { return vorn::to_python(value); }

    /// `bytes.__new__`, which is what the constructor of `HexBytes` comes to once it has spent a
    /// microsecond on finding out that these are bytes.
    static nb::object data(chain::ByteView bytes) {
        static PyTypeObject* const hex_bytes = type_of("hexbytes", "HexBytes");
        const nb::tuple arguments = nb::make_tuple(nb::bytes(bytes.data(), bytes.size()));
        return made(PyBytes_Type.tp_new(hex_bytes, arguments.ptr(), nullptr));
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

nb::object address_or_none(const std::optional<chain::Address>& address) {
    return address ? nb::object(to_python(*address)) : nb::none();
}

/// The fields that say where in the chain a transaction lies.
template <typename Form, Key hash_key>
nb::dict place_of(const chain::Transaction& transaction) {
    nb::dict fields;
    fields[field<hash_key>()] = Form::data(transaction.hash);
    fields[field<"transactionIndex">()] = Form::number(transaction.index);
    fields[field<"blockHash">()] = Form::data(chain::block_hash(transaction.block_number));
    fields[field<"blockNumber">()] = Form::number(transaction.block_number);
    return fields;
}

template <typename Form>
nb::list logs_of(const chain::Transaction& transaction, const nb::dict& place) {
    nb::list logs;
    std::uint64_t index = transaction.first_log_index;
    for (const auto& log : transaction.logs) {
        nb::list topics;
        for (const auto& topic : log.topics) topics.append(Form::data(topic));

        nb::dict fields;
        fields.update(place);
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

    const nb::dict fields = place_of<Form, "transactionHash">(transaction);
    fields[field<"logs">()] = logs_of<Form>(transaction, fields);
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
    nb::dict fields = place_of<JsonForm, "hash">(transaction);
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
