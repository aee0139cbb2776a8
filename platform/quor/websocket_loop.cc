// The socket thread: one per process, with one epoll set for every open
// WebSocket. It reads what clients send, hands whole messages to the
// application, and writes what is queued (from any thread) as the sockets
// take it; a connection whose closing handshake is done, or whose client
// went, ends here. So an open socket holds no thread, only its buffers.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "quor/handler_fault.h"
#include "quor/websocket.h"
#include "rux/fault_guard.h"
#include "rux/log.h"

namespace {

using Clock = QuorSocket::Clock;

// How long the server waits for the client's close frame after its own.
constexpr auto kCloseWait = std::chrono::milliseconds(1000);
// After the server asked a socket to finish, a shorter wait: the server
// is stopping and waits for its sockets.
constexpr auto kFinishWait = std::chrono::milliseconds(300);
constexpr uint16_t kWsFault = 1011;
// Most bytes queued on one socket and not yet taken by its client.
constexpr size_t kMostPending = 4 * 1024 * 1024;

class SocketLoop {
  public:
    SocketLoop() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        thread_ = std::thread([this] { run(); });
        thread_.detach();  // the loop lives as long as the process
    }

    long long add(const std::shared_ptr<QuorSocket> &socket) {
        std::lock_guard lock(mutex_);
        long long id = ++last_;
        known_[id] = socket;
        return id;
    }

    std::shared_ptr<QuorSocket> find(long long id) {
        std::lock_guard lock(mutex_);
        auto found = known_.find(id);
        return found == known_.end() ? nullptr : found->second.lock();
    }

    void forget(long long id) {
        std::lock_guard lock(mutex_);
        known_.erase(id);
    }

    // The socket has something to do on the thread: come, write, close.
    void poke(const std::shared_ptr<QuorSocket> &socket) {
        {
            std::lock_guard lock(mutex_);
            poked_.push_back(socket);
        }
        uint64_t one = 1;
        ssize_t ignored = write(wake_, &one, sizeof(one));
        (void)ignored;
    }

