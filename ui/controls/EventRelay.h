// Hands engine events from the engine's threads to a window on the GUI thread.
// The window detaches it before it goes, so no event is posted to a window that is
// gone; each subscription carries the generation of the engine it was made for,
// so that a window that replaced its engine can drop the old engine's late events.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QObject>

#include "kova/engine/Engine.h"

namespace kova::ui {

class EventRelay {
public:
    using Handler = std::function<void(uint64_t generation, const engine::EngineEvent& event)>;

    // `handler` runs on `receiver`'s thread for every event posted.
    EventRelay(QObject* receiver, Handler handler) : receiver_(receiver), handler_(std::move(handler)) {}

    void post(uint64_t generation, const engine::EngineEvent& event)
    {
        std::lock_guard lock(mutex_);
        if (!receiver_) return;
        QMetaObject::invokeMethod(
            receiver_, [handler = handler_, generation, event] { handler(generation, event); },
            Qt::QueuedConnection);
    }
    void detach()
    {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

    // Subscribes the relay to an engine's events (MessageQueued left out: a log
    // timer collects the lines); the relay may go first.
    static engine::EventSubscription Subscribe(const std::shared_ptr<EventRelay>& relay, engine::Engine& engine,
                                               uint64_t generation)
    {
        std::weak_ptr<EventRelay> weak = relay;
        return engine.subscribe([weak, generation](const engine::EngineEvent& event) {
            if (event.kind == engine::EngineEvent::Kind::MessageQueued) return;
            if (auto alive = weak.lock()) alive->post(generation, event);
        });
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
    Handler handler_;
};

}  // namespace kova::ui
