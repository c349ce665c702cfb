#pragma once

// Counts heap allocations made on the calling thread while a scope is open.
// The counting operator new and malloc hook live in AllocCounter.cpp.
namespace prismel::test
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    long count() const;
};
} // namespace prismel::test
