// A forked child process for tests that need a second process of this user: it
// runs a body, hands its result to the parent and waits until the parent lets it
// end or kills it.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace kova::test {

// A forked process that runs `body`, hands its result to the parent, then waits until
// the parent lets it end (or kills it). Objects the body should hold meanwhile are
// made with `new`: the child ends with _exit, so only the process end releases them.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body)
    {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ < 0)
            std::abort();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const char result = static_cast<char>(body());
            (void)!::write(ready[1], &result, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // returns when the parent lets go or dies
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char result = -1;
        if (::read(ready[0], &result, 1) == 1)
            result_ = result;
        ::close(ready[0]);
    }
    ~ChildProcess() { finish(); }

    // What the body returned.
    int result() const { return result_; }
    // Lets the child end.
    void finish()
    {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Ends the child the hard way: no destructor, no clean-up.
    void kill()
    {
        ::kill(pid_, SIGKILL);
        finish();
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    int result_ = -1;
};

}  // namespace kova::test
