#include "WorkerThreads.h"

namespace kova::engine {

void WorkerThreads::start(std::function<void()> body)
{
    std::lock_guard lock(m_mutex);
    m_threads.remove_if([](boost::thread& t) { return t.try_join_for(boost::chrono::milliseconds(0)); });
    m_threads.emplace_back(std::move(body));
}

void WorkerThreads::joinAll()
{
    std::list<boost::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (boost::thread& t : threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == boost::this_thread::get_id()) t.detach();  // never join oneself
        else t.join();
    }
}

}  // namespace kova::engine
