// Open responses on the server. A stream's connection is suspended while
// the stream has nothing to send; one clock thread per process resumes each
// when it is due, and the server's own thread then asks the stream for more.
// So an open stream holds no thread, only its connection's memory.
#include "http/stream_reply.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// One open response on its connection.
struct StreamReader {
    std::shared_ptr<HttpStream> stream;
    MHD_Connection *connection = nullptr;
    MHD_Daemon *daemon = nullptr;
    std::mutex lock;               // guards what follows
    std::string pending;           // produced, not yet handed to the server
    size_t sent = 0;               // bytes of `pending` handed over
    bool suspended = false;        // the connection waits for the clock
    bool resuming = false;         // resumed, and the server has not read it since
    bool ended = false;            // nothing more is produced
    Clock::time_point due;         // when to produce next
};

/// The streams of the process, and the thread that wakes the waiting ones
/// when they are due. The thread starts with the first stream.
class StreamClock {
  public:
    ~StreamClock() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void add(const std::shared_ptr<StreamReader> &reader) {
        std::lock_guard lock(mutex_);
        live_[reader.get()] = reader;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }

    void remove(StreamReader *reader) {
        std::lock_guard lock(mutex_);
        live_.erase(reader);
        dropWaiting(reader);
    }

    // Called with the reader's lock held, once its connection is suspended.
    void sleep(StreamReader *reader, Clock::time_point due) {
        {
            std::lock_guard lock(mutex_);
            dropWaiting(reader);
            waiting_.emplace(due, reader);
        }
        wake_.notify_one();
    }

    std::vector<std::shared_ptr<StreamReader>> of(MHD_Daemon *daemon) {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<StreamReader>> found;
        for (const auto &[key, reader] : live_) {
            if (!daemon || reader->daemon == daemon) found.push_back(reader);
        }
        return found;
    }

  private:
    void dropWaiting(StreamReader *reader) {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->second == reader) {
                waiting_.erase(it);
                return;
            }
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (waiting_.empty()) {
                wake_.wait(lock);
                continue;
            }
            Clock::time_point first = waiting_.begin()->first;
            if (Clock::now() < first) {
                wake_.wait_until(lock, first);
                continue;
            }
            std::vector<std::shared_ptr<StreamReader>> due;
            Clock::time_point now = Clock::now();
            while (!waiting_.empty() && waiting_.begin()->first <= now) {
                auto found = live_.find(waiting_.begin()->second);
                if (found != live_.end()) due.push_back(found->second);
                waiting_.erase(waiting_.begin());
            }
            lock.unlock();
            for (const auto &reader : due) resume(*reader);
            lock.lock();
        }
    }

  public:
    static void resume(StreamReader &reader) {
        std::lock_guard lock(reader.lock);
        if (!reader.suspended) return;
        reader.suspended = false;
        reader.resuming = true;
        MHD_resume_connection(reader.connection);
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stopping_ = false;
    std::map<StreamReader *, std::shared_ptr<StreamReader>> live_;
    std::multimap<Clock::time_point, StreamReader *> waiting_;
};

StreamClock &streamClock() {
    static StreamClock clock;
    return clock;
}

ssize_t readStream(void *cls, uint64_t, char *buffer, size_t max) {
    StreamReader &reader = **static_cast<std::shared_ptr<StreamReader> *>(cls);
    std::unique_lock lock(reader.lock);
    reader.resuming = false;
    if (reader.sent == reader.pending.size() && !reader.ended && Clock::now() >= reader.due) {
        reader.pending.clear();
        reader.sent = 0;
        // The producer runs application code: not under the lock, which
        // ending the server's streams takes.
        std::string out;
        lock.unlock();
        bool more = reader.stream->produce(out);
        lock.lock();
        reader.pending = std::move(out);
        if (!more) reader.ended = true;
        reader.due = Clock::now() + reader.stream->interval;
    }
    if (reader.sent < reader.pending.size()) {
        size_t size = std::min(max, reader.pending.size() - reader.sent);
        memcpy(buffer, reader.pending.data() + reader.sent, size);
        reader.sent += size;
        return static_cast<ssize_t>(size);
    }
    if (reader.ended) return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing to send until the next time: the connection leaves the
    // server's event loop, and the clock brings it back.
    reader.suspended = true;
    MHD_suspend_connection(reader.connection);
    streamClock().sleep(&reader, reader.due);
    return 0;
}

void freeStream(void *cls) {
    std::unique_ptr<std::shared_ptr<StreamReader>> holder(
        static_cast<std::shared_ptr<StreamReader> *>(cls));
    StreamReader &reader = **holder;
    {
        std::lock_guard lock(reader.lock);
        reader.ended = true;
        reader.suspended = false;
        reader.resuming = false;
    }
    streamClock().remove(&reader);
}

}  // namespace

MHD_Response *httpStreamReply(MHD_Daemon *daemon, MHD_Connection *connection,
                              std::shared_ptr<HttpStream> stream) {
    if (!stream || !stream->produce) return nullptr;
    auto reader = std::make_shared<StreamReader>();
    reader->stream = std::move(stream);
    reader->connection = connection;
    reader->daemon = daemon;
    reader->due = Clock::now();
    auto holder = std::make_unique<std::shared_ptr<StreamReader>>(reader);
    MHD_Response *reply = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, readStream,
                                                            holder.get(), freeStream);
    if (!reply) return nullptr;
    holder.release();  // the server frees it through freeStream
    streamClock().add(reader);
    return reply;
}

void httpEndStreamsOf(MHD_Daemon *daemon) {
    for (const auto &reader : streamClock().of(daemon)) {
        {
            std::lock_guard lock(reader->lock);
            reader->ended = true;
        }
        StreamClock::resume(*reader);
    }
    // The server may stop only once it has taken every resumed connection
    // back; its threads do that at once, so this waits a moment at most.
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        bool waiting = false;
        for (const auto &reader : streamClock().of(daemon)) {
            std::lock_guard lock(reader->lock);
            waiting = waiting || reader->resuming || reader->suspended;
        }
        if (!waiting) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
