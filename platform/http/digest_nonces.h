// The Digest nonces of one server: the key they are signed with and a
// bounded table of each nonce's highest nonce-count. Both live in memory
// shared with every worker process forked after the table is made (a nonce
// one worker hands out is checked by whichever worker gets the answer), so
// the table holds plain values and atomics only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct HttpNonceRegion;

/// Nonce bookkeeping shared by the processes of one server.
class HttpDigestNonces {
  public:
    /// Maps the table and draws its key. Null with `error` set when the
    /// system refuses the mapping or the random bytes.
    static std::unique_ptr<HttpDigestNonces> create(std::string *error);
    ~HttpDigestNonces();
    HttpDigestNonces(const HttpDigestNonces &) = delete;
    HttpDigestNonces &operator=(const HttpDigestNonces &) = delete;

    static constexpr size_t kKeyBytes = 32;
    /// The server's secret key, random per run.
    const uint8_t *key() const;

    /// Records a nonce just handed out (by its id), replacing the oldest
    /// nonce of its bucket when the bucket is full.
    void remember(uint64_t id, uint32_t issued);

    enum class Count { Accepted, Unknown, Replayed };
    /// Takes `nc` for the nonce `id`: Accepted when it is above every count
    /// the nonce was used with, Replayed when not, Unknown when the table no
    /// longer holds the nonce (it was replaced by newer ones).
    Count take(uint64_t id, uint32_t nc);

  private:
    explicit HttpDigestNonces(HttpNonceRegion *region) : region_(region) {}
    HttpNonceRegion *region_;
};
