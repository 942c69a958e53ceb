/*
 * Tracks which position NFT an agent holds for a pool and range, in dicts that belong to the
 * environment, so a `PositionMap` can be built afresh for a single call. `add` and `remove` keep
 * the newest ids and the holders in step, while `users_liquidity` fills a cache of where each id
 * lies. Saving and loading records snapshots and rewinds the first two and empties the cache.
 */
#include "position_map.hpp"

namespace vorn::uniswap {
namespace {

// The range enters the key as it prints, so the list [-60, 60] and the tuple (-60, 60) name
// different entries.
nb::str key_of(const Agent& agent, nb::handle pool, nb::handle tick_range) {
    return text(agent.name(), ":", pool, ":", tick_range);
}

/// None for an NFT that its agent has burnt behind the environment's back.
std::optional<ManagedPosition> read_position(const Backend& backend, nb::handle token_id) {
    std::optional<ManagedPosition> position;
    succeeds([&] { position.emplace(backend, token_id); });
    return position;
}

nb::object has_position(const UniV3Env& env, const Agent& agent, const nb::str& pool,
                        const Sequence& tick_range) {
    return PositionMap(env).find(agent, pool, tick_range);
}

// The copies keep later additions and removals out of the snapshot. Their order in the tuple is
// the one `load_records` unpacks.
void save_records(const UniV3Env& env) {
    super("UniV3Env", env).attr("_save_records")();
    env.attr("_saved_positions") = nb::make_tuple(env.attr("_pos_map").attr("copy")(),
                                                  env.attr("_pos_holders").attr("copy")());
    env.attr("_pos_places").attr("clear")();
}

void load_records(const UniV3Env& env) {
    super("UniV3Env", env).attr("_load_records")();
    const auto [newest, holders] = unpack<2>(env.attr("_saved_positions"));
    restore(env.attr("_pos_map"), newest);
    restore(env.attr("_pos_holders"), holders);
    env.attr("_pos_places").attr("clear")();  // the next episode hands out the same ids again
}

}  // namespace

// Has to run before the first `PositionMap` is built, because the constructor reads all three
// attributes.
void PositionMap::create(const UniV3Env& env) {
    for (const char* table : {"_pos_map", "_pos_holders", "_pos_places"})
        env.attr(table) = nb::dict();
}

PositionMap::PositionMap(const UniV3Env& env)
    : env_(env),
      newest_(expect<nb::dict>(env.attr("_pos_map"))),
      holders_(expect<nb::dict>(env.attr("_pos_holders"))),
      places_(expect<nb::dict>(env.attr("_pos_places"))) {}

// Where holders are recorded, the address decides: of two agents that share a name, the one
// without a position gets `NO_POSITION` and not the other's id. Only a key without holders falls
// back to the newest id.
nb::object PositionMap::find(const Agent& agent, nb::handle pool, nb::handle tick_range) const {
    const nb::str key = key_of(agent, pool, tick_range);
    if (!holders_.contains(key)) return newest_.get(key, nb::int_(NO_POSITION));
    return holders_[key].attr("get")(agent.address(), NO_POSITION);
}

// A key's holders are replaced and never changed in place, so that a shallow copy saves them.

void PositionMap::add(const Agent& agent, nb::handle pool, nb::handle tick_range,
                      nb::handle token_id) const {
    const nb::str key = key_of(agent, pool, tick_range);
    const nb::object holders = holders_.get(key, nb::dict()).attr("copy")();
    holders[agent.address()] = token_id;
    holders_[key] = holders;
    newest_[key] = token_id;
}

// Searches by id, since a burn knows neither pool nor range. If holders A and B have ids 7 and 9,
// removing 9 leaves A alone and makes 7 the newest again; removing the last holder drops the key
// from both tables.
void PositionMap::remove(nb::handle token_id) const {
    for (const auto [key, holders] : holders_) {
        if (!contains(holders.attr("values")(), token_id)) continue;
        nb::dict others;
        for (const auto [address, id] : expect<nb::dict>(holders))
            if (id.not_equal(token_id)) others[address] = id;

        if (truth(others)) {
            // The position manager hands out rising ids, so the largest one left is the newest.
            newest_[key] = imported("builtins", "max")(others.values());
            holders_[key] = others;
        } else {
            newest_.attr("pop")(key, nb::none());
            holders_.attr("pop")(key);
        }
        // Leaving at once matters: the branch above may have shrunk the dict that this loop
        // iterates over, and Python raises if such an iteration goes on.
        return;
    }
}

// Sums the liquidity of the NFTs that lie in exactly this pool and range, over the agents that do
// not replay history. Ids are gathered in a set, so one listed twice counts once.
Int PositionMap::users_liquidity(nb::handle pool, math::TickRange range) const {
    const auto [token0, token1] = env_.obs().pool_token_addresses(pool);
    const auto place = nb::make_tuple(nb::make_tuple(token0, token1, env_.pool_fee(pool)),
                                      nb::make_tuple(range.lower, range.upper));
    nb::set token_ids;
    for (const Agent& agent : env_.agents()) {
        if (env_.replays(agent)) continue;
        for (const auto nft : agent.nfts())
            if (equals(at(nft, 0), POSITION_NFT)) token_ids.add(at(nft, 1));
    }

    Int liquidity;
    for (const auto token_id : token_ids) {
        // An agent that keeps moving its range piles up NFTs: read only those that can matter.
        if (places_.get(token_id, place).not_equal(place)) continue;
        // An id not yet cached gets here too, because the lookup above defaults to `place` itself.
        // Only the pool and range are cached, as they are fixed for an NFT's life; the liquidity
        // can change and is read anew in each call.
        const auto position = read_position(env_.backend(), token_id);
        if (!position) continue;
        places_[token_id] = nb::make_tuple(position->pool_key, position->tick_range);
        if (places_[token_id].equal(place)) liquidity += to_int(position->liquidity);
    }
    return liquidity;
}

void add_position_map(Class& environment) {
    environment
        .def("_has_position", has_position,
             "The id of the position opened for this agent, pool and printed tick range, or -1.",
             "agent"_a, "pool"_a, "tick_range"_a)
        .def("_save_records", save_records, "Also remember the position map.")
        .def("_load_records", load_records, "Also rewind the position map.");
}

}  // namespace vorn::uniswap
