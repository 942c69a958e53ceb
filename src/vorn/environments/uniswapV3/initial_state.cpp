// Rebuilding each local pool as it stood at the start block.
//
// Liquidity is minted from whole token amounts, which a token of few decimals makes coarse. So a
// pool first gets a temporary price at which its ranges hold the finer token, and is then traded to
// the recorded price.
#include "interop/logger.hpp"
#include "interop/node.hpp"
#include "liquidity_maps.hpp"
#include "price_walk.hpp"
#include "replay.hpp"

namespace vorn::uniswap {
namespace {

/// Before the protocol's first pool.
constexpr const char* HISTORY_START = "2020-05-04 00:00:00 UTC";

// Maps each listed pool to its address in the chain's section. The dict keeps the order of
// `pools`, and that is the order in which `addresses.values()` later reaches the loader.
nb::dict pool_addresses(const UniV3Env& env) {
    const nb::object section = chain_section();
    nb::dict addresses;
    for (const auto pool : env.attr("pools")) addresses[pool] = section[pool]["address"];
    return addresses;
}

// Asks the configured node, not the environment's own backend, for each distinct pool's price,
// tick and active liquidity.
nb::dict read_recorded_states(const UniV3Env& env, const nb::dict& addresses) {
    const nb::object eth = Node::configured().web3().attr("eth");
    // One pool's ABI serves for all of them, since Uniswap V3 pools share the same interface.
    const nb::object abi =
        NetworkConfig::bound().abi(deployments().abi("UniswapV3", "WBTC/WETH-0.01"));
    nb::dict states;
    for (const auto pool : env.distinct_pools()) {
        const nb::object address = global("Web3").attr("to_checksum_address")(addresses[pool]);
        const auto contract =
            nb::borrow<Contract>(eth.attr("contract")("address"_a = address, "abi"_a = abi));
        // Both getters are called at the backend's start block. Without that argument web3 would
        // use its default block, and the price and the liquidity could belong to different
        // moments.
        const auto read = [&](const char* getter) {
            return contract.function(getter)().attr("call")("block_identifier"_a =
                                                                env.backend().start_block());
        };
        const Slot0 slot(read("slot0"));
        states[pool] =
            global("_PoolInitState")("sqrt_priceX96"_a = slot.sqrt_price, "tick"_a = slot.tick,
                                     "liquidity"_a = read("liquidity"));
    }
    return states;
}

// Nets the mints and burns from the start of history to the environment's first date, which leaves
// the liquidity still in place when the episode begins. A pool without such events gets no entry,
// so lookups need a fallback.
nb::dict load_liquidity_maps(const UniV3Env& env, const nb::dict& addresses) {
    const auto history =
        nb::make_tuple(global("dateparser").attr("parse")(HISTORY_START), at(env.date_range(), 0));
    const nb::object loader = global("UniV3Loader")(
        "env_name"_a = "UniV3Env", "date_range"_a = history, "pools"_a = addresses.values());
    const nb::object events = loader.attr("_load_data")("subset"_a = make_list("Mint", "Burn"));
    return expect<nb::dict>(global("_create_lp_liquidities")(events));
}

// Chooses the price to mint at. Below its range a position holds only token0, above it only
// token1. With decimals 8 and 18, token1 is the finer, so `_get_max_tick` places the price one
// tick under the upper end of the highest range that does not convert exactly; inexact ranges that
// end lower then hold token1 alone. With 18 and 6 the search goes to the low end instead.
Int temporary_price(const UniV3Env& env, nb::handle pool, const Int& recorded,
                    nb::handle liquidity_map) {
    const auto [decimals0, decimals1] = env.obs().token_pair(pool).decimals;
    // If the map is empty or has netted to zero throughout, there is nothing to trade against on
    // the way back, so the pool has to start at its recorded price.
    const bool can_be_traded = truth(imported("builtins", "any")(liquidity_map.attr("values")()));
    if (decimals0.equal(decimals1) || !can_be_traded) return recorded;

    const char* search = decimals0 < decimals1 ? "_get_max_tick" : "_get_min_tick";
    return math::sqrt_price_at(checked_tick(to_int(global(search)(recorded, liquidity_map))));
}

// A Uniswap V3 pool accepts `initialize` once and refuses mints before it, so this price stands
// until the walk trades it away.
void initialize_pool(const Backend& backend, nb::handle pool, const Int& sqrt_price) {
    backend.transact(backend.contract(pool).function("initialize"), make_list(sqrt_price),
                     sent_free_by(backend.first_account()));
}

/// Mints each range of the map, and returns the map of those that cannot be minted at this price.
nb::dict mint_ranges(const UniV3Env& env, nb::handle pool, nb::handle entries) {
    nb::dict left_over;
    for (const auto entry : entries) {
        const auto [key, liquidity] = unpack<2>(entry);
        // A range whose mints were all burnt stays in the map with 0, and a pool rejects a mint of
        // zero liquidity.
        if (liquidity <= nb::int_(0)) continue;
        if (!add_exact_liquidity(env, pool, decode_tick_range(key), to_int(liquidity)))
            left_over[key] = liquidity;
    }
    return left_over;
}

// Runs `mint_ranges` behind a progress bar. The log line marks the end of the pass; the returned
// map tells which ranges still have to be minted.
nb::dict mint_history(const UniV3Env& env, nb::handle pool, nb::handle liquidity_map) {
    const nb::object entries =
        global("tqdm")(liquidity_map.attr("items")(), "total"_a = nb::len(liquidity_map),
                       "desc"_a = text(pool, " initializing liquidity"));
    nb::dict left_over = mint_ranges(env, pool, entries);
    logger::info(pool, " liquidity initialized");
    return left_over;
}

/// Mints the ranges that the temporary prices could not buy exactly, now that each pool stands at
/// its recorded price.
void mint_at_recorded_prices(const UniV3Env& env, const nb::dict& left_over) {
    for (const auto [pool, ranges] : left_over) {
        // A range that fails this second time is only logged, and the pool starts without it.
        for (const auto [key, liquidity] : mint_ranges(env, pool, ranges.attr("items")()))
            logger::warning(pool, " lacks its liquidity of ", liquidity, " in the tick range ",
                            key);
    }
}

// The order of the phases matters: the recorded states give the prices to initialize at, mints
// need initialized pools, the walk needs minted liquidity to trade against, and the second round
// of mints needs the recorded prices that the walk reaches.
void initialize_state(const UniV3Env& env) {
    const nb::dict addresses = pool_addresses(env);
    const nb::dict recorded = read_recorded_states(env, addresses);
    const nb::dict liquidity_maps = load_liquidity_maps(env, addresses);
    const auto map_of = [&](nb::handle pool) { return liquidity_maps.get(pool, nb::dict()); };

    for (const auto [pool, state] : recorded) {
        const Int price = nb::borrow<PoolInitState>(state).price().sqrt_price;
        initialize_pool(env.backend(), pool, temporary_price(env, pool, price, map_of(pool)));
    }
    env.backend().mine_block();

    nb::dict left_over;
    for (const auto [pool, liquidity_map] : liquidity_maps)
        left_over[pool] = mint_history(env, pool, liquidity_map);
    env.backend().mine_block();

    for (const auto [pool, state] : recorded) {
        // The buckets come from the whole map, including ranges still waiting in `left_over`. The
        // trades computed from them can therefore miss slightly, which the walk's final swap to a
        // price limit makes up for.
        const nb::object buckets =
            global("_create_tick_liquidity")(map_of(pool), env.obs().tick_spacing(pool));
        walk_to_recorded_price(env, pool, nb::borrow<PoolInitState>(state),
                               expect<nb::dict>(buckets));
    }

    // Minting does not move a pool's price, so this can come last without undoing the walk.
    mint_at_recorded_prices(env, left_over);
}

}  // namespace

void add_initial_state(Module& module, Class& environment) {
    const nb::handle integer = &PyLong_Type;
    module.add_class("_PoolInitState", "A pool's state on the real chain at the start block.")
        .fields({{"sqrt_priceX96", integer}, {"tick", integer}, {"liquidity", integer}});
    environment.def("initialize_state", initialize_state,
                    "Initialize the state of the environment.");
}

}  // namespace vorn::uniswap
