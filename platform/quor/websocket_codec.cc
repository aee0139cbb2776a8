// WebSocket framing: client frames (always masked) are read whole, control
// frames answered at once, fragments joined into messages no longer than
// the limit; server frames go unmasked, each message in one frame.
#include "quor/websocket_codec.h"

#include <array>
#include <cstring>

namespace {

// The order matters to readFrame: values from 0x8 up are control frames, and the gaps between
// kBinary and kClose and above kPong are refused as unknown.
enum : uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

// Writes one complete unmasked frame; 0x80 marks it as final. The length takes the shortest of
// three forms: a text of 300 bytes starts 0x81, 126, 0x01, 0x2C.
void appendFrame(uint8_t opcode, std::string_view payload, std::string *out) {
    out->push_back(static_cast<char>(0x80 | opcode));
    size_t size = payload.size();
    if (size < 126) {
        out->push_back(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        out->push_back(126);
        out->push_back(static_cast<char>(size >> 8));
        out->push_back(static_cast<char>(size & 0xFF));
    } else {
        out->push_back(127);
        // The 64-bit length goes out highest byte first.
        for (int shift = 56; shift >= 0; shift -= 8) {
            out->push_back(static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xFF));
        }
    }
    out->append(payload);
}

// The code travels as the first two payload bytes, high byte first, which leaves 123 of the 125
// bytes for the reason.
void appendClose(uint16_t code, std::string_view reason, std::string *out) {
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason.substr(0, 123));  // a control frame holds 125 bytes
    appendFrame(kClose, payload, out);
}

// Codes a client may send in a close frame.
bool validCloseCode(uint16_t code) {
    // The codes left out include kWsNoStatus, which stands for a close frame without a code and
    // must not appear on the wire.
    if (code >= 3000 && code <= 4999) return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011);
}

