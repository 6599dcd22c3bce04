// Records the longest gap between two turns of the GUI's event loop: a 1 ms
// precise timer notes each turn. The window benchmarks report it (target under 50 ms),
// with what the GUI thread did in that gap: its time on a processor, and its time
// runnable but waiting for one (the kernel's run-queue wait), so that a gap the
// scheduler caused on a loaded machine is told apart from one the window caused.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdio>

namespace kova::bench {

// The GUI thread's time on a processor and its time runnable but waiting for one,
// in nanoseconds, from the kernel's scheduler statistics of the thread.
class ThreadSchedule {
public:
    ThreadSchedule() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~ThreadSchedule()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    ThreadSchedule(const ThreadSchedule&) = delete;
    ThreadSchedule& operator=(const ThreadSchedule&) = delete;
    struct Times {
        long long ran = 0, waited = 0;
    };
    Times now() const
    {
        char text[96] = {};
        Times t;
        if (fd_ >= 0 && ::pread(fd_, text, sizeof text - 1, 0) > 0) std::sscanf(text, "%lld %lld", &t.ran, &t.waited);
        return t;
    }

private:
    int fd_;
};

// Records the longest gap between two turns of the event loop, with what the GUI
// thread did in it.
class LoopWatch {
public:
    LoopWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
        clock_.start();
        timer_.start(1);
    }
    void turn()
    {
        const qint64 now = clock_.nsecsElapsed();
        const ThreadSchedule::Times times = schedule_.now();
        if (last_ >= 0 && now - last_ > longest_) {
            longest_ = now - last_;
            ran_ = times.ran - lastTimes_.ran;
            waited_ = times.waited - lastTimes_.waited;
        }
        last_ = now;
        lastTimes_ = times;
        ++turns_;
    }
    void reset()
    {
        last_ = -1;
        longest_ = ran_ = waited_ = 0;
    }
    double longestMs() const { return double(longest_) / 1e6; }
    // In the longest gap: the GUI thread's time on a processor, and runnable without one.
    double ranMs() const { return double(ran_) / 1e6; }
    double waitedMs() const { return double(waited_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    ThreadSchedule schedule_;
    qint64 last_ = -1;
    qint64 longest_ = 0, ran_ = 0, waited_ = 0;
    ThreadSchedule::Times lastTimes_;
    long turns_ = 0;
};

}  // namespace kova::bench
