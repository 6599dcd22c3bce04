/*
 * Runs each body on its own thread with a done flag, by which a later start reaps the ended
 * threads and passes over the running ones.
 */
#include "WorkerThreads.h"

#include <boost/thread/thread.hpp>

namespace kova::engine {

struct WorkerThreads::Worker {
    boost::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

WorkerThreads::WorkerThreads() = default;

WorkerThreads::~WorkerThreads() { joinAll(); }

void WorkerThreads::start(std::function<void()> body)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (!it->done->load()) {
            ++it;
            continue;
        }
        it->thread.join();  // returns at once: the body has ended
        it = m_workers.erase(it);
    }
    // Shared with the thread, so the flag outlives the list entry when joinAll detaches a worker.
    auto done = std::make_shared<std::atomic<bool>>(false);
    boost::thread thread([body = std::move(body), done] {
        body();
        done->store(true);
    });
    m_workers.push_back({std::move(thread), std::move(done)});
}

void WorkerThreads::joinAll()
{
    // Swapped out under the lock but joined after its release, so a body that calls start
    // meanwhile cannot deadlock on m_mutex.
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (Worker& w : workers) {
        if (!w.thread.joinable()) continue;
        if (w.thread.get_id() == boost::this_thread::get_id()) w.thread.detach();  // never join oneself
        else w.thread.join();
    }
}

}  // namespace kova::engine
