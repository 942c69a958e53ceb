/*
 * Builds a Uniswap V3 environment from the pools, dates and market behaviour that the caller
 * names. The base constructor runs first, because the observation needs its backend and the market
 * model needs its market agent. The pools and dates are then checked before any events are loaded,
 * and the choice of market decides which model is made. A live backend loads no events and accepts
 * only the choice without a market.
 */
#include "position_map.hpp"

namespace vorn::uniswap {
namespace {

constexpr const char* IMPACTS = "UniV3MarketModelType";

/// The other entries of the table's section are the protocol's own contracts.
nb::set pool_names(nb::handle section) {
    nb::set names;
    // A pool's name holds both signs, as "AAA/BBB-1" would, while a name with only one of them is
    // left out.
    for (const auto name : section)
        if (contains(name, "/"_s) && contains(name, "-"_s)) names.add(name);
    return names;
}

void check_pools(const nb::list& pools, const nb::set& supported) {
    // An empty list passes, and so does one that names a pool twice, since only membership counts.
    if (truth(supported.attr("issuperset")(pools))) return;
    raise(PyExc_ValueError,
          "We don't yet support on of your requested pools.\n"
          "Here's a list of all pools we currently support: ",
          supported,
          "\n!!Please reach out to us if you're missing something and we can add it quite "
          "quickly.!!");
}

void check_dates(const nb::tuple& date_range) {
    // Cutting off the time makes the difference count calendar days. From 23:00 on the 1st to
    // 01:00 on the 2nd is two hours, or 0 whole days, but 1 day between the midnights.
    const auto midnight = [](nb::handle date) {
        return date.attr("replace")("hour"_a = 0, "minute"_a = 0, "second"_a = 0,
                                    "microsecond"_a = 0);
    };
    const auto [start, end] = unpack<2>(date_range);
    const nb::object days = (midnight(end) - midnight(start)).attr("days");
    // Both checks below depend on assertions being enabled. With them off, a reversed range passes
    // through here.
    if (!assertions_enabled()) return;

    if (days < nb::int_(0))
        raise(PyExc_IndexError, "date_range holds no day: it ends before it starts");
    // Counting the days forward from the start must land on the end's date: from the 1st to the
    // 3rd, days is 2 and 1 + 2 gives the 3rd. A range within one day has 0 days and passes.
    const nb::object last_day = midnight(start) + imported("datetime", "timedelta")(days);
    assert_that(last_day.attr("date")().equal(end.attr("date")()));
}

[[noreturn]] void refuse_live_replay(const nb::list& pools, const nb::set& supported) {
    // Each break puts a backslash, a newline and indentation into the message itself.
    constexpr const char* BREAK = "\\\n                    ";
    raise(PyExc_ValueError,
          "No transaction data will be loaded. This mode is good for testing individual "
          "transactions.",
          BREAK,
          "You should use `market_impact = ['no_market']` and `backend_type = ['forked', 'live']`.",
          BREAK, "We only have transaction data on the following pools: ", supported, ".", BREAK,
          "If you do want to run a simulation with transaction data for pools ", pools,
          ", you'll need to pass", BREAK,
          "your own dataloader instance to the `dataloader` param. You can either implement", BREAK,
          "your own by inheriting from `vorn.dataloaders.BaseLoader` or use the "
          "`vorn.dataloaders.S3Loader`.");
}

nb::object make_market_model(nb::handle market_impact, const Agent& market_agent,
                             nb::handle events) {
    // The replay model is the only one that takes the events.
    if (is_market_impact(market_impact, IMPACTS, "REPLAY"))
        return global("UniV3ReplayModel")("market_agent"_a = market_agent,
                                          "replay_events"_a = events);
    if (is_market_impact(market_impact, IMPACTS, "NO_MARKET"))
        return global("NoMarket")("market_agent"_a = market_agent);
    // This must raise, as the function has no value to return after it.
    refuse_market_impact(market_impact, IMPACTS);
}

void init(const UniV3Env& env, const nb::list& agents, const nb::tuple& date_range,
          const nb::list& pools, nb::handle market_impact, nb::handle backend_type,
          nb::handle /*dataloader*/, const Number& port,
          const std::optional<nb::dict>& token_data) {
    // The base constructor sets `obs` and `market_model` to none, so it has to come before they
    // are given their values. The cast turns absent token data into Python's None.
    env.init_base("UniV3Env", date_range, agents, backend_type, port, nb::cast(token_data));
    env.observe_with(global("UniV3Obs")("pools"_a = pools, "backend"_a = env.backend()));
    env.attr("pools") = pools;

    const nb::object section = chain_section();
    const nb::set supported = pool_names(section);
    check_pools(pools, supported);
    check_dates(date_range);

    nb::list addresses;
    // The loader is given addresses in lower case, not names. `check_pools` has already shown that
    // each name is a key of the section, so the lookup finds an entry for it.
    for (const auto pool : pools) addresses.append(section[pool]["address"].attr("lower")());
    const nb::object loader = global("UniV3Loader")(
        "env_name"_a = "UniV3Env", "date_range"_a = date_range, "pools"_a = addresses);
    nb::object events = nb::none();
    // Events are loaded for a forked or local chain whichever market is chosen. On a live one they
    // stay none, and every choice but NO_MARKET is refused, so the replay model is never made with
    // none for its events. An unknown choice on a live chain meets this refusal too, before
    // `make_market_model` can see it.
    if (!equals(backend_type, "live"))
        events = loader.attr("_load_data")("subset"_a = make_list("Swap", "Mint", "Burn"));
    else if (!is_market_impact(market_impact, IMPACTS, "NO_MARKET"))
        refuse_live_replay(pools, supported);

    env.attr("market_model") = make_market_model(market_impact, env.market_agent(), events);
    PositionMap::create(env);
}

}  // namespace

void add_construction(Module& module, Class& environment) {
    module.add_enum<const char*>(IMPACTS, "The choices of `market_impact`.",
                                 {{"NO_MARKET", "no_market"}, {"REPLAY", "replay"}});
    // The price limits are computed from the tick limits, so the two pairs can't drift apart.
    environment.set("POOL_SIZE", nb::int_(2))
        .set("MAX_SQRT_RATIO", to_python(math::sqrt_price_at(math::MAX_TICK)))
        .set("MIN_SQRT_RATIO", to_python(math::sqrt_price_at(math::MIN_TICK)))
        .set("MAX_TICK", nb::int_(math::MAX_TICK))
        .set("MIN_TICK", nb::int_(math::MIN_TICK))
        .def("__init__", init,
             "Load the recorded events of `pools`, named as in the deployment table.\n\n"
             "`market_impact` is \"replay\" or \"no_market\". `backend_type` is \"forked\", "
             "\"local\" "
             "(rebuilt from history) or \"live\" (with no market). `dataloader` is not used. A "
             "simulated chain also answers JSON-RPC at `port`, by default a free one. `token_data` "
             "maps token to date to price, for the agents' wealth.",
             "agents"_a, "date_range"_a, "pools"_a, "market_impact"_a.none() = "replay",
             "backend_type"_a.none() = "forked", "dataloader"_a.none() = "auto",
             "port"_a = nb::none(), "token_data"_a = nb::none());
}

}  // namespace vorn::uniswap
