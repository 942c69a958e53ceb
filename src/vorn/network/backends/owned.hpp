// C++ objects that a Python attribute owns.
#pragma once

#include <memory>

#include "interop/python.hpp"

namespace vorn::network {

template <typename T>
nb::capsule to_capsule(std::shared_ptr<T> object) {
    using Owner = std::shared_ptr<T>;
    return {std::make_unique<Owner>(std::move(object)).release(), typeid(T).name(),
            [](void* owner) noexcept { std::default_delete<Owner>()(static_cast<Owner*>(owner)); }};
}

/// The caller shares the object, so it stays alive whatever a callback does to the attribute.
template <typename T>
std::shared_ptr<T> from_capsule(nb::handle capsule) {
    return *static_cast<std::shared_ptr<T>*>(expect<nb::capsule>(capsule).data(typeid(T).name()));
}

}  // namespace vorn::network
