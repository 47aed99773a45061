#pragma once

// Counts every heap allocation of the process: malloc, calloc and realloc are replaced, and
// operator new and GLib's g_malloc both end in malloc. Include in exactly one source file of a
// test or benchmark binary.

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace velmo::testing_support {
inline std::atomic<std::size_t> allocations{0};
}

extern "C" {
void* malloc(std::size_t size) noexcept {
  velmo::testing_support::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  velmo::testing_support::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
  velmo::testing_support::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
}
