// The login part of the request API: who logged in and what they may do.
#include <algorithm>

#include "quor/request.h"

extern "C" {

const char *quorGetUser(QuorRequest *rq) {
    return rq && rq->login ? rq->login->user.c_str() : nullptr;
}

int quorCan(QuorRequest *rq, const char *ability) {
    if (!rq || !rq->login || !ability) return 0;
    const std::vector<std::string> &held = rq->login->abilities;
    return std::find(held.begin(), held.end(), ability) != held.end() ? 1 : 0;
}

}  // extern "C"
