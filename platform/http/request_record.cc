// Reuse of request records by the server threads: a thread's next request
// then costs no allocation for its record or its header and query lists.
#include "http/request_record.h"

#include <new>
#include <vector>

namespace {

// Request records kept by a thread for its next requests.
constexpr size_t kSpareRecords = 64;

// The thread's spare records, reached through a plain pointer: a
// thread-local with a destructor costs a guarded lookup on every use. The
// owner frees them when the thread ends.
using SpareRecords = std::vector<std::unique_ptr<HttpPendingRequest>>;
thread_local SpareRecords *threadSpares = nullptr;

SpareRecords &spareRecords() {
    if (SpareRecords *spares = threadSpares) return *spares;
    thread_local std::unique_ptr<SpareRecords> owner;
    owner = std::make_unique<SpareRecords>();
    threadSpares = owner.get();
    return *owner;
}

}  // namespace

std::unique_ptr<HttpPendingRequest> httpTakeRecord() {
    SpareRecords &spare = spareRecords();
    if (spare.empty()) return std::make_unique<HttpPendingRequest>();
    std::unique_ptr<HttpPendingRequest> record = std::move(spare.back());
    spare.pop_back();
    return record;
}

// The record is destroyed and built anew, so that no field of the last
// request survives but the lists' room.
void httpGiveBackRecord(std::unique_ptr<HttpPendingRequest> record) {
    SpareRecords &spare = spareRecords();
    if (spare.size() >= kSpareRecords) return;
    HttpFields headers = std::move(record->request.headers);
    HttpFields query = std::move(record->request.query);
    headers.clear();
    query.clear();
    HttpPendingRequest *kept = record.release();
    kept->~HttpPendingRequest();
    new (kept) HttpPendingRequest;  // every field has its initializer: no zeroing first
    kept->request.headers = std::move(headers);
    kept->request.query = std::move(query);
    spare.push_back(std::unique_ptr<HttpPendingRequest>(kept));
}
