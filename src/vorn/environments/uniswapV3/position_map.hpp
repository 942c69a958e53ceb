#pragma once

#include "uniswap.hpp"

namespace vorn::uniswap {

/// What an environment remembers of position NFTs. It lives in three of its attributes:
///
/// - `_pos_map`: "agent name:pool:printed tick range" to the id of the newest such position;
/// - `_pos_holders`: the same keys to each holder's address and its own id, as names may repeat;
/// - `_pos_places`: id to the pool and range that the position manager gave for it.
class PositionMap {
public:
    static void create(const UniV3Env& env);
    explicit PositionMap(const UniV3Env& env);

    /// An id, or `NO_POSITION`.
    nb::object find(const Agent& agent, nb::handle pool, nb::handle tick_range) const;
    void add(const Agent& agent, nb::handle pool, nb::handle tick_range, nb::handle token_id) const;
    void remove(nb::handle token_id) const;

    /// How much of the position manager's liquidity in a range belongs to the users' agents.
    Int users_liquidity(nb::handle pool, math::TickRange range) const;

private:
    UniV3Env env_;
    nb::dict newest_;
    nb::dict holders_;
    nb::dict places_;
};

}  // namespace vorn::uniswap
