// Lets the interpreter end while other threads are inside the package.
//
// As it finalises, Python 3.10 to 3.12 end every other thread that asks for the interpreter's lock
// by unwinding its stack. Unwound, our frames would release Python objects without that lock. So
// just before the interpreter finalises, each thread inside the package comes to rest instead: at
// its next call of the package, or where it waits without the lock, it stops for good, its frames
// as they are.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>

#include "interop/python.hpp"

namespace vorn::shutdown {

/// Joins this module to the state that all of the package's modules share. The first sets it up
/// and registers, for every module, `translators` and then its own, which nanobind asks first.
void join(std::initializer_list<void (*)(const std::exception_ptr&, void*)> translators);

/// Counts the thread as inside the package while it lives, and stops the thread for good if the
/// interpreter is about to finalise.
class Visit {
public:
    Visit();
    ~Visit();
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;
};

/// Marks the thread, while it lives, as holding a lock that the rest of the exit may need, such as
/// a chain's. The thread is not stopped before it lets go, so that an exit function can still
/// take the lock.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

/// Runs `wait`, which touches no Python object, without the interpreter's lock. A thread that the
/// interpreter is finalising without stops here instead of asking for the lock back, after
/// `undo` has let go of whatever `wait` took.
void without_interpreter(const std::function<void()>& wait, const std::function<void()>& undo);

}  // namespace vorn::shutdown
