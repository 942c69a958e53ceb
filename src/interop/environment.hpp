#pragma once

#include "interop/agent.hpp"
#include "interop/observation.hpp"

namespace vorn {

struct Environment : nb::object {
    VORN_HANDLE(Environment, "BaseEnvironment")

    Backend backend() const { return attr("backend"); }
    Observation obs() const { return attr("obs"); }
    nb::object date_range() const { return attr("date_range"); }
    Agent market_agent() const { return nb::borrow<Agent>(at(attr("agents"), 0)); }

    /// Every agent, the market agent first.
    std::vector<Agent> agents() const {
        std::vector<Agent> all;
        for (const auto agent : attr("agents")) all.push_back(nb::borrow<Agent>(agent));
        return all;
    }

    /// Runs the base constructor for an environment of the calling module.
    void init_base(const char* class_name, nb::handle date_range, nb::handle agents,
                   nb::handle backend_type, nb::handle port, nb::handle token_data) const {
        super(class_name, *this)
            .attr("__init__")("date_range"_a = date_range, "agents"_a = agents,
                              "backend_type"_a = backend_type, "port"_a = port,
                              "token_data"_a = token_data);
    }

    /// Keeps `obs` and hands it to the market agent.
    void observe_with(nb::handle obs) const {
        attr("obs") = obs;
        market_agent().attr("set_obs")(obs);
    }
};

/// Whether `market_impact` is the value of a member of one of the calling module's enumerations.
inline bool is_market_impact(nb::handle market_impact, const char* choices, const char* member) {
    return market_impact.equal(global(choices).attr(member).attr("value"));
}

[[noreturn]] inline void refuse_market_impact(nb::handle market_impact, const char* choices) {
    nb::list values;
    for (const auto member : global(choices)) values.append(member.attr("value"));
    raise(PyExc_ValueError, "Invalid market impact model: ", market_impact,
          ". Can be one of: ", values);
}

}  // namespace vorn
