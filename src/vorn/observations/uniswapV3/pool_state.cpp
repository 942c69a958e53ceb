// A pool's own getters. What a pool never changes is read once.
#include "uniswap.hpp"

namespace vorn::observations {
namespace {

nb::tuple read_pool_tokens(const Backend& backend, const nb::str& pool) {
    const auto contract = backend.contract(pool);
    // A statement of its own, because C++ leaves the evaluation order of function arguments open.
    // Here token0 is read before token1.
    const nb::object token0 = backend.call(contract.function("token0"), nb::tuple());
    return nb::make_tuple(token0, backend.call(contract.function("token1"), nb::tuple()));
}

nb::object read_tick_spacing(const Backend& backend, const nb::str& pool) {
    return backend.read(pool, "tickSpacing");
}

nb::object read_pool_fee(const Backend& backend, const nb::str& pool) {
    return backend.call(backend.contract(pool).function("fee"), nb::list(), nb::dict());
}

void init(const UniV3Obs& obs, const nb::list& pools, const Backend& backend) {
    // The base constructor sets the backend, block, date and block fees, which the methods rely
    // on.
    super("UniV3Obs", obs).attr("__init__")("backend"_a = backend);
    // The list itself is kept, not a copy, so a pool that the caller appends later is observed
    // too.
    obs.attr("pools") = pools;
}

nb::object pool_token_addresses(const UniV3Obs& obs, const nb::str& pool) {
    // Goes through the memoised module function, not straight to the backend, so repeated calls do
    // not cost further chain reads.
    return global("_get_pool_tokens")(obs.backend(), pool);
}

nb::tuple pool_tokens(const UniV3Obs& obs, const nb::str& pool) {
    const auto [token0, token1] = obs.pool_token_addresses(pool);
    // The registered name wins over the symbol on the chain, which keeps the names usable for
    // later look-ups. The separate statement fixes the order of reads, token0 first.
    const nb::object symbol0 = obs.token_symbol(token0);
    return nb::make_tuple(symbol0, obs.token_symbol(token1));
}

nb::object tick_spacing(const UniV3Obs& obs, const nb::str& pool) {
    return global("_get_tick_spacing")(obs.backend(), pool);
}

nb::object slot0(const UniV3Obs& obs, const nb::str& pool) {
    // Not memoised, unlike the tokens, spacing and fee: a swap can move the price and the tick
    // between two calls. The same holds for the active liquidity and the tick values below.
    return obs.backend().read(pool, "slot0");
}

nb::object liquidity(const UniV3Obs& obs, const nb::str& pool) {
    return obs.backend().read(pool, "liquidity");
}

nb::tuple ticks(const UniV3Obs& obs, const nb::str& pool, const nb::int_& tick) {
    return nb::tuple(obs.backend().read(pool, "ticks", tick));
}

}  // namespace

// Just facts that are fixed when a pool is deployed belong here. A value that changes from block
// to block would stay frozen at its first reading. The backend is part of the arguments, so a pool
// of the same name on another backend is looked up separately.
void add_pool_facts(Module& module) {
    module.memoised("_get_pool_tokens", read_pool_tokens, "The addresses of token0 and token1.",
                    "backend"_a, "pool"_a);
    module.memoised("_get_tick_spacing", read_tick_spacing, "A pool's tick spacing.", "backend"_a,
                    "pool"_a);
    module.memoised("get_pool_fee", read_pool_fee, "A pool's fee in millionths.", "backend"_a,
                    "pool"_a);
}

void add_pool_state(Class& obs) {
    // The backend may be None, so an observation can be created before it has a chain to read; the
    // getters need one.
    obs.set("POOL_SIZE", nb::int_(2))
        .def("__init__", init, "Observe the pools of these names.", "pools"_a, "backend"_a.none())
        .def("pool_token_addresses", pool_token_addresses, "The addresses of token0 and token1.",
             "pool"_a)
        .def("pool_tokens", pool_tokens, "The names of token0 and token1.", "pool"_a)
        .def("tick_spacing", tick_spacing, "The step between the ticks that a range may use.",
             "pool"_a)
        .def("slot0", slot0,
             "The pool's seven slot values: [0] the square-root price, [1] the tick.", "pool"_a)
        .def("liquidity", liquidity, "The liquidity that is active at the current price.", "pool"_a)
        .def("ticks", ticks, "A tick's eight values: [1] is its net liquidity.", "pool"_a,
             "tick"_a);
}

}  // namespace vorn::observations
