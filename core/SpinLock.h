#pragma once
// A lock held only for copying a few bytes, that the audio thread may take:
// it never sleeps, and the holder is never preempted for long. Kept in our
// own code (rather than the framework's) so the thread sanitizer sees both
// halves of it.

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace halvorine {

class CSpinLock
{
public:
    void lock() noexcept
    {
        while (flag.test_and_set(std::memory_order_acquire))
        {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        }
    }
    void unlock() noexcept { flag.clear(std::memory_order_release); }

private:
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
};

} // namespace halvorine