// SHA-1, for the handshake's accept key only.
std::array<uint8_t, 20> sha1(std::string_view text) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string data(text);
    // The length is taken in bits before any padding is added.
    uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
    // Padding stops 8 bytes short of a full block to leave room for the length. A 24-character key
    // with the 36-character suffix makes 60 bytes, 61 with this marker, so it is filled to 120 and
    // ends as two blocks of 64.
    data.push_back(static_cast<char>(0x80));
    while (data.size() % 64 != 56) data.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8) data.push_back(static_cast<char>((bits >> shift) & 0xFF));
    auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (size_t block = 0; block < data.size(); block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; i++) {
            const auto *p = reinterpret_cast<const uint8_t *>(data.data() + block + i * 4);
            w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        // The 16 words read from the block are stretched to 80, one for each round.
        for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            uint32_t next = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<uint8_t, 20> digest{};
    // Each word gives four bytes, highest first, whatever the byte order of the machine.
    for (int i = 0; i < 20; i++) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// Three bytes become four characters, and missing bytes of the last group become "=". The 20-byte
// digest makes 28 characters, the last one "=".
std::string base64(const uint8_t *data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t n = uint32_t(data[i]) << 16;
        if (i + 1 < size) n |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) n |= data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace

bool wsValidUtf8(std::string_view text) {
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const uint8_t *end = p + text.size();
    while (p < end) {
        uint8_t c = *p++;
        if (c < 0x80) continue;
        int more;
        uint32_t point;
        // C0 and C1 are left out because they could only begin overlong two-byte forms; that is
        // why the check after the loop tests only the longer ones.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, so a message must be checked whole
        // and not fragment by fragment.
        if (end - p < more) return false;
        for (int i = 0; i < more; i++, p++) {
            if ((*p & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            point = point << 6 | (*p & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF.
        if ((more == 2 && point < 0x800) || (more == 3 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

// The key is hashed as the text the client sent, not decoded first; the fixed suffix is the one
// the WebSocket protocol sets.
std::string wsAcceptKey(std::string_view key) {
    std::array<uint8_t, 20> digest = sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return base64(digest.data(), digest.size());
}

// Ends the connection from this side: at most one close frame is ever written, the first code
// recorded stays, and buffered input is dropped. Since in_ is emptied here, readFrame must return
// at once after calling it.
void WsCodec::fail(uint16_t code, std::string *out) {
    if (!closeSent_) appendClose(code, "", out);
    closeSent_ = true;
    failed_ = true;
    if (!code_) code_ = code;
    in_.clear();
    message_.clear();
}

// Bytes may arrive cut at any point. They gather in in_, and each whole frame is handled in order;
// replies go to out and finished messages to messages. After a failure or the client's close
// frame, further input is ignored.
void WsCodec::receive(std::string_view bytes, std::vector<WsMessage> *messages, std::string *out) {
    if (failed_ || closeReceived_) return;
    in_.append(bytes);
    while (!failed_ && !closeReceived_ && readFrame(messages, out)) {
    }
}

// Reads one frame from the front of in_ when it is whole; false when more
// bytes are needed (or the connection failed).
bool WsCodec::readFrame(std::vector<WsMessage> *messages, std::string *out) {
    // Nothing is taken from in_ until the frame is whole, so every early return here just means
    // that the head is read again when more bytes come.
    if (in_.size() < 2) return false;
    const auto *head = reinterpret_cast<const uint8_t *>(in_.data());
    bool fin = head[0] & 0x80;
    uint8_t opcode = head[0] & 0x0F;
    bool masked = head[1] & 0x80;
    uint64_t length = head[1] & 0x7F;
    // No extension is agreed, so no reserved bit may be set; clients mask.
    if ((head[0] & 0x70) || !masked) {
        fail(kWsProtocolError, out);
        return false;
    }
    bool control = opcode >= 0x8;
    // Control frames may not be split and hold at most 125 bytes, so they never use the longer
    // length forms below.
    if ((opcode > kBinary && opcode < kClose) || opcode > kPong || (control && (!fin || length > 125))) {
        fail(kWsProtocolError, out);
        return false;
    }
    // Counts the head bytes before the mask: 2, 4 or 10, by the form of the length.
    size_t at = 2;
    if (length == 126) {
        if (in_.size() < 4) return false;
        length = uint64_t(head[2]) << 8 | head[3];
        at = 4;
    } else if (length == 127) {
        if (in_.size() < 10) return false;
        length = 0;
        for (int i = 0; i < 8; i++) length = length << 8 | head[2 + i];
        at = 10;
        if (length >> 63) {
            fail(kWsProtocolError, out);
            return false;
        }
    }
    if (!control) {
        // A continuation needs an unfinished message, and a new text or binary frame may not start
        // inside one.
        if ((opcode == kContinuation) != fragmented_) {
            fail(kWsProtocolError, out);
            return false;
        }
        // Refused from its head: an oversize message is never buffered.
        if (length > maxMessage_ || message_.size() + length > maxMessage_) {
            fail(kWsTooBig, out);
            return false;
        }
    }
    // The length has been bounded by now, to 125 for control frames and to maxMessage_ for the
    // others. The 4 bytes are the mask.
    if (in_.size() < at + 4 + length) return false;
    uint8_t mask[4];
    memcpy(mask, in_.data() + at, 4);
    at += 4;
    std::string payload = in_.substr(at, length);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    // The payload is already copied, so the frame can go; the next one then starts at the front of
    // in_.
    in_.erase(0, at + length);

    // Control frames may come between the fragments of a message, so these branches leave message_
    // and fragmented_ alone.
    if (opcode == kPing) {
        if (!closeSent_) appendFrame(kPong, payload, out);
        return true;
    }
    if (opcode == kPong) return true;
    if (opcode == kClose) {
        uint16_t code = kWsNoStatus;
        if (payload.size() == 1) {
            fail(kWsProtocolError, out);
            return false;
        }
        if (payload.size() >= 2) {
            code = static_cast<uint16_t>(uint8_t(payload[0]) << 8 | uint8_t(payload[1]));
            if (!validCloseCode(code)) {
                fail(kWsProtocolError, out);
                return false;
            }
            if (!wsValidUtf8(std::string_view(payload).substr(2))) {
                fail(kWsBadText, out);
                return false;
            }
        }
        closeReceived_ = true;
        // When this side closed first, its own code is kept and the client's answer does not
        // replace it.
        if (!code_) code_ = code;
        // The answer echoes the client's code (none when it gave none).
        if (!closeSent_) {
            if (code == kWsNoStatus) {
                appendFrame(kClose, "", out);
            } else {
                appendClose(code, "", out);
            }
            closeSent_ = true;
        }
        // False stops the loop in receive; whatever follows the close frame is not read.
        return false;
    }
    // Only the first frame tells text from binary; continuations keep that kind and add to
    // message_.
    if (opcode != kContinuation) {
        fragmentBinary_ = opcode == kBinary;
        message_.clear();
    }
    message_ += payload;
    fragmented_ = !fin;
    if (!fin) return true;
    // Checked only once joined, as a character may be split between two fragments.
    if (!fragmentBinary_ && !wsValidUtf8(message_)) {
        fail(kWsBadText, out);
        return false;
    }
    // After its close frame the server reads on only to see the client's.
    if (!closeSent_) messages->push_back(WsMessage{fragmentBinary_, std::move(message_)});
    message_.clear();
    return true;
}

// False, with nothing written, once a close frame has gone out, since no data may follow it. Text
// is not checked here; quorSocketSend does that before it queues a message.
bool WsCodec::send(bool binary, std::string_view data, std::string *out) {
    if (closeSent_) return false;
    appendFrame(binary ? kBinary : kText, data, out);
    return true;
}

// Only the first call writes a frame. Receiving goes on afterwards until the client's close frame
// arrives, but messages read in that time are dropped.
void WsCodec::close(uint16_t code, std::string_view reason, std::string *out) {
    if (closeSent_) return;
    appendClose(code, reason, out);
    closeSent_ = true;
    if (!code_) code_ = code;
}
