// Replacement of the global allocation functions for RoraduRar2Tests (see AllocationCounter.h).
//
// The C allocation functions are defined here and forward to glibc's own entry points (__libc_malloc
// and friends); the executable's definitions take precedence over the C library's for every caller in
// the process, JUCE and Eigen included. The C++ operators forward to them, so every heap allocation goes
// through one counter. The counters are thread-local plain integers (no constructor, static TLS in the
// executable), so counting itself never allocates or locks.

#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Counting is off under an address or thread sanitizer, and on otherwise only with glibc, whose
 // __libc_ entry points the replacements forward to.
 #define ROR_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define ROR_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef ROR_COUNT_ALLOCATIONS
 #if defined(__GLIBC__)
  #define ROR_COUNT_ALLOCATIONS 1
 #else
  #define ROR_COUNT_ALLOCATIONS 0
 #endif
#endif

namespace
{
// The per-thread counters feed AllocationScope. The process-wide total counts allocations only,
// not deallocations.
thread_local long threadAllocations = 0;
thread_local long threadDeallocations = 0;
std::atomic<long> processAllocations { 0 };

inline void countAllocation() noexcept
{
    ++threadAllocations;
    // Relaxed order is enough, since only the total is read and nothing is ordered by it.
    processAllocations.fetch_add (1, std::memory_order_relaxed);
}

inline void countDeallocation (const void* p) noexcept
{
    // Freeing null is not counted.
    if (p != nullptr)
        ++threadDeallocations;
}
} // namespace

namespace rortest
{
// Snapshots the calling thread's counters. Allocations made on other threads never appear in the
// differences below.
AllocationScope::AllocationScope() noexcept
    : startAllocations (threadAllocations), startDeallocations (threadDeallocations)
{
}

long AllocationScope::allocations() const noexcept { return threadAllocations - startAllocations; }
long AllocationScope::deallocations() const noexcept { return threadDeallocations - startDeallocations; }
// When false, the counters never move and every scope reports zero.
bool AllocationScope::isCounting() noexcept { return ROR_COUNT_ALLOCATIONS != 0; }
long allocationsOnAllThreads() noexcept { return processAllocations.load (std::memory_order_relaxed); }
} // namespace rortest

#if ROR_COUNT_ALLOCATIONS

extern "C"
{
// glibc's own allocator entry points, called so that the replacements below do not call
// themselves.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
void __libc_free (void*);

void* malloc (size_t size) noexcept
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size) noexcept
{
    // Counts one allocation for every call, including a growing, moving or null-pointer realloc;
    // the block it replaces is not counted as freed.
    countAllocation();
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    countDeallocation (p);
    __libc_free (p);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    // Forwards to memalign with the same arguments.
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    // Rejects an alignment that is not a power of two or is below pointer size, without counting:
    // on 64-bit, 8 and 16 pass and 12 fails.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    countAllocation();
    void* p = __libc_memalign (alignment, size);
    // On failure *result is left unchanged.
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc (size_t size) noexcept
{
    countAllocation();
    return __libc_valloc (size);
}

void* pvalloc (size_t size) noexcept
{
    countAllocation();
    return __libc_pvalloc (size);
}
} // extern "C"

namespace
{
void* allocateOrThrow (std::size_t size)
{
    // A zero-byte request still asks for one byte, so operator new returns a real block.
    if (size == 0)
        size = 1;
    for (;;)
    {
        // std::malloc is the counting malloc above, so every operator new is counted there once.
        if (void* p = std::malloc (size))
            return p;
        // Retries after each call to the installed new-handler, and throws only when none is
        // installed.
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    // Alignments below pointer size are raised to it.
    auto a = static_cast<std::size_t> (alignment);
    if (a < sizeof (void*))
        a = sizeof (void*);
    if (size == 0)
        size = 1;
    for (;;)
    {
        if (void* p = memalign (a, size))
            return p;
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn bad_alloc, or anything the new-handler throws, into a null return.
    try { return allocateOrThrow (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocateOrThrow (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAlignedOrThrow (size, alignment); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAlignedOrThrow (size, alignment); } catch (...) { return nullptr; }
}

// Every delete form ignores its size and alignment and goes through the counting free, so each
// non-null delete counts as one deallocation.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#endif // ROR_COUNT_ALLOCATIONS
