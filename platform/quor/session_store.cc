// Sessions as rows of "_QuorSessions": id, token_hash (SHA-256 of the session
// id, unique), user_name, data (the values as a JSON object), created, seen
// and remember.
#include "quor/session_store.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "qel/database.h"
#include "quor/session_hash.h"
#include "rux/json.h"
#include "rux/strings.h"

namespace {

// Each byte becomes two digits, hence ids of 64 characters; quorIsSessionId checks against the
// same constant.
constexpr size_t kIdBytes = 32;

// Added to each reading of quorSessionNow, so moving it ages the stored sessions without waiting.
std::atomic<int64_t> clockShift{0};

std::string fieldText(const QelRecord *rec, const char *name) {
    const char *text = qelGetField(rec, name);
    return text ? text : "";
}

std::string valuesText(const std::map<std::string, std::string> &values) {
    Json object = jsonObject();
    for (const auto &[name, value] : values) {
        Json member = jsonString(value);
        member.name = name;
        object.children.push_back(std::move(member));
    }
    return ruxJsonToString(object, 0);
}

// Text that is not a JSON object gives no values rather than an error, so the session itself, with
// its user and times, still loads. Members that are not strings are dropped.
std::map<std::string, std::string> valuesOf(const std::string &text) {
    std::map<std::string, std::string> values;
    std::optional<Json> tree = ruxParseJson(text);
    if (!tree || tree->type != JsonType::Object) return values;
    for (const Json &member : tree->children) {
        if (member.type == JsonType::String) values[member.name] = member.value;
    }
    return values;
}

void readRow(const QelRecord *rec, QuorSessionRow *row) {
    row->rowId = fieldText(rec, "id");
    row->user = fieldText(rec, "user_name");
    row->values = valuesOf(fieldText(rec, "data"));
    row->created = sinteger(fieldText(rec, "created"));
    row->seen = sinteger(fieldText(rec, "seen"));
    row->remember = fieldText(rec, "remember") == "1";
}

// Leaves out "token_hash", which quorAddSession sets itself: saving a session again must not
// change the id it answers to.
void fillRecord(QelRecord *rec, const QuorSessionRow &row) {
    qelSetField(rec, "user_name", row.user.c_str());
    qelSetField(rec, "data", valuesText(row.values).c_str());
    qelSetField(rec, "created", std::to_string(row.created).c_str());
    qelSetField(rec, "seen", std::to_string(row.seen).c_str());
    qelSetField(rec, "remember", row.remember ? "1" : "0");
}

// Makes the table, whole or not at all. Another process may make it at the
// same moment: then its table is the one used.
int makeTable(QelDatabase *db) {
    int count = 0;
    // The usual case: the table is there and no transaction is opened.
    if (const QelColumnInfo *columns = qelReadColumns(db, kQuorSessionTable, &count)) {
        qelFreeColumns(db, columns);
        return 0;
    }
    if (qelBegin(db) < 0) return QEL_ERR_FAILED;
    int made = qelAddTable(db, kQuorSessionTable);
    struct Column {
        const char *name;
        int type, flags;
    };
    const Column columns[] = {
        {"id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY},
        {"token_hash", QEL_TYPE_STRING, QEL_INDEX | QEL_KEY},
        {"user_name", QEL_TYPE_STRING, 0},
        {"data", QEL_TYPE_TEXT, 0},
        {"created", QEL_TYPE_INT, 0},
        {"seen", QEL_TYPE_INT, 0},
        {"remember", QEL_TYPE_INT, 0},
    };
    for (const Column &column : columns) {
        // `made` keeps the first failure and the remaining columns are skipped, so one check after
        // the loop decides between commit and rollback.
        if (made >= 0) made = qelAddColumn(db, kQuorSessionTable, column.name, column.type, column.flags);
    }
    if (made >= 0 && qelCommit(db) >= 0) return 0;
    if (made < 0) qelRollback(db);
    // Looks again after a failure, because the cause may be another process that has just made the
    // table; only when it is still missing does this fail.
    const QelColumnInfo *existing = qelReadColumns(db, kQuorSessionTable, &count);
    if (!existing) return QEL_ERR_FAILED;
    qelFreeColumns(db, existing);
    return 0;
}

}  // namespace

std::string quorNewSessionId() {
    unsigned char bytes[kIdBytes];
    size_t filled = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal; the loop then goes
    // on from `filled`, so the id is not made from unfilled bytes.
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) filled += static_cast<size_t>(got);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(kIdBytes * 2);
    for (unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        id += kHex[b >> 4];
        id += kHex[b & 0xf];
    }
    // A plain memset of a buffer about to go out of scope could be optimized away; this one is
    // not.
    explicit_bzero(bytes, sizeof bytes);
    return id;
}

