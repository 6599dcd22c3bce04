// Records the longest gap between two turns of the GUI's event loop: a 1 ms
// precise timer notes each turn. The window benchmarks report it (target under 50 ms).
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace kova::bench {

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
        if (last_ >= 0) longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    void reset()
    {
        last_ = -1;
        longest_ = 0;
    }
    double longestMs() const { return double(longest_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

}  // namespace kova::bench
