#pragma once

#include <memory>

#include "values.hpp"

namespace vorn::network {

/// One use of a web3 contract function, coded without web3's encoders.
class Invocation {
public:
    Invocation(nb::handle function, nb::handle arguments);

    chain::Message message(const chain::Address& sender) const;
    /// What web3 would make of the returned data.
    nb::object decode(chain::ByteView output) const;

private:
    struct Target;
    static std::shared_ptr<Target> target_of(nb::handle function);

    std::shared_ptr<Target> target_;
    const chain::abi::Signature* signature_;
    chain::Bytes data_;
};

}  // namespace vorn::network
