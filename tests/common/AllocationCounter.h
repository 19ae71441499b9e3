#pragma once

// Heap allocation counting for real-time tests.
//
// The test program RoraduRar2Tests replaces the global allocation functions: malloc, calloc, realloc,
// aligned_alloc, posix_memalign, memalign, valloc, pvalloc and free, and every form of the global
// operator new and delete (plain, array, nothrow, sized, aligned). Each allocation is counted on the
// thread that makes it, and the memory comes from the C library as usual. Eigen's temporaries (malloc)
// and the standard containers (operator new) are both seen.
//
// Usage:
//
//     rortest::AllocationScope scope;          // counting starts here, on this thread
//     processor.processBlock (buffer, midi);
//     EXPECT_EQ (scope.allocations(), 0);      // allocations made on this thread since `scope` began
//
// Scopes may nest and overlap; each counts from its own start. Allocations made by other threads are not
// counted by a scope (see allocationsOnAllThreads() for a process-wide figure).
//
// Under a sanitizer build (ROR_SANITIZER) the sanitizer owns the allocation functions, nothing is
// replaced and isCounting() returns false: tests should then GTEST_SKIP() rather than pass vacuously.
namespace rortest
{
class AllocationScope
{
public:
    AllocationScope() noexcept;

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    // Allocations (every successful or attempted malloc/calloc/realloc/aligned allocation or operator
    // new; a realloc counts as one) made on this thread since the scope was constructed.
    long allocations() const noexcept;

    // Calls of free or operator delete with a non-null pointer made on this thread since construction.
    long deallocations() const noexcept;

    // False when the allocation functions are not replaced in this build (sanitizer builds).
    static bool isCounting() noexcept;

private:
    long startAllocations;
    long startDeallocations;
};

// Allocations made by all threads of the process since it started.
long allocationsOnAllThreads() noexcept;
} // namespace rortest
