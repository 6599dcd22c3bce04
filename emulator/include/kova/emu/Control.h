// The emulator control: a local channel through which a small tool beside a
// program presses and releases the emulated programmers' start buttons and unplugs
// or plugs them, the way a person at the bench would.
//
// The emulated bench lives inside the program's process. When the environment
// variable KOVATRON_EMULATOR_CONTROL names a socket path, the emulator listens
// there (a Unix domain socket) once it has loaded its bench from the environment.
// The socket's folder must belong to this user and be closed to everyone else
// (mode 0700); a connection from another user is dropped. Every request is one
// short line, checked word by word; nothing it says can name a file or run a
// command. One request per connection (the client then ends its side), one reply:
//
//   list                       ok <n>, then one line per programmer:
//                              <index> <serial> <model> <plugged 0|1> <pressed 0|1>
//   press <i> | release <i>    the start button of programmer i (plugged only)
//   unplug <i> | plug <i>      programmer i leaves or arrives (a device event)
//
// Any other line gets "error <reason>".
//
// The listener answers at once, whatever the programs do with the programmers:
// the list and the buttons never wait for a transfer, and a listener's unplug or
// plug is carried out on a thread of its own as soon as the programmer's transfer
// in progress has ended: the reply waits for it a short while (kCableWaitMs), and
// an "ok" given before means that the cable change is under way.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kova::emu {

class Emulator;

namespace control {

inline constexpr const char* kSocketVariable = "KOVATRON_EMULATOR_CONTROL";
// The longest request line (its newline included).
inline constexpr size_t kMaxRequest = 32;
// How long a listener's reply waits for its cable change (well inside a client's wait).
inline constexpr int kCableWaitMs = 200;

enum class Action { List, Press, Release, Unplug, Plug };

struct Request {
    Action action = Action::List;
    size_t programmer = 0;
};

// A request line (with or without its newline); nullopt for anything malformed.
std::optional<Request> ParseRequest(std::string_view line);
std::string FormatRequest(const Request& request);

// One programmer as the list reports it.
struct ProgrammerRow {
    size_t index = 0;
    uint32_t serial = 0;
    std::string model;
    bool plugged = false;
    bool pressed = false;
    bool operator==(const ProgrammerRow&) const = default;
};

// Carries out a request line on the emulator's bench and gives the reply text.
std::string Serve(Emulator& emulator, std::string_view line);

// Listens on a socket path until destroyed (it then removes the socket).
class Listener {
public:
    // nullptr and the reason in *error when the folder is not this user's alone,
    // the path is too long for a socket or is taken by something else.
    static std::unique_ptr<Listener> Start(Emulator& emulator, const std::filesystem::path& socket,
                                           std::string* error = nullptr);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    const std::filesystem::path& socket() const { return socket_; }

private:
    Listener(Emulator& emulator, std::filesystem::path socket, int listenFd, int wakeRead, int wakeWrite);
    void run();
    void answer(int connection);
    // The reply to a request line; a cable change is queued for the cable thread.
    std::string reply(std::string_view line);
    void changeCables();

    Emulator& emulator_;
    std::filesystem::path socket_;
    int listenFd_;
    int wakeRead_, wakeWrite_;
    std::mutex cableMutex_;
    std::condition_variable cableChanged_;
    std::deque<Request> cables_;  // unplug and plug requests not carried out yet
    uint64_t cablesQueued_ = 0, cablesDone_ = 0;
    bool stopping_ = false;
    std::thread cableThread_;
    std::thread thread_;
};

// The listener the environment asks for (KOVATRON_EMULATOR_CONTROL), started once;
// a refusal is reported on stderr. Without the variable nothing listens.
void StartFromEnvironment(Emulator& emulator);

// The tool's side: each call is one connection with a bounded wait.
class Client {
public:
    explicit Client(std::filesystem::path socket, int timeoutMs = 500)
        : socket_(std::move(socket)), timeoutMs_(timeoutMs)
    {
    }
    // The raw reply to one line; nullopt and the reason when nothing answers.
    std::optional<std::string> exchange(std::string_view line, std::string* error = nullptr) const;
    // The bench's programmers; nullopt and the reason when the reply is not a list.
    std::optional<std::vector<ProgrammerRow>> list(std::string* error = nullptr) const;
    // Carries out an action; false and the reason (the listener's, or why nothing answered).
    bool act(Action action, size_t programmer, std::string* error = nullptr) const;

private:
    std::filesystem::path socket_;
    int timeoutMs_;
};

}  // namespace control
}  // namespace kova::emu
