// A full disk for the files this process writes: a file-size limit (RLIMIT_FSIZE) on
// the process for the life of the object, with SIGXFSZ ignored so that a write past
// it fails (EFBIG) instead of ending the process. Only the soft limit is lowered, so
// it is restored afterwards; the limit holds for every thread of the process.
#pragma once
#include <signal.h>
#include <sys/resource.h>

namespace kova::test {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace kova::test
