// The byte vector coders write into: growing it leaves the new bytes unset, so a coder given
// room for its worst case (a Deflate strip's bound) takes memory only for the pages it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace latentra {

template <class T, class Base = std::allocator<T>>
class UnsetAllocator : public Base {
    using Traits = std::allocator_traits<Base>;

public:
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U, typename Traits::template rebind_alloc<U>>;
    };
    using Base::Base;

    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        Traits::construct(static_cast<Base&>(*this), place, std::forward<Args>(args)...);
    }
};

using CodedBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

}  // namespace latentra
