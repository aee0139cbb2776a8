// The session store: visitors' sessions kept in the route's database, in the
// table "_QuorSessions", made the first time a session is saved. Everything
// goes through the database interface of quor.h, so it works alike on mdb,
// sdb and pdb, and every process and every `quor serve` on one database
// sees the same sessions. A row holds the SHA-256 of the session id, never
// the id: the id lives only in the visitor's cookie.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "quor.h"
#include "quor/session_settings.h"

/// The table of the sessions.
inline constexpr const char *kQuorSessionTable = "_QuorSessions";

/// One session as stored.
struct QuorSessionRow {
    std::string rowId;                          // the row's "id"; empty before it is saved
    std::string user;                           // who logged in; empty for nobody
    std::map<std::string, std::string> values;  // what the application keeps (quorSetSession)
    int64_t created = 0;                        // seconds since the epoch
    int64_t seen = 0;                           // last request that used it
    bool remember = false;                      // kept with "remember me"
};

/// A new session id: 32 bytes from the kernel's random source, as 64
/// lower-case hexadecimal digits.
std::string quorNewSessionId();

/// True for a text that can be a session id (what quorNewSessionId makes).
bool quorIsSessionId(std::string_view id);

/// The wall clock the store counts in (seconds since the epoch, the same in
/// every process and on every host); tests may move it.
int64_t quorSessionNow();
void quorSessionShiftClock(int64_t seconds);

/// Whether a row is past one of its lifetimes at `now`.
bool quorSessionExpired(const QuorSessionRow &row, const QuorSessionSettings &settings, int64_t now);

/// Finds the session of an id: 1 with `*row` filled, 0 when there is none
/// (also when it expired: then it is removed), negative when the database
/// cannot be read.
int quorFindSession(QelDatabase *db, std::string_view id, const QuorSessionSettings &settings,
                    QuorSessionRow *row);

/// Adds a session under a new id (given in `*id`); `row->rowId` is set.
/// The table is made when missing. Negative on failure.
int quorAddSession(QelDatabase *db, QuorSessionRow *row, std::string *id);

/// Writes a stored session's user, values and times. Negative on failure.
int quorSaveSession(QelDatabase *db, const QuorSessionRow &row);

/// Removes a stored session; 0 also when it is gone already.
int quorRemoveSession(QelDatabase *db, const std::string &rowId);

/// Removes up to `limit` sessions past their lifetimes; gives how many.
int quorSweepSessions(QelDatabase *db, const QuorSessionSettings &settings, int limit);
