#include "simulation.hpp"

#include "chain/tokens.hpp"
#include "records.hpp"

namespace vorn::network {
namespace {

constexpr int ACCOUNT_COUNT = 10;
const Int ACCOUNT_WEI = math::power_of_two(160);

}  // namespace

Simulation::Turn::Turn(Simulation& simulation)
    : simulation_(simulation), lock_(simulation.mutex_, std::defer_lock) {
    // A signal handler or a finaliser can run while this very thread waits for the node.
    if (simulation.holder_ == std::this_thread::get_id())
        throw std::runtime_error("The chain cannot be used in the middle of a transaction.");
    if (!lock_.try_lock())
        shutdown::without_interpreter([this] { lock_.lock(); }, [this] { lock_.unlock(); });
    hold_.emplace();
    simulation.holder_ = std::this_thread::get_id();
}

chain::Chain& Simulation::Turn::chain() const {
    if (!simulation_.chain_) throw std::runtime_error("The backend has been disconnected.");
    return *simulation_.chain_;
}

Simulation::Simulation(std::uint64_t chain_id, chain::Clock clock,
                       std::unique_ptr<chain::Origin> origin, nb::object server)
    : forked_(origin != nullptr),
      chain_(std::make_unique<chain::Chain>(chain_id, clock, std::move(origin))),
      server_(std::move(server)) {
    for (const auto& account : accounts()) chain_->state().open_account(account, ACCOUNT_WEI);
}

const std::vector<chain::Address>& Simulation::accounts() {
    static const auto all = [] {
        std::vector<chain::Address> addresses;
        for (int i = 0; i < ACCOUNT_COUNT; ++i) {
            const auto seed = "vorn account " + std::to_string(i);
            addresses.push_back(chain::to_address(chain::keccak(chain::bytes_of(seed))));
        }
        return addresses;
    }();
    return all;
}

void Simulation::prepare(chain::Chain& chain, const chain::Message& message) const {
    if (forked_) chain::stock_token_source(chain, message);
}

chain::Bytes Simulation::call(const chain::Message& message) {
    return run(message, [&](chain::Chain& chain) { return chain.call(message); });
}

Receipt Simulation::transact(chain::Message message, const nb::dict& /*settings*/) {
    return run(message, [&](chain::Chain& chain) {
        return web3_receipt(chain.transact(std::move(message)));
    });
}

void Simulation::mine_block() { Turn(*this).chain().mine_block(); }

void Simulation::close() {
    // The server holds this simulation: letting go of it here breaks the cycle. It stops first, so
    // that it starts no call while this waits for the one under way; but not within a turn of this
    // very thread, which its call may be waiting for, and which the turn below refuses.
    if (server_.is_valid() && holder_ != std::this_thread::get_id())
        std::exchange(server_, {}).attr("stop")();
    const Turn turn(*this);
    chain_.reset();
}

}  // namespace vorn::network
