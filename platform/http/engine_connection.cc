// One connection's course: TLS handshake, request heads and bodies read
// from the loop's buffer, each request answered in turn (pipelined ones
// too), replies written with one gather call or sendfile, open responses
// written as their stream produces, and the close (with the client's last
// bytes read and dropped, so that a refusal is not lost to a reset).
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http/endpoint.h"
#include "http/engine.h"
#include "http/exchange.h"
#include "http/request_body.h"
#include "http/service.h"
#include "rux/strings.h"

namespace {

using Phase = HttpConnection::Phase;

// TLS records are filled up to this size at a time.
constexpr size_t kTlsRecord = 16 * 1024;
// A body this small goes in the same TLS record as its head.
constexpr size_t kTlsJoinedBody = 8 * 1024;
// Room of a buffer an idle connection may keep.
constexpr size_t kIdleRoom = 1024;

// EPOLLRDHUP wakes the loop when the client closes its sending side, even if no bytes come with
// it.
constexpr uint32_t kReading = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kWriting = EPOLLOUT;

HttpEndpoint &endpointOf(const HttpConnection &connection) {
    return *connection.loop->server->endpoint;
}

// Tells the limit about changes only, so a second call with the same value has no effect there.
// The flag itself is kept for uncounted connections too.
void setBusy(HttpConnection &connection, bool busy) {
    if (connection.busy == busy) return;
    connection.busy = busy;
    const auto &limit = endpointOf(connection).connectionLimit;
    if (!limit || !connection.counted) return;
    if (busy) {
        limit->busy(connection.tracked);
    } else {
        limit->idle(connection.tracked);
    }
}

// Clearing a string keeps its capacity, so the swap with an empty one is what gives the memory
// back. A string with room for 1024 bytes keeps it, one with 1025 does not, and one that still
// holds bytes is left alone.
void releaseRoom(std::string &text) {
    if (text.empty() && text.capacity() > kIdleRoom) std::string().swap(text);
}

// Bytes read: > 0, 0 at the end of the stream, -1 when none are there now,
// -2 on an error.
ssize_t readSome(HttpConnection &connection, char *buffer, size_t size) {
    if (connection.tls) {
        size_t got = 0;
        switch (connection.tls->read(buffer, size, &got)) {
            case HttpTlsIo::Done:
                return static_cast<ssize_t>(got);
            // A TLS read can also be held up by a write the session needs first. Either way there
            // are no bytes for the caller now, so both become -1.
            case HttpTlsIo::WantRead:
            case HttpTlsIo::WantWrite:
                return -1;
            case HttpTlsIo::Closed:
                return 0;
            case HttpTlsIo::Failed:
                return -2;
        }
    }
    while (true) {
        ssize_t got = recv(connection.fd, buffer, size, 0);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

// Done means all of the present output went out. Blocked means the socket takes no more now and
// the offsets mark where to go on. Failed means the connection cannot continue.
enum class Flush { Done, Blocked, Failed };

// Sends head, body and file in that order, one piece of at most 16384 bytes at a time: a head of
// 20000 bytes goes as 16384 and 3616 if the writes take them whole. Offsets move only after a
// write is done, so a blocked one is repeated with the same bytes.
Flush flushTls(HttpConnection &connection) {
    HttpOutgoing &out = connection.out;
    while (true) {
        const char *data = nullptr;
        size_t size = 0;
        if (connection.headSent < out.head.size()) {
            data = out.head.data() + connection.headSent;
            size = std::min(kTlsRecord, out.head.size() - connection.headSent);
        } else if (connection.bodySent < out.bodyView.size()) {
            data = out.bodyView.data() + connection.bodySent;
            size = std::min(kTlsRecord, out.bodyView.size() - connection.bodySent);
        } else if (out.fileLeft > 0) {
            // Read again on a retry: the same bytes from the same place.
            size = static_cast<size_t>(std::min<uint64_t>(kTlsRecord, out.fileLeft));
            ssize_t got = pread(out.fileFd, connection.loop->buffer.get(), size,
                                static_cast<off_t>(out.fileOffset));
            // A read of 0 means the file ends before the bytes still owed, so the reply cannot be
            // completed.
            if (got <= 0) return Flush::Failed;
            data = connection.loop->buffer.get();
            size = static_cast<size_t>(got);
        } else {
            return Flush::Done;
        }
        size_t sent = 0;
        switch (connection.tls->write(data, size, &sent)) {
            case HttpTlsIo::Done:
                break;
            case HttpTlsIo::WantRead:
            case HttpTlsIo::WantWrite:
                return Flush::Blocked;
            default:
                return Flush::Failed;
        }
        // No offset has moved since the piece was chosen, so the same tests in the same order find
        // the part it came from.
        if (connection.headSent < out.head.size()) {
            connection.headSent += sent;
        } else if (connection.bodySent < out.bodyView.size()) {
            connection.bodySent += sent;
        } else {
            out.fileOffset += sent;
            out.fileLeft -= sent;
        }
    }
}

// Without TLS, head and body leave in one sendmsg call and the file follows through sendfile. The
// loop runs until nothing is left or the socket blocks, and a later call resumes from the offsets.
Flush flush(HttpConnection &connection) {
    if (connection.tls) return flushTls(connection);
    HttpOutgoing &out = connection.out;
    while (true) {
        size_t headLeft = out.head.size() - connection.headSent;
        size_t bodyLeft = out.bodyView.size() - connection.bodySent;
        if (headLeft > 0 || bodyLeft > 0) {
            iovec parts[2];
            int count = 0;
            if (headLeft) parts[count++] = {out.head.data() + connection.headSent, headLeft};
            if (bodyLeft) {
                parts[count++] = {const_cast<char *>(out.bodyView.data()) + connection.bodySent, bodyLeft};
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE could end the process.
            ssize_t sent = sendmsg(connection.fd, &message, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK ? Flush::Blocked : Flush::Failed;
            }
            // What was sent counts against the head first. With 200 bytes of head and 1000 of
            // body, a send of 500 takes the whole head and 300 of the body, and the next turn
            // sends the other 700.
            size_t taken = std::min(headLeft, static_cast<size_t>(sent));
            connection.headSent += taken;
            connection.bodySent += static_cast<size_t>(sent) - taken;
            continue;
        }
        if (out.fileLeft == 0) return Flush::Done;
        off_t offset = static_cast<off_t>(out.fileOffset);
        // One call asks for at most 1 GiB, so a file of 3 GiB takes at least three turns of the
        // loop.
        size_t size = static_cast<size_t>(std::min<uint64_t>(out.fileLeft, 1u << 30));
        ssize_t sent = sendfile(connection.fd, out.fileFd, &offset, size);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Flush::Blocked : Flush::Failed;
        }
        if (sent == 0) return Flush::Failed;  // the file shrank under the reply
        out.fileOffset = static_cast<uint64_t>(offset);
        out.fileLeft -= static_cast<uint64_t>(sent);
    }
}

void readable(HttpConnection &connection);
void consume(HttpConnection &connection, std::string_view bytes, bool fromIn);

// Ends the connection once its last reply is out: no more is sent, and what
// the client still sends is read and dropped until it closes (or the linger
// time passes), so that the reply is not lost to a reset.
void linger(HttpConnection &connection) {
    // This has to come before the shutdown, after which the socket can send nothing more.
    if (connection.tls) connection.tls->bye();
    shutdown(connection.fd, SHUT_WR);
    HttpLoop &loop = *connection.loop;
    // A connection alone in the activity list has no neighbours, so it is recognised by being the
    // loop's oldest. Taking it out then leaves both ends of the list null.
    if (connection.older || connection.newer || loop.oldest == &connection) {
        if (connection.older) connection.older->newer = connection.newer;
        if (connection.newer) connection.newer->older = connection.older;
        if (loop.oldest == &connection) loop.oldest = connection.newer;
        if (loop.newest == &connection) loop.newest = connection.older;
        connection.older = connection.newer = nullptr;
    }
    connection.phase = Phase::Lingering;
    connection.lastActiveMs = httpNowMs();
    // consume() may be working on a view of this string. The new phase ends its loop before it
    // reads from that view again.
    connection.in.clear();
    releaseRoom(connection.in);
    loop.lingering.push_back(&connection);
    httpWatch(connection, kReading);
}

void handOver(HttpConnection &connection);

// Ends the request whose reply is fully written, then hands the socket over, closes, or goes back
// to waiting for a head. It is reached from writeOut(), either inside consume() or later when the
// socket takes the last bytes, and the consuming flag tells the two apart.
void finishResponse(HttpConnection &connection) {
    if (connection.out.upgrade) {
        httpEndRequest(endpointOf(connection), std::move(connection.pending));
        connection.phase = Phase::Upgraded;
        // Inside consume() the hand-over waits, because the bytes past the head are not yet
        // separated into the connection's own buffer.
        if (!connection.consuming) handOver(connection);
        return;
    }
    // Copied now, because the outgoing reply is cleared next while the decision is needed further
    // down.
    bool close = connection.out.close;
    connection.out.clear();
    releaseRoom(connection.out.head);
    connection.headSent = connection.bodySent = 0;
    if (connection.phase == Phase::Stream) std::erase(connection.loop->streams, &connection);
    bool wholeRequest = !connection.refused;
    connection.refused = false;
    httpEndRequest(endpointOf(connection), std::move(connection.pending));
    connection.chunked.reset();
    if (close) {
        // A client whose request was read to its end and sent nothing after
        // it loses nothing to a plain close; any other may still be sending.
        bool unread = connection.consuming ? connection.unread > 0 : !connection.in.empty();
        // During consume() the connection's buffer does not show what is left: it may hold bytes
        // already taken, or lack those still in the loop's buffer. The unread count stands in for
        // it then. TLS connections take the lingering way, where the session says goodbye.
        if (wholeRequest && !unread && !connection.tls) {
            httpCloseConnection(connection);
        } else {
            linger(connection);
        }
        return;
    }
    connection.phase = Phase::Head;
    connection.framing = {};
    httpTouch(connection, httpNowMs());
    httpWatch(connection, kReading);
    // The loop in consume() sees the Head phase and parses the next request itself. Calling it
    // from here would nest one level deeper for each pipelined request.
    if (connection.consuming) return;  // the caller goes on with the bytes it has
    // These bytes arrived while the reply was going out. They have left the socket, so epoll will
    // not report them again and they must be handled now.
    if (!connection.in.empty()) {
        consume(connection, connection.in, true);
    } else {
        setBusy(connection, false);
        releaseRoom(connection.in);
    }
    // Bytes waiting inside the TLS session do not make the socket readable, so waiting for an
    // event could leave a request unanswered.
    if (connection.phase == Phase::Head && connection.tls && connection.tls->pending()) {
        readable(connection);
    }
}

void streamDue(HttpConnection &connection);

// Flushes the present output and picks the next step from the result. On return the connection may
// be closed, lingering or ready for another request, so callers look at its phase again before
// going on.
void writeOut(HttpConnection &connection) {
    Flush result = flush(connection);
    if (result == Flush::Failed) {
        httpCloseConnection(connection);
        return;
    }
    httpTouch(connection, httpNowMs());
    if (result == Flush::Blocked) {
        // Reading is not watched meanwhile, so a client that does not take its reply cannot make
        // the server buffer further requests.
        httpWatch(connection, kWriting);
        return;
    }
    if (connection.phase == Phase::Stream) {
        if (connection.streamEnded) {
            if (!connection.streamTerminated && connection.framing.chunkedReplies) {
                // The last chunk, after everything the stream gave.
                connection.streamTerminated = true;
                connection.out.head = "0\r\n\r\n";
                connection.headSent = 0;
                // The flag set above keeps this to one extra pass: once the last chunk is out, the
                // next pass goes on to finishResponse().
                writeOut(connection);
                return;
            }
            finishResponse(connection);
        } else {
            httpWatch(connection, kReading);
            // The next piece is produced here if its time has come; otherwise httpStreamDue() does
            // it later.
            if (connection.streamDueMs <= httpNowMs()) streamDue(connection);
        }
        return;
    }
    finishResponse(connection);
}

// Turns a response into outgoing bytes, sets the phase that fits its kind and tries to write at
// once, so a reply the socket takes whole needs no further epoll event. The connection ends
// afterwards if the caller asks for it or the request does not keep it alive.
void sendResponse(HttpConnection &connection, HttpResponse &response, bool close) {
    HttpLoop &loop = *connection.loop;
    HttpReplyContext context;
    context.head = connection.framing.head;
    context.close = close || !connection.framing.keepAlive;
    context.chunked = connection.framing.chunkedReplies;
    context.date = httpLoopDate(loop);
    HttpOutgoing &out = connection.out;
    httpBuildOutgoing(response, context, &out);
    httpRecycleHeaderList(std::move(response.headers));
    // Joining saves a record: a head of 300 bytes and a body of 5000 go as one write of 5300. The
    // body is copied before the storage its view may point into is released.
    if (connection.tls && !out.bodyView.empty() && out.bodyView.size() <= kTlsJoinedBody) {
        out.head.append(out.bodyView);
        out.bodyView = {};
        out.shared.reset();
        out.body.clear();
    }
    connection.headSent = connection.bodySent = 0;
    if (out.upgrade) {
        // The upgrade is registered before its answer goes out, and handOver() uses the id to
        // fetch it once the answer is sent.
        connection.upgradeId = loop.server->upgrades->add(out.upgrade);
        connection.phase = Phase::Writing;
    } else if (out.stream) {
        connection.phase = Phase::Stream;
        connection.streamEnded = connection.streamTerminated = false;
        connection.streamDueMs = httpNowMs();
        loop.streams.push_back(&connection);
        // An open response is no idle connection: its clock is the stream's.
        if (connection.older) connection.older->newer = connection.newer;
        if (connection.newer) connection.newer->older = connection.older;
        if (loop.oldest == &connection) loop.oldest = connection.newer;
        if (loop.newest == &connection) loop.newest = connection.older;
        connection.older = connection.newer = nullptr;
    } else {
        connection.phase = Phase::Writing;
    }
    writeOut(connection);
}

// A refusal of bytes that are no request head, or of a head: the answer,
// and the connection's end after it.
void refuse(HttpConnection &connection, int status) {
    HttpEndpoint &endpoint = endpointOf(connection);
    // Makes finishResponse() linger rather than close at once, since the client may still be
    // sending the rest of what was refused.
    connection.refused = true;
    // A head that could not be parsed has no record yet, while a body refused halfway has one.
    // With neither method nor target known, the plain refusal is used; otherwise the answer is
    // built from the request's record.
    if (!connection.pending) connection.pending = httpTakeRecord();
    HttpResponse response = connection.pending->target.empty() && connection.pending->request.method.empty()
                                ? httpRefusalResponse(status)
                                : httpRefuseRequest(endpoint, *connection.pending, status);
    sendResponse(connection, response, true);
}

// The handler runs on the loop's own thread, so the loop's other connections wait until it
// returns.
void dispatch(HttpConnection &connection) {
    HttpResponse response = httpAnswerRequest(endpointOf(connection), *connection.pending);
    sendResponse(connection, response, false);
}

void sendContinue(HttpConnection &connection) {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    size_t sent = 0;
    if (connection.tls) {
        connection.tls->write(kContinue, sizeof(kContinue) - 1, &sent);
    } else {
        ssize_t written = send(connection.fd, kContinue, sizeof(kContinue) - 1, MSG_NOSIGNAL);
        (void)written;
    }
}

// Starts a request from a parsed head. One without a body is answered before this returns; for any
// other the phase becomes Body, and consume() dispatches it when the last byte is in.
void beginRequest(HttpConnection &connection, const HttpWireHead &wire) {
    HttpEndpoint &endpoint = endpointOf(connection);
    connection.pending = httpTakeRecord();
    int refusal = httpBeginRequest(endpoint, wire, connection.peer, *connection.pending,
                                   &connection.framing);
    // The refusal goes out before any of the body is read, so the connection cannot be used for a
    // further request.
    if (refusal) {
        connection.refused = true;
        HttpResponse response = httpRefuseRequest(endpoint, *connection.pending, refusal);
        sendResponse(connection, response, true);
        return;
    }
    const HttpBodyFraming &body = connection.framing.body;
    if (!body.chunked && body.length == 0) {
        dispatch(connection);
        return;
    }
    connection.bodyLeft = body.length;
    // A chunked body does not announce its size, so the decoder carries the limit and reports when
    // the body outgrows it.
    if (body.chunked) connection.chunked.emplace(endpoint.service->limits.maxBody);
    connection.phase = Phase::Body;
    if (connection.framing.expectContinue) sendContinue(connection);
}

// Takes what it can of `bytes` (the loop's buffer, or the connection's own
// `in` when `fromIn`), and keeps the rest in `in`.
void consume(HttpConnection &connection, std::string_view bytes, bool fromIn) {
    HttpLoop &loop = *connection.loop;
    size_t maxHead = endpointOf(connection).service->limits.connectionMemory;
    size_t at = 0;
    // While this is set, finishResponse() leaves the remaining bytes to the loop below. Three
    // pipelined requests of 100 bytes each move the position from 0 to 100, 200 and 300 if every
    // reply goes out at once; a blocked reply changes the phase and stops the loop.
    connection.consuming = true;
    while (connection.phase == Phase::Head || connection.phase == Phase::Body) {
        std::string_view rest = bytes.substr(at);
        if (rest.empty()) break;
        if (connection.phase == Phase::Head) {
            // Set before the head is complete, so a client that has sent part of a head no longer
            // counts as idle.
            setBusy(connection, true);
            int status = 0;
            HttpHeadState state = httpParseHead(rest, maxHead, &loop.wire, &status);
            // Nothing is taken from a partial head. It is kept below, and after the next read it
            // is parsed again from its start.
            if (state == HttpHeadState::Incomplete) break;
            if (state == HttpHeadState::Refused) {
                // After a refused head there is no telling where the next request begins, so
                // everything read so far is dropped.
                at = bytes.size();
                refuse(connection, status);
                break;
            }
            at += loop.wire.length;
            // Set before the request starts, because its reply may be finished inside that call
            // and finishResponse() reads the count there.
            connection.unread = bytes.size() - at;
            beginRequest(connection, loop.wire);
            continue;
        }
        if (connection.chunked) {
            size_t used = 0;
            HttpChunkedDecoder::Result result =
                connection.chunked->feed(rest, &used, &connection.pending->request.body);
            // The decoder may stop before the end of the input: bytes after the body's end belong
            // to the next request and stay for the next turn.
            at += used;
            connection.unread = bytes.size() - at;
            if (result == HttpChunkedDecoder::Result::Done) {
                dispatch(connection);
            } else if (result != HttpChunkedDecoder::Result::More) {
                at = bytes.size();
                refuse(connection, result == HttpChunkedDecoder::Result::TooLarge ? 413 : 400);
            }
            continue;
        }
        // Never takes more than the body still needs: with 10 bytes missing and 25 at hand, 10 are
        // taken and 15 remain as the start of the next request.
        size_t take = static_cast<size_t>(std::min<uint64_t>(connection.bodyLeft, rest.size()));
        httpReadBody(*connection.pending, rest.data(), take);
        at += take;
        connection.bodyLeft -= take;
        connection.unread = bytes.size() - at;
        if (connection.bodyLeft == 0) dispatch(connection);
    }
    connection.consuming = false;
    // The object outlives the close until the loop's round is over, so its phase can still be
    // read, but there is nothing left to keep for it.
    if (connection.phase == Phase::Closed) return;
    if (connection.phase == Phase::Lingering) {
        connection.in.clear();
        releaseRoom(connection.in);
        return;
    }
    if (fromIn) {
        // Drops what was taken from the front: of 120 bytes with 80 taken, the last 40 stay.
        connection.in.erase(0, std::min(at, connection.in.size()));
    } else {
        // The remainder has to be copied, because the loop's buffer is reused by the next read,
        // perhaps of another connection.
        connection.in.assign(bytes.substr(std::min(at, bytes.size())));
    }
    if (connection.phase == Phase::Upgraded) {
        handOver(connection);
        return;
    }
    if (connection.in.empty()) {
        releaseRoom(connection.in);
        // A partial head leaves bytes in the buffer and so keeps the connection busy.
        if (connection.phase == Phase::Head) setBusy(connection, false);
    }
}

void readable(HttpConnection &connection) {
    HttpLoop &loop = *connection.loop;
    // The bound on rounds keeps one fast client from holding the loop's thread while others wait.
    for (int round = 0; round < 16; round++) {
        if (connection.phase != Phase::Head && connection.phase != Phase::Body) return;
        ssize_t got = readSome(connection, loop.buffer.get(), loop.bufferSize);
        if (got == -1) return;
        if (got <= 0) {
            httpCloseConnection(connection);
            return;
        }
        httpTouch(connection, httpNowMs());
        // With nothing kept, the bytes are parsed straight from the loop's buffer without a copy.
        // Otherwise they are joined to the kept ones, so that a head split over two reads is seen
        // whole.
        if (connection.in.empty()) {
            consume(connection, std::string_view(loop.buffer.get(), static_cast<size_t>(got)), false);
        } else {
            connection.in.append(loop.buffer.get(), static_cast<size_t>(got));
            consume(connection, connection.in, true);
        }
        // A read that does not fill the buffer suggests the socket is empty, which saves a call
        // that would only say so. Bytes still inside the TLS session are the exception and are
        // read now.
        if (static_cast<size_t>(got) < loop.bufferSize && !(connection.tls && connection.tls->pending())) {
            return;
        }
    }
}

// Reads and drops what comes on a connection that sends no more, or on an
// open response; the end of the stream closes it.
void drain(HttpConnection &connection) {
    HttpLoop &loop = *connection.loop;
    for (int round = 0; round < 16; round++) {
        ssize_t got = readSome(connection, loop.buffer.get(), loop.bufferSize);
        if (got == -1) return;
        // Both the end of the stream and an error end here, so callers must check the phase
        // afterwards.
        if (got <= 0) {
            httpCloseConnection(connection);
            return;
        }
    }
}

void streamDue(HttpConnection &connection) {
    HttpOutgoing &out = connection.out;
    // Replacing the head now would lose the unsent rest of that piece and break the chunk it
    // belongs to.
    if (connection.headSent < out.head.size()) return;  // the last piece is still going out
    bool chunked = connection.framing.chunkedReplies;
    out.head.clear();
    connection.headSent = 0;
    int64_t now = httpNowMs();
    if (!connection.streamEnded && connection.streamDueMs <= now) {
        std::string data;
        bool more = out.stream->produce(data);
        // The clock is read again after producing, so the interval counts from the end of that
        // work: started at 1000 and taking 30 ms, with an interval of 200 ms, the next piece is
        // due at 1230.
        connection.streamDueMs = httpNowMs() + out.stream->interval.count();
        // A retiring server lets no stream go on past what it has.
        if (!more || endpointOf(connection).service->retiring.load(std::memory_order_relaxed)) {
            connection.streamEnded = true;
        }
        // An empty piece must not be sent as a chunk, because a chunk of size zero marks the end
        // of the body. Sizes are written in hexadecimal, so 26 bytes are announced as 1a.
        if (!data.empty()) {
            if (chunked) out.head += sfmt("%zx\r\n", data.size());
            out.head += data;
            if (chunked) out.head += "\r\n";
            // Counts what the stream gave, without the chunk framing around it.
            connection.pending->bytes += data.size();
        }
    }
    // A stream that gave nothing but goes on has nothing to write. One that has ended still goes
    // to writeOut(), which sends the last chunk and finishes the response.
    if (out.head.empty() && !connection.streamEnded) return;
    writeOut(connection);
}

void watchTunnel(HttpConnection &connection, uint32_t events) {
    // The stored value must match what epoll has, since an equal one skips the system call.
    if (connection.tunnelEvents == events) return;
    epoll_event event{};
    event.events = events;
    // An object of this type has an aligned address whose lowest bit is zero, so setting it tells
    // the pair's descriptor apart from the client's socket.
    event.data.u64 = reinterpret_cast<uint64_t>(&connection) | 1;
    epoll_ctl(connection.loop->epoll, EPOLL_CTL_MOD, connection.tunnelFd, &event);
    connection.tunnelEvents = events;
}

// Most bytes that wait to go either way before the other side is read no more.
constexpr size_t kTunnelBuffer = 256 * 1024;

// Moves what waits in both directions and sets what each side is watched
// for; false when the tunnel is over.
bool pump(HttpConnection &connection) {
    HttpLoop &loop = *connection.loop;
    // The client's bytes, decrypted, to the owner.
    bool clientOpen = true;
    // The limit is checked before a read, so the waiting bytes can pass it by up to one read.
    while (connection.toOwner.size() < kTunnelBuffer) {
        ssize_t got = readSome(connection, loop.buffer.get(), loop.bufferSize);
        if (got == -1) break;
        if (got <= 0) {
            // The tunnel does not end yet: what the client sent before closing is still delivered
            // to the owner, and the check after the send loop ends it once nothing waits.
            clientOpen = false;
            break;
        }
        connection.toOwner.append(loop.buffer.get(), static_cast<size_t>(got));
    }
    while (!connection.toOwner.empty()) {
        ssize_t sent = send(connection.tunnelFd, connection.toOwner.data(), connection.toOwner.size(),
                            MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        connection.toOwner.erase(0, static_cast<size_t>(sent));
    }
    if (!clientOpen && connection.toOwner.empty()) return false;
    // The owner's bytes, encrypted, to the client: the same bytes again
    // after a write that would block.
    bool ownerOpen = true;
    bool blocked = false;
    while (true) {
        // New bytes are fetched only once the previous ones are written, so a blocked write is
        // repeated unchanged and at most one record waits in this direction.
        if (connection.toClient.empty()) {
            ssize_t got = recv(connection.tunnelFd, loop.buffer.get(), kTlsRecord, 0);
            if (got == 0) ownerOpen = false;
            // This also covers the usual case of no bytes being there now; the owner's side then
            // stays watched for reading.
            if (got <= 0) break;
            connection.toClient.assign(loop.buffer.get(), static_cast<size_t>(got));
        }
        size_t sent = 0;
        HttpTlsIo step = connection.tls->write(connection.toClient.data(), connection.toClient.size(), &sent);
        if (step == HttpTlsIo::WantRead || step == HttpTlsIo::WantWrite) {
            blocked = true;
            break;
        }
        if (step != HttpTlsIo::Done) return false;
        connection.toClient.erase(0, sent);
    }
    if (!ownerOpen && connection.toClient.empty()) return false;
    // Each side is read only while the other keeps up. With the buffer towards the owner full, the
    // client is no longer read; with a write to the client blocked, the owner is not read until
    // the client's socket takes bytes again.
    httpWatch(connection, (connection.toOwner.size() < kTunnelBuffer ? kReading : 0) |
                              (blocked ? kWriting : 0));
    watchTunnel(connection, (blocked ? 0 : uint32_t{EPOLLIN}) |
                                (connection.toOwner.empty() ? 0 : uint32_t{EPOLLOUT}));
    return true;
}

// The 101 answer is out: the socket goes to the upgrade's owner, with the
// bytes the client sent past the head. Over TLS the owner gets one end of
// a socket pair, and this connection stays to carry bytes between the
// session and the pair's other end.
void handOver(HttpConnection &connection) {
    HttpServer &server = *connection.loop->server;
    // This copy of the pointer goes into the release function below, which the owner may call
    // after the server is gone.
    std::shared_ptr<HttpUpgradeList> upgrades = server.upgrades;
    uint64_t id = connection.upgradeId;
    std::shared_ptr<HttpUpgrade> upgrade = upgrades->start(id);
    // Taken out before the connection is detached or turned into a tunnel, because the owner must
    // see these bytes ahead of anything read from its socket.
    std::string readAhead = std::move(connection.in);
    connection.in.clear();
    connection.out.clear();
    if (!upgrade || !upgrade->start) {
        httpCloseConnection(connection);
        return;
    }
    int ownerFd = -1;
    if (connection.tls) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) < 0) {
            httpCloseConnection(connection);
            return;
        }
        connection.tunnelFd = pair[0];
        ownerFd = pair[1];
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = reinterpret_cast<uint64_t>(&connection) | 1;
        epoll_ctl(connection.loop->epoll, EPOLL_CTL_ADD, connection.tunnelFd, &event);
        // Records what was just registered, so that watchTunnel() compares against the true state.
        connection.tunnelEvents = EPOLLIN;
        connection.phase = Phase::Tunnel;
        HttpLoop &loop = *connection.loop;
        // Not an idle connection: the owner decides when it ends.
        if (connection.older) connection.older->newer = connection.newer;
        if (connection.newer) connection.newer->older = connection.older;
        if (loop.oldest == &connection) loop.oldest = connection.newer;
        if (loop.newest == &connection) loop.newest = connection.older;
        connection.older = connection.newer = nullptr;
        setBusy(connection, true);
        httpWatch(connection, kReading);
    } else {
        connection.upgradeId = 0;  // the owner's socket drops it
        // From here on only local values are used, since the connection no longer belongs to the
        // loop.
        ownerFd = httpDetachConnection(connection);
    }
    // The owner's descriptor is closed and its entry leaves the upgrade list together, when the
    // owner's socket object runs this.
    auto release = [ownerFd, upgrades, id] {
        close(ownerFd);
        upgrades->drop(id);
    };
    upgrade->start(std::make_unique<HttpUpgradedSocket>(ownerFd, std::move(readAhead), std::move(release)));
}

}  // namespace

