#include "interop/shutdown.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace vorn::shutdown {
namespace {

/// How long the interpreter waits, as it begins to end, for the other threads to come to rest.
constexpr auto PATIENCE = std::chrono::seconds(1);
constexpr auto GLANCE = std::chrono::milliseconds(1);

struct Shared {
    std::atomic<bool> closing{false};
    std::atomic<std::thread::id> closer;
    /// Calls of the package under way, in every thread. Only a thread with the interpreter's lock
    /// changes it, which orders those changes and makes them seen by whoever takes the lock next.
    std::atomic<std::intptr_t> inside{0};
    /// Of those, the calls in threads that have stopped, or that wait without the lock.
    std::atomic<std::intptr_t> resting{0};
    /// The calls that each module has under way in the calling thread.
    std::vector<std::intptr_t (*)()> modules;
    /// The locks that the calling thread holds, counted in the first module's thread-local store,
    /// so that any thread may ask, with or without the interpreter's lock.
    std::intptr_t& (*holds)();
};

/// Every extension module links its own copy of this library; the first one made owns the state.
Shared* shared = nullptr;
thread_local std::intptr_t calls_here = 0;

thread_local std::intptr_t holds_here = 0;

std::intptr_t calls_of_this_module() { return calls_here; }
std::intptr_t& holds_in_this_module() { return holds_here; }

/// The calling thread's calls under way in every module. It needs the interpreter's lock.
std::intptr_t calls() {
    std::intptr_t count = 0;
    for (const auto module : shared->modules) count += module();
    return count;
}

void add_inside(std::intptr_t change) {
    shared->inside.store(shared->inside.load(std::memory_order_relaxed) + change,
                         std::memory_order_relaxed);
}

bool must_stop() {
    return shared->closing.load() && shared->closer.load() != std::this_thread::get_id() &&
           shared->holds() == 0;
}

/// Stops the thread, which holds no interpreter's lock, for good. `counted` calls come to rest.
[[noreturn]] void stop(std::intptr_t counted) {
    shared->resting += counted;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

/// Runs just before the interpreter finalises, when every other thread still runs as usual.
void settle() {
    shared->closer = std::this_thread::get_id();
    shared->closing = true;
    const std::intptr_t mine = calls();
    const nb::gil_scoped_release released;
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (shared->inside.load() - mine > shared->resting.load() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(GLANCE);
}

/// Whether the interpreter has begun to finalise. It takes no lock: any thread may ask.
bool finalising() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

/// A thread that stayed away from the package while the interpreter waited for it is unwound by
/// Python after all, and nanobind's dispatcher takes the unwind for an error of the function it
/// ran. That can be neither raised nor rethrown, and the thread holds no lock to touch an object
/// with: it waits here, touching nothing, until the process ends.
void stop_an_unwound_thread(const std::exception_ptr& exception, void* /*payload*/) {
    if (exception) std::rethrow_exception(exception);  // an exception of C++, for the others
    if (!finalising()) std::terminate();  // an exception of another language, which none can take
    stop(0);
}

}  // namespace

void join(std::initializer_list<void (*)(const std::exception_ptr&, void*)> translators) {
    const nb::module_ package = nb::module_::import_("vorn");
    if (nb::hasattr(package, "_shutdown")) {
        shared = static_cast<Shared*>(nb::cast<nb::capsule>(package.attr("_shutdown")).data());
        shared->modules.push_back(calls_of_this_module);
        return;
    }
    // The modules share nanobind's list of translators too, so once is enough.
    for (const auto translator : translators) nb::register_exception_translator(translator);
    nb::register_exception_translator(stop_an_unwound_thread);
    static Shared own;
    shared = &own;
    shared->modules.push_back(calls_of_this_module);
    shared->holds = holds_in_this_module;
    package.attr("_shutdown") = nb::capsule(&own);
    // Exit functions run last first: the script's own, which may want its threads to finish what
    // they do, run before this one.
    imported("atexit", "register")(nb::cpp_function(settle));
}

Visit::Visit() {
    ++calls_here;
    add_inside(1);
    if (must_stop()) {
        const std::intptr_t mine = calls();
        PyEval_SaveThread();
        stop(mine);
    }
}

Visit::~Visit() {
    --calls_here;
    add_inside(-1);
}

Hold::Hold() { ++shared->holds(); }

Hold::~Hold() { --shared->holds(); }

void without_interpreter(const std::function<void()>& wait, const std::function<void()>& undo) {
    const std::intptr_t mine = calls();
    PyThreadState* const thread = PyEval_SaveThread();
    shared->resting += mine;
    try {
        wait();
    } catch (...) {
        shared->resting -= mine;
        PyEval_RestoreThread(thread);
        throw;
    }
    shared->resting -= mine;
    if (must_stop()) {
        undo();
        stop(mine);
    }
    PyEval_RestoreThread(thread);
}

}  // namespace vorn::shutdown
