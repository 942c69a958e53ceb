// The providers' fees, and the protocol's share of them.
#include "uniswap.hpp"

namespace vorn::uniswap {
namespace {

/// The protocol's share is one part in so many.
constexpr int FEWEST_PARTS = 4;
constexpr int MOST_PARTS = 10;

Receipt collect(const UniV3Env& env, const Agent& agent, const nb::str& pool,
                const Sequence& limits, const Sequence& tick_range, const Number& gas,
                const Number& gas_price) {
    const auto token_id = env.find_position(agent, pool, tick_range);
    if (!token_id) raise(PyExc_ValueError, "No position to collect from");

    const auto [token0, token1] = env.obs().pool_tokens(pool);
    const auto parameters =
        nb::make_tuple(*token_id, agent.address(), at(limits, 0), at(limits, 1));
    auto receipt =
        env.manage("collect", parameters, Gas{gas, gas_price}.as_priority_fee(agent.address()));
    agent.add_asset(token0);
    agent.add_asset(token1);
    return receipt;
}

nb::int_ denominator_of(nb::handle share) {
    if (share.equal(nb::int_(0))) return nb::int_(0);
    // A sixth is rounded up, so its reciprocal would be cut down to five.
    for (int parts = FEWEST_PARTS; parts <= MOST_PARTS; ++parts)
        if (share.equal(Decimal::of(1) / Decimal::of(parts))) return nb::int_(parts);
    return nb::int_(nb::int_(1) / share);
}

Receipt set_fee_protocol(const UniV3Env& env, const nb::str& pool, const Sequence& fees,
                         const Number& gas, const Number& gas_price) {
    const Backend backend = env.backend();
    const auto contract = backend.contract(pool);
    const nb::object owner = backend.read(FACTORY, "owner");
    // Token0's first, as a call's arguments come in no fixed order.
    const nb::int_ fee0 = denominator_of(at(fees, 0));
    const nb::int_ fee1 = denominator_of(at(fees, 1));
    return backend.transact(contract.function("setFeeProtocol"), make_list(fee0, fee1),
                            Gas{gas, gas_price}.as_priority_fee(owner));
}

}  // namespace

void add_fees(Class& environment) {
    environment
        .def("_collect", collect,
             "Pay the agent what its position is owed, at most the raw amounts of `collect`.",
             "from_agent"_a, "pool"_a, "collect"_a, "tick_range"_a, gas_parameter(),
             gas_price_parameter())
        .def("_set_fee_protocol", set_fee_protocol,
             "Set the protocol's share of each token's fees, as the factory's owner.", "pool"_a,
             "fees"_a, gas_parameter(), gas_price_parameter());
}

}  // namespace vorn::uniswap