void httpTunnelReady(HttpConnection &connection, uint32_t events) {
    // An event can arrive for a connection that was closed earlier in the same round.
    if (connection.phase != Phase::Tunnel) return;
    // A hang-up alone does not close the tunnel here: the owner may have left bytes behind, which
    // pump() still carries to the client before it reports the end.
    if ((events & EPOLLERR) || !pump(connection)) httpCloseConnection(connection);
}

void httpStreamDue(HttpConnection &connection, bool ending) {
    // An ended stream is not asked for more; streamDue() then goes straight to finishing the
    // response, unless an earlier piece is still going out.
    if (ending) connection.streamEnded = true;
    if (connection.phase != Phase::Stream) return;
    streamDue(connection);
}

// Picks the step for the connection's phase. A case that returns has dealt with the event, and one
// that breaks out of the switch closes the connection.
void httpConnectionReady(HttpConnection &connection, uint32_t events) {
    switch (connection.phase) {
        case Phase::Closed:
            return;
        case Phase::Handshake: {
            if (events & EPOLLERR) break;
            HttpTlsIo step = connection.tls->handshake();
            if (step == HttpTlsIo::WantRead) {
                httpWatch(connection, kReading);
                return;
            }
            if (step == HttpTlsIo::WantWrite) {
                httpWatch(connection, kWriting);
                return;
            }
            if (step != HttpTlsIo::Done) break;
            connection.phase = Phase::Head;
            httpTouch(connection, httpNowMs());
            httpWatch(connection, kReading);
            // The first request may have come in together with the end of the handshake and
            // already sit in the session, where no further event would announce it.
            readable(connection);
            return;
        }
        case Phase::Head:
        case Phase::Body:
            if (events & EPOLLERR) break;
            readable(connection);
            return;
        case Phase::Writing:
            if (events & (EPOLLERR | EPOLLHUP)) break;
            writeOut(connection);
            return;
        case Phase::Stream:
            if (events & (EPOLLERR | EPOLLHUP)) break;
            if (events & (EPOLLIN | EPOLLRDHUP)) {
                // Input during an open response is dropped, but it has to be read to notice that
                // the client has gone. That may close the connection, hence the check of the phase
                // after it.
                drain(connection);
                if (connection.phase != Phase::Stream) return;
            }
            if (events & EPOLLOUT) writeOut(connection);
            return;
        case Phase::Lingering:
            if (events & EPOLLERR) break;
            drain(connection);
            return;
        case Phase::Upgraded:
            // The socket is about to go to its owner, so no event is handled for it here.
            return;
        case Phase::Tunnel:
            if (!(events & EPOLLERR) && pump(connection)) return;
            break;
    }
    httpCloseConnection(connection);
}
