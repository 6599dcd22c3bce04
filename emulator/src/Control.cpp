/*
 * Lets another process list and operate the emulator's programmers over a Unix stream socket, with
 * one text line per connection. The listening thread checks who is calling, reads the line and has
 * it parsed and served; plug and unplug requests go through a queue to a second thread, and
 * counters under the same mutex tell the first when a change is done. The client sends its line,
 * ends its sending side, reads until the connection closes and then parses the reply. Both ends
 * use the same word table, so requests are written and read alike.
 */
#include "kova/emu/Control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "kova/emu/Emulator.h"

namespace kova::emu::control {

namespace {

// Read in both directions: ParseRequest goes from word to action, WordOf from action to word. A
// new action needs an entry here and a case in Serve.
constexpr std::pair<std::string_view, Action> kWords[] = {
    {"list", Action::List},     {"press", Action::Press}, {"release", Action::Release},
    {"unplug", Action::Unplug}, {"plug", Action::Plug},
};
// A programmer index has at most this many digits (a bench holds far fewer).
constexpr size_t kMaxIndexDigits = 3;
// The longest reply a client takes (a list of every programmer is far shorter).
constexpr size_t kMaxReply = 64 * 1024;
// How long the listener waits for a connection's request line.
constexpr int kRequestWaitMs = 1000;

std::string_view WordOf(Action action)
{
    for (const auto& [word, a] : kWords)
        if (a == action) return word;
    return "list";
}

// A closing descriptor on every path out.
class Fd {
public:
    // Takes over the descriptor. Negative values are not closed, so a failed socket or accept4
    // result can be handed in before it is checked.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then it might belong to another open file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor away and leaves -1 behind, so the destructor no longer closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool SocketAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Refusing a length equal to the array keeps one byte for the terminating zero, which the
    // clearing above has already written. With the 108 bytes Linux has here, the longest path is
    // 107 characters.
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// Reads errno, so it must run before any other call that could change it.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The socket's folder must be a real folder of this user's, closed to others, so
// that nobody else can reach the socket or put one of their own in its place.
bool PrivateFolder(const std::filesystem::path& folder, std::string* why)
{
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder fails the folder test below.
    // The caller must pass a valid why pointer.
    if (::lstat(folder.c_str(), &info) != 0) {
        *why = Errno(("folder " + folder.string()).c_str());
        return false;
    }
    // The mask 077 picks the permission bits of group and others: 0700 leaves 0 and passes, 0750
    // leaves 050 and fails.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        *why = "folder " + folder.string() + " is not a folder of this user's alone (mode 0700)";
        return false;
    }
    return true;
}

// Waits until fd can be read or written, up to the deadline.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each round, so a poll interrupted by a signal does not extend the
        // deadline. Less than a full millisecond rounds down to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        // A hang-up or an error on the descriptor also ends the wait; the caller's next recv or
        // send then reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool SendAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        // The kernel may take only part of the text, so the loop drops what was sent and goes on
        // with the rest. MSG_NOSIGNAL turns a vanished peer into a failed call instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

std::optional<size_t> ParseIndex(std::string_view digits)
{
    // The digit limit keeps the value at 999 or below, so the sum cannot overflow. Leading zeros
    // are accepted ("007" gives 7); a sign or a space is not.
    if (digits.empty() || digits.size() > kMaxIndexDigits) return std::nullopt;
    size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + size_t(c - '0');
    }
    return value;
}

std::optional<ProgrammerRow> ParseRow(std::string_view line)
{
    std::vector<std::string_view> words;
    // Two spaces in a row produce an empty word, while a single one at the end adds nothing. A
    // model name must not contain a space, or the row would have more than five words.
    while (!line.empty()) {
        const size_t space = line.find(' ');
        words.push_back(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    if (words.size() != 5) return std::nullopt;
    ProgrammerRow row;
    const auto index = ParseIndex(words[0]);
    const char* end = words[1].data() + words[1].size();
    const auto parsed = std::from_chars(words[1].data(), end, row.serial);
    // Comparing the end pointer refuses a serial with text after its digits: "12x" parses as 12
    // but stops before the x.
    if (!index || words[1].empty() || parsed.ec != std::errc() || parsed.ptr != end || words[2].empty()) return std::nullopt;
    for (std::string_view flag : {words[3], words[4]})
        if (flag != "0" && flag != "1") return std::nullopt;
    row.index = *index;
    row.model = std::string(words[2]);
    row.plugged = words[3] == "1";
    row.pressed = words[4] == "1";
    return row;
}

}  // namespace

std::optional<Request> ParseRequest(std::string_view line)
{
    if (line.ends_with('\n')) line.remove_suffix(1);
    // The newline counts towards the limit whether or not the line came with one.
    if (line.size() + 1 > kMaxRequest) return std::nullopt;
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    for (const auto& [name, action] : kWords) {
        if (word != name) continue;
        if (action == Action::List) {
            // Even a lone space after "list" is refused.
            if (space != std::string_view::npos) return std::nullopt;
            return Request{action, 0};
        }
        if (space == std::string_view::npos) return std::nullopt;
        // Everything after the first space must be the index, so a second argument fails here.
        // Whether that programmer exists is left to Serve.
        const auto index = ParseIndex(line.substr(space + 1));
        if (!index) return std::nullopt;
        return Request{action, *index};
    }
    return std::nullopt;
}

// Press on programmer 2 gives "press 2" and a newline; list drops the number. ParseRequest reads
// the same action and index back as long as the index has no more than three digits.
std::string FormatRequest(const Request& request)
{
    std::string line(WordOf(request.action));
    if (request.action != Action::List) {
        line += ' ';
        line += std::to_string(request.programmer);
    }
    line += '\n';
    return line;
}

std::string Serve(Emulator& emulator, std::string_view line)
{
    const auto request = ParseRequest(line);
    if (!request) return "error malformed request\n";
    // Read once, so the number in the "ok" line and the rows that follow agree.
    const size_t count = emulator.programmerCount();
    if (request->action == Action::List) {
        std::string reply = "ok " + std::to_string(count) + "\n";
        for (size_t i = 0; i < count; ++i) {
            Programmer& p = emulator.programmer(i);
            // The field order must match ParseRow: index, serial, model, plugged, pressed. A
            // plugged programmer whose button is up ends in " 1 0".
            reply += std::to_string(i) + " " + std::to_string(p.spec().serial) + " " + std::string(ModelName(p.spec().model)) +
                     (p.isPlugged() ? " 1" : " 0") + (p.buttonPressed() ? " 1\n" : " 0\n");
        }
        return reply;
    }
    if (request->programmer >= count) return "error no such programmer\n";
    Programmer& p = emulator.programmer(request->programmer);
    switch (request->action) {
    case Action::Press:
    case Action::Release:
        // A detached programmer has no button anyone could reach.
        if (!p.isPlugged()) return "error the programmer is unplugged\n";
        if (request->action == Action::Press)
            p.pressButton();
        else
            p.releaseButton();
        break;
    case Action::Unplug:
        // The same path a pulled cable takes: the board resets and a removal is published.
        if (p.isPlugged()) p.unplug();
        break;
    case Action::Plug:
        // Plugging what is already plugged changes nothing and still answers ok, so a client may
        // repeat the request.
        if (!p.isPlugged()) p.plug();
        break;
    // A list request has already returned above; the case keeps the switch complete.
    case Action::List:
        break;
    }
    return "ok\n";
}

// ---------------------------------------------------------------- listener

std::unique_ptr<Listener> Listener::Start(Emulator& emulator, const std::filesystem::path& socket, std::string* error)
{
    std::string why;
    auto fail = [&](std::string reason) -> std::unique_ptr<Listener> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    sockaddr_un address;
    // A relative path would follow the working directory, and the destructor could then unlink a
    // different file from the one bound here.
    if (!socket.is_absolute() || !SocketAddress(socket, address))
        return fail("socket path " + socket.string() + " is not absolute or too long");
    if (!PrivateFolder(socket.parent_path(), &why)) return fail(why);
    // A socket of this user's left by an earlier run in the same folder is replaced;
    // anything else in its place stays, and nothing listens.
    struct stat info {};
    // bind refuses a path that exists, even a socket nobody listens on, so a leftover has to go
    // first.
    if (::lstat(socket.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
            return fail(socket.string() + " exists and is not a socket of this user's");
        ::unlink(socket.c_str());
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(Errno("socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(Errno(("bind " + socket.string()).c_str()));
    ::chmod(socket.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0) {
        // The text is built before the unlink, which may overwrite errno.
        const std::string reason = Errno("listen");
        ::unlink(socket.c_str());
        return fail(reason);
    }
    // The destructor writes to this pipe to wake the listening thread, which otherwise sleeps in
    // poll without a time limit.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        const std::string reason = Errno("pipe");
        ::unlink(socket.c_str());
        return fail(reason);
    }
    // From here the listener owns all three descriptors, and its destructor closes them.
    return std::unique_ptr<Listener>(new Listener(emulator, socket, fd.release(), wake[0], wake[1]));
}

Listener::Listener(Emulator& emulator, std::filesystem::path socket, int listenFd, int wakeRead, int wakeWrite)
    : emulator_(emulator), socket_(std::move(socket)), listenFd_(listenFd), wakeRead_(wakeRead), wakeWrite_(wakeWrite)
{
    // The threads start in the body, when all members, the mutex and queue included, have been
    // constructed.
    cableThread_ = std::thread([this] { changeCables(); });
    thread_ = std::thread([this] { run(); });
}

Listener::~Listener()
{
    // The order of the shutdown matters. The listening thread ends first, so nothing can join the
    // queue once stopping_ is set; the cable thread then empties the queue and ends. The
    // descriptors are closed after both joins, because run polls two of them.
    const char stop = 1;
    while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    {
        // Without the lock, the flag could change between the cable thread's test and its sleep,
        // and the notification would be lost.
        std::lock_guard lock(cableMutex_);
        stopping_ = true;
    }
    cableChanged_.notify_all();
    cableThread_.join();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::unlink(socket_.c_str());
}

void Listener::run()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the listening socket, so a stop wins over waiting connections. The byte
        // can stay in the pipe because this thread ends.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // Connections are answered one after another on this thread, so a stop is noticed only
        // between two of them.
        Fd connection(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() >= 0) answer(connection.get());
    }
}

void Listener::answer(int connection)
{
    // Only this user's processes are served, whatever the folder allows.
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so a client cannot state them itself. A process of
    // another user is dropped without a reply.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    // The request is everything the client sends before it ends its side; more
    // than one line, or a line too long, is malformed.
    std::string line;
    char buffer[kMaxRequest + 1];
    // Reads up to one byte more than a request may have. That extra byte is enough for
    // ParseRequest to refuse the line as too long, and the size asked of recv never drops to 0.
    while (line.size() <= kMaxRequest) {
        if (!WaitFor(connection, POLLIN, deadline)) return;
        const ssize_t n = ::recv(connection, buffer, kMaxRequest + 1 - line.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buffer, size_t(n));
    }
    // Passes the text on only if its first newline is its last byte: "list" has it at position 4
    // and a size of 5. Without a newline, find returns npos, which wraps to 0 when 1 is added and
    // so differs from the size of any non-empty text. What fails is replaced by "?", which no
    // request word matches.
    SendAll(connection, reply(line.find('\n') + 1 == line.size() ? line : std::string("?")));
    // Whatever the client sent beyond what was read is taken (up to the deadline),
    // so that closing does not reset the connection before the reply is read.
    ::shutdown(connection, SHUT_WR);
    while (WaitFor(connection, POLLIN, deadline)) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
}

std::string Listener::reply(std::string_view line)
{
    // A cable change resets the board, which waits for the transfer in progress;
    // the request is answered now and carried out by the cable thread.
    const auto request = ParseRequest(line);
    // A malformed line also goes to Serve, which words the error.
    if (!request || (request->action != Action::Unplug && request->action != Action::Plug))
        return Serve(emulator_, line);
    // Checked here because the cable thread drops what Serve returns, so the client would not hear
    // of a wrong index.
    if (request->programmer >= emulator_.programmerCount()) return "error no such programmer\n";
    std::unique_lock lock(cableMutex_);
    cables_.push_back(*request);
    // The ticket is this request's running number. If four were queued before, it is 5, and the
    // wait ends once cablesDone_ reaches 5; this holds because a single thread takes the queue in
    // order.
    const uint64_t ticket = ++cablesQueued_;
    cableChanged_.notify_all();
    // The wait releases the mutex, which lets the cable thread pick up the request. The outcome is
    // not looked at: after kCableWaitMs the client gets its ok even if the change is still going
    // on.
    cableChanged_.wait_for(lock, std::chrono::milliseconds(kCableWaitMs), [&] { return cablesDone_ >= ticket; });
    return "ok\n";
}

void Listener::changeCables()
{
    std::unique_lock lock(cableMutex_);
    for (;;) {
        // Replies wait on the same condition variable, so a wake-up may be meant for them; the
        // test is repeated each time.
        cableChanged_.wait(lock, [this] { return stopping_ || !cables_.empty(); });
        // Requests still queued when the listener goes are carried out first.
        if (cables_.empty()) return;
        const Request request = cables_.front();
        cables_.pop_front();
        // Held during Serve, the mutex would keep a waiting reply from returning at its time
        // limit, since the wait has to take it again first.
        lock.unlock();
        Serve(emulator_, FormatRequest(request));
        lock.lock();
        // Counted after Serve has returned, so a reply that sees its ticket reached knows the
        // change is complete.
        ++cablesDone_;
        cableChanged_.notify_all();
    }
}

void StartFromEnvironment(Emulator& emulator)
{
    static std::once_flag once;
    static std::unique_ptr<Listener> listener;  // kept to the end of the process
    // Only the first call has an effect. Later ones do nothing, even if the first found no
    // variable or could not start the listener.
    std::call_once(once, [&] {
        const char* path = std::getenv(kSocketVariable);
        // An unset or empty variable leaves the channel off without a message. A failed start is
        // printed, and the emulator runs on without it.
        if (!path || !*path) return;
        std::string error;
        listener = Listener::Start(emulator, path, &error);
        if (!listener) std::fprintf(stderr, "Kovatron emulator: no control channel: %s\n", error.c_str());
    });
}

// ---------------------------------------------------------------- client

std::optional<std::string> Client::exchange(std::string_view line, std::string* error) const
{
    auto fail = [&](std::string reason) -> std::optional<std::string> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    sockaddr_un address;
    if (!SocketAddress(socket_, address)) return fail("socket path too long");
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(Errno("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(Errno("connect"));
    // One deadline covers sending and the whole reply, so an answer arriving in small pieces gets
    // no extra time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    // The shutdown that follows marks the end of the request. Without it, the listener would go on
    // reading a short line until its own deadline and then close without a reply.
    if (!WaitFor(fd.get(), POLLOUT, deadline) || !SendAll(fd.get(), line)) return fail("the request could not be sent");
    ::shutdown(fd.get(), SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        if (!WaitFor(fd.get(), POLLIN, deadline)) return fail("no answer in time");
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Errno("recv"));
        // The reply carries no length; the other side ending its stream is what completes it.
        if (n == 0) break;
        reply.append(buffer, size_t(n));
        if (reply.size() > kMaxReply) return fail("answer too long");
    }
    if (reply.empty()) return fail("the connection was refused");
    return reply;
}

std::optional<std::vector<ProgrammerRow>> Client::list(std::string* error) const
{
    const auto reply = exchange(FormatRequest({Action::List, 0}), error);
    if (!reply) return std::nullopt;
    auto bad = [&] {
        if (error) *error = "malformed list";
        return std::nullopt;
    };
    std::vector<std::string_view> lines;
    std::string_view rest = *reply;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // A last line without its newline means the reply was cut short, so the list is refused as
        // a whole.
        if (end == std::string_view::npos) return bad();
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (lines.empty() || !lines[0].starts_with("ok ")) {
        if (error) *error = lines.empty() ? std::string("empty answer") : std::string(lines[0]);
        return std::nullopt;
    }
    const auto count = ParseIndex(lines[0].substr(3));
    // "ok 2" must be followed by exactly two rows, three lines in all. The subtraction cannot
    // wrap, as an empty list of lines has returned above.
    if (!count || *count != lines.size() - 1) return bad();
    std::vector<ProgrammerRow> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        auto row = ParseRow(lines[i]);
        if (!row) return bad();
        rows.push_back(std::move(*row));
    }
    return rows;
}

bool Client::act(Action action, size_t programmer, std::string* error) const
{
    const auto reply = exchange(FormatRequest({action, programmer}), error);
    if (!reply) return false;
    // Only the exact reply counts as success. Otherwise the caller gets the text without its
    // prefix and newline, so "error no such programmer" becomes "no such programmer".
    if (*reply == "ok\n") return true;
    if (error) {
        std::string_view why = *reply;
        if (why.starts_with("error ")) why.remove_prefix(6);
        if (why.ends_with('\n')) why.remove_suffix(1);
        *error = std::string(why);
    }
    return false;
}

}  // namespace kova::emu::control