  private:
    void run() {
        std::vector<epoll_event> events(64);
        for (;;) {
            int timeout = waiting_.empty() ? -1 : 50;
            int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
            if (n < 0 && errno != EINTR) {
                ruxLogProc("http", 0, "The WebSocket loop stopped: %s", strerror(errno));
                return;
            }
            for (int i = 0; i < n; i++) {
                if (events[i].data.u64 == 0) {
                    uint64_t count;
                    ssize_t ignored = read(wake_, &count, sizeof(count));
                    (void)ignored;
                    continue;
                }
                auto found = live_.find(static_cast<long long>(events[i].data.u64));
                if (found != live_.end()) serve(found->second, true);
            }
            std::vector<std::shared_ptr<QuorSocket>> poked;
            {
                std::lock_guard lock(mutex_);
                poked.swap(poked_);
            }
            for (const auto &socket : poked) {
                if (!live_.count(socket->id) && !admit(socket)) continue;
                serve(socket, false);
            }
            Clock::time_point now = Clock::now();
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                std::shared_ptr<QuorSocket> socket = live_.count(*it) ? live_[*it] : nullptr;
                bool overdue = false;
                if (socket) {
                    std::lock_guard lock(socket->lock);
                    overdue = now >= socket->closeBy;
                }
                if (!socket || overdue) {
                    it = waiting_.erase(it);
                    if (socket) end(socket);
                } else {
                    ++it;
                }
            }
        }
    }

    // A socket whose connection came: into the epoll set, and its first
    // bytes read. False when it has no connection (not yet handed over).
    bool admit(const std::shared_ptr<QuorSocket> &socket) {
        int fd;
        {
            std::lock_guard lock(socket->lock);
            if (!socket->socket) return false;
            fd = socket->socket->fd();
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.u64 = static_cast<uint64_t>(socket->id);
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) < 0) {
            ruxLogProc("http", 0, "Cannot watch a WebSocket: %s", strerror(errno));
            live_[socket->id] = socket;
            end(socket, kWsVanished);
            return false;
        }
        live_[socket->id] = socket;
        return true;
    }

    // Reads what came (when `readable`), writes what is queued, hands the
    // messages over, and ends the socket when it is done. Takes its own
    // reference: ending the socket drops the set's.
    void serve(std::shared_ptr<QuorSocket> socket, bool readable) {
        std::vector<WsMessage> messages;
        bool gone = false;
        bool done = false;
        {
            std::lock_guard lock(socket->lock);
            HttpUpgradedSocket &connection = *socket->socket;
            if (!connection.readAhead().empty()) {
                socket->codec.receive(connection.readAhead(), &messages, &socket->out);
                connection.readAhead().clear();
            }
            if (socket->finishing) socket->codec.close(kWsGoingAway, "", &socket->out);
            char buffer[16384];
            while (readable) {
                ssize_t got = recv(connection.fd(), buffer, sizeof(buffer), 0);
                if (got > 0) {
                    socket->codec.receive(std::string_view(buffer, static_cast<size_t>(got)), &messages,
                                          &socket->out);
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) gone = true;
                break;
            }
            while (!socket->out.empty()) {
                ssize_t sent = send(connection.fd(), socket->out.data(), socket->out.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    socket->out.erase(0, static_cast<size_t>(sent));
                    continue;
                }
                if (sent < 0 && errno == EINTR) continue;
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone = true;
                break;  // the socket's next writable edge brings the rest
            }
            done = socket->codec.done() && socket->out.empty();
            if (socket->codec.closeSent() && socket->closeBy == Clock::time_point{}) {
                socket->closeBy = Clock::now() + (socket->finishing ? kFinishWait : kCloseWait);
                waiting_.push_back(socket->id);
            }
        }
        for (WsMessage &message : messages) {
            if (!deliver(socket, message)) {
                // Its code faulted: the client hears 1011, the application
                // nothing more.
                {
                    std::lock_guard lock(socket->lock);
                    socket->codec.close(kWsFault, "", &socket->out);
                    send(socket->socket->fd(), socket->out.data(), socket->out.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                end(socket, kWsFault, false);
                return;
            }
        }
        if (gone || done) end(socket);
    }

    // Hands a message to the application; false when its code faulted.
    bool deliver(const std::shared_ptr<QuorSocket> &socket, const WsMessage &message) {
        if (!socket->receive) return true;
        int rc = 0;
        RuxFault fault;
        if (!ruxRunGuarded([&] { rc = socket->receive(&socket->rq, socket->id, message.data.data(),
                                                       message.data.size(), message.binary ? 1 : 0); },
                           &fault)) {
            quorReportFault(fault, nullptr, "the WebSocket of " + socket->rq.path);
            return false;
        }
        if (rc != 0) quorWriteSocket(socket->id, true, kWsNormal, false, "");
        return true;
    }

    // The socket's end: out of the set, the application told (unless
    // `tell` is false), the connection closed. `code` 0: the handshake's.
    void end(std::shared_ptr<QuorSocket> socket, uint16_t code = 0, bool tell = true) {
        forget(socket->id);
        std::unique_ptr<HttpUpgradedSocket> connection;
        {
            std::lock_guard lock(socket->lock);
            connection = std::move(socket->socket);
            if (!code) code = socket->codec.code() ? socket->codec.code() : uint16_t{kWsVanished};
            socket->out.clear();
        }
        if (connection) epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->fd(), nullptr);
        live_.erase(socket->id);
        std::erase(waiting_, socket->id);
        if (socket->end && tell) {
            RuxFault fault;
            if (!ruxRunGuarded([&] { socket->end(&socket->rq, socket->id, code); }, &fault)) {
                quorReportFault(fault, nullptr, "the WebSocket of " + socket->rq.path);
            }
        }
        // `connection` goes here: the server closes it.
    }

    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::mutex mutex_;  // guards known_, last_ and poked_
    long long last_ = 0;
    std::map<long long, std::weak_ptr<QuorSocket>> known_;
    std::vector<std::shared_ptr<QuorSocket>> poked_;
    // The thread's own: sockets in the epoll set, and those waiting for
    // the client's close frame.
    std::map<long long, std::shared_ptr<QuorSocket>> live_;
    std::vector<long long> waiting_;
};

SocketLoop &socketLoop() {
    static SocketLoop *loop = new SocketLoop;  // never destroyed: its thread runs to the end
    return *loop;
}

}  // namespace

long long quorRegisterSocket(const std::shared_ptr<QuorSocket> &socket) {
    return socketLoop().add(socket);
}

void quorStartSocket(const std::shared_ptr<QuorSocket> &socket, std::unique_ptr<HttpUpgradedSocket> connection) {
    {
        std::lock_guard lock(socket->lock);
        socket->socket = std::move(connection);
    }
    socketLoop().poke(socket);
}

void quorFinishSocket(const std::shared_ptr<QuorSocket> &socket) {
    {
        std::lock_guard lock(socket->lock);
        socket->finishing = true;
    }
    socketLoop().poke(socket);
}

int quorWriteSocket(long long id, bool close, uint16_t code, bool binary, std::string_view data) {
    std::shared_ptr<QuorSocket> socket = socketLoop().find(id);
    if (!socket) return -1;
    {
        std::lock_guard lock(socket->lock);
        if (close) {
            if (socket->codec.closeSent()) return 0;
            socket->codec.close(code, "", &socket->out);
        } else if (socket->out.size() + data.size() > kMostPending) {
            return -3;  // the client does not read what it is sent
        } else if (!socket->codec.send(binary, data, &socket->out)) {
            return -1;
        }
        // Before the connection came, the frames wait for it.
        if (!socket->socket) return 0;
    }
    socketLoop().poke(socket);
    return 0;
}
