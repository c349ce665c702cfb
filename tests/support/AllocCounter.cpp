#include "AllocCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local int armed = 0;
thread_local long allocations = 0;

[[maybe_unused]] void noteAllocation() noexcept
{
    if (armed > 0)
        ++allocations;
}
} // namespace

namespace prismel::test
{
ScopedAllocationCount::ScopedAllocationCount()
{
    ++armed;
    allocations = 0;
}
ScopedAllocationCount::~ScopedAllocationCount() { --armed; }
long ScopedAllocationCount::count() const { return allocations; }
} // namespace prismel::test

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns malloc and operator new: nothing is counted there, and
// the tests that need the count skip.
#else
// malloc itself, so allocations inside libraries that bypass operator new count too.
extern "C" void* __libc_malloc (size_t);
extern "C" void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* operator new (std::size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
