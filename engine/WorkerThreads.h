// The worker threads of one engine: every started thread is kept until it has
// been joined, so that the engine can join them all before it goes away.
#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace kova::engine {

class WorkerThreads {
public:
    WorkerThreads();
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts a thread running `body`; threads that have ended are joined first.
    // Throws what boost::thread throws when no thread can be made.
    void start(std::function<void()> body);
    // Waits for every thread started so far.
    void joinAll();

private:
    // A thread and whether its body has ended (defined with the threads' library,
    // which only the source file includes).
    struct Worker;
    std::mutex m_mutex;
    std::list<Worker> m_workers;
};

}  // namespace kova::engine