bool quorIsSessionId(std::string_view id) {
    if (id.size() != kIdBytes * 2) return false;
    for (char c : id) {
        // Capitals are refused, since the digest is taken of the text: the same number written in
        // capitals would hash to something else and find nothing.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

int64_t quorSessionNow() {
    return static_cast<int64_t>(time(nullptr)) + clockShift;
}

void quorSessionShiftClock(int64_t seconds) {
    clockShift += seconds;
}

bool quorSessionExpired(const QuorSessionRow &row, const QuorSessionSettings &settings, int64_t now) {
    // A remembered session is bound by its age alone, neither by idle nor by lifetime. For others
    // either limit is enough, and reaching it counts: with idle 1800, a row last seen at 1000 is
    // over at 2800.
    if (row.remember) return now - row.created >= settings.remember;
    return now - row.seen >= settings.idle || now - row.created >= settings.lifetime;
}

int quorFindSession(QelDatabase *db, std::string_view id, const QuorSessionSettings &settings,
                    QuorSessionRow *row) {
    // A malformed id costs neither a digest nor a query.
    if (!db || !quorIsSessionId(id)) return 0;
    std::string hash = quorSha256Hex(id);
    QelQuery *q = qelQuery(db, kQuorSessionTable);
    qelWhere(q, "token_hash", "=", hash.c_str());
    QelRecord *rec = qelNext(q);
    // The error and the record's fields are taken before qelEndQuery, while the query is still
    // open.
    int failed = qelQueryError(q);
    if (rec) readRow(rec, row);
    qelEndQuery(q);
    // No table yet is no session.
    if (!rec) return failed == QEL_ERR_NOT_FOUND || failed == 0 ? 0 : failed;
    if (quorSessionExpired(*row, settings, quorSessionNow())) {
        // Removed here without waiting for a sweep, and `*row` is emptied so that the caller is
        // not left with the expired user or values.
        quorRemoveSession(db, row->rowId);
        *row = QuorSessionRow();
        return 0;
    }
    return 1;
}

int quorAddSession(QelDatabase *db, QuorSessionRow *row, std::string *id) {
    if (!db) return QEL_ERR_BAD_ARGS;
    // Only adding makes the table, so a route whose visitors never get a session never has one
    // made by this store.
    if (int made = makeTable(db); made < 0) return made;
    *id = quorNewSessionId();
    QelRecord *rec = qelCreateRec(db, kQuorSessionTable);
    if (!rec) return QEL_ERR_FAILED;
    qelSetField(rec, "token_hash", quorSha256Hex(*id).c_str());
    fillRecord(rec, *row);
    int rc = qelUpdateRec(db, rec);
    // The row's id is assigned by the database, so it is read back from the record before that is
    // freed. Without one the session could not be saved or removed later, which is why an empty id
    // counts as a failure.
    if (rc >= 0) row->rowId = fieldText(rec, "id");
    qelFreeRec(db, rec);
    if (rc >= 0 && row->rowId.empty()) rc = QEL_ERR_FAILED;
    if (rc < 0) {
        // On failure the caller gets an empty id, and so nothing it could put in a cookie.
        serase(*id);
        id->clear();
    }
    return rc < 0 ? rc : 0;
}

int quorSaveSession(QelDatabase *db, const QuorSessionRow &row) {
    if (!db || row.rowId.empty()) return QEL_ERR_BAD_ARGS;
    QelRecord *rec = qelReadRec(db, kQuorSessionTable, row.rowId.c_str());
    // Removed meanwhile (a logout in another tab): it stays removed.
    if (!rec) return QEL_ERR_NOT_FOUND;
    fillRecord(rec, row);
    int rc = qelUpdateRec(db, rec);
    qelFreeRec(db, rec);
    return rc < 0 ? rc : 0;
}

int quorRemoveSession(QelDatabase *db, const std::string &rowId) {
    if (!db || rowId.empty()) return QEL_ERR_BAD_ARGS;
    int rc = qelRemoveRec(db, kQuorSessionTable, rowId.c_str());
    // Two requests may remove the same session; the later one finds its aim already met.
    return rc == QEL_ERR_NOT_FOUND ? 0 : rc;
}

int quorSweepSessions(QelDatabase *db, const QuorSessionSettings &settings, int limit) {
    if (!db || limit <= 0) return 0;
    int64_t now = quorSessionNow();
    struct Rule {
        const char *field;
        int64_t before;
        const char *remember;  // null: either kind
    };
    // The same limits as quorSessionExpired, turned round for a query: now - seen >= idle becomes
    // seen <= now - idle. At 10000 with idle 1800, rows seen at 8200 or earlier match.
    const Rule rules[] = {
        {"seen", now - settings.idle, "0"},
        {"created", now - settings.lifetime, "0"},
        {"created", now - settings.remember, nullptr},
    };
    std::vector<std::string> gone;
    for (const Rule &rule : rules) {
        QelQuery *q = qelQuery(db, kQuorSessionTable);
        qelWhere(q, rule.field, "<=", std::to_string(rule.before).c_str());
        if (rule.remember) qelWhere(q, "remember", "=", rule.remember);
        // Asks only for what is left of the limit: after 150 finds of 200, the next rule may give
        // 50. The break below keeps this number above 0.
        qelLimit(q, limit - static_cast<int>(gone.size()), 0);
        while (QelRecord *rec = qelNext(q)) gone.push_back(fieldText(rec, "id"));
        qelEndQuery(q);
        if (static_cast<int>(gone.size()) >= limit) break;
    }
    // A session both idle and past its lifetime is found by two rules; without this it would be
    // removed twice. The ids are texts, but any order will do, as sorting only brings equal ones
    // together for std::unique.
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    int removed = 0;
    for (const std::string &rowId : gone) {
        // Rows are removed after the queries have ended, so no query runs over rows being deleted.
        // A failed removal is not counted and does not stop the others.
        if (qelRemoveRec(db, kQuorSessionTable, rowId.c_str()) >= 0) removed++;
    }
    return removed;
}
