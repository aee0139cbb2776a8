// The "pdb" provider's connection: opening it from a URL, running statements
// with bound values, re-establishing a dropped connection, transactions and
// the migration run's advisory lock.
#include <cstring>

#include "qel/last_error.h"
#include "qel/pdb.h"
#include "qel/process.h"
#include "rux/log.h"

namespace {

constexpr const char *CHANGE = "\"_qelChange\"";  // the savepoint around one change
// The savepoint a transaction rolls back to, keeping what a batch left pending.
constexpr const char *TRANSACTION = "\"_qelTransaction\"";
// The advisory lock of a migration run: this number with the schema's.
constexpr const char *RUN_LOCK_KEY = "1903520114";

/// libpq's messages end in a line break and may run over several lines.
std::string oneLine(const char *message) {
    std::string out = message ? message : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    for (char &c : out) {
        if (c == '\n') c = ' ';
    }
    return out;
}

/// The password a URL holds in its user part or its "password" parameter.
std::vector<std::string> passwordsOf(std::string_view target) {
    std::vector<std::string> out;
    size_t end = target.find_first_of("/?");
    std::string_view authority = target.substr(0, end);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        size_t colon = authority.substr(0, at).find(':');
        if (colon != std::string_view::npos)
            out.emplace_back(authority.substr(colon + 1, at - colon - 1));
    }
    size_t query = target.find('?');
    while (query != std::string_view::npos) {
        size_t next = target.find('&', query + 1);
        std::string_view param = target.substr(query + 1, next - query - 1);
        if (param.substr(0, 9) == "password=") out.emplace_back(param.substr(9));
        query = next;
    }
    return out;
}

/// `text` with each of the passwords, where it appears, replaced, and the
/// URL under the scheme the user wrote.
std::string withoutPasswords(std::string text, const std::vector<std::string> &passwords) {
    for (size_t at; (at = text.find("postgresql://")) != std::string::npos;)
        text.replace(at, 13, "pdb://");
    for (const std::string &password : passwords) {
        if (password.empty()) continue;
        for (size_t at; (at = text.find(password)) != std::string::npos;)
            text.replace(at, password.size(), "***");
    }
    return text;
}

}  // namespace

std::string pdbShownUrl(std::string_view target) {
    std::string out = "pdb://";
    size_t end = target.find_first_of("/?");
    std::string_view authority = target.substr(0, end);
    size_t at = authority.rfind('@');
    size_t colon = at == std::string_view::npos ? std::string_view::npos
                                                : authority.substr(0, at).find(':');
    if (colon != std::string_view::npos) {
        out += authority.substr(0, colon);
        out += authority.substr(at);
    } else {
        out += authority;
    }
    if (end == std::string_view::npos) return out;
    std::string_view rest = target.substr(end);
    size_t query = rest.find('?');
    out += rest.substr(0, query);
    char separator = '?';
    while (query != std::string_view::npos) {
        size_t next = rest.find('&', query + 1);
        std::string_view param = rest.substr(query + 1, next - query - 1);
        if (param.substr(0, 9) != "password=") {
            out += separator;
            out += param;
            separator = '&';
        }
        query = next;
    }
    return out;
}

PdbResult &PdbResult::operator=(PdbResult &&other) noexcept {
    if (this != &other) {
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

bool PdbResult::ok() const {
    ExecStatusType status = result_ ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PdbResult::state() const {
    const char *state = result_ ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

Text PdbResult::text(int row, int column) const {
    if (!result_ || PQgetisnull(result_, row, column)) return std::nullopt;
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<size_t>(PQgetlength(result_, row, column)));
}

int64_t PdbResult::integer(int row, int column) const {
    Text value = text(row, column);
    return value ? std::strtoll(value->c_str(), nullptr, 10) : 0;
}

PdbStore::PdbStore(PGconn *conn, std::string shown, bool remembers)
    : conn_(conn), shown_(std::move(shown)), remembers_(remembers),
      generation_(qelProcessGeneration()) {}

PdbStore::~PdbStore() {
    // A connection inherited through fork is the parent's session: closing
    // it would end that session for the parent too. It is left alone.
    if (ours()) PQfinish(conn_);
}

bool PdbStore::ours() const {
    return generation_ == qelProcessGeneration();
}

bool PdbStore::beginPending() const {
    for (const std::string &statement : pending_) {
        if (statement == "BEGIN") return true;
    }
    return false;
}

bool PdbStore::markPending() const {
    return marked_ && !pending_.empty() && pending_.back() == std::string("SAVEPOINT ") + CHANGE;
}

bool PdbStore::inTransaction() const {
    return beginPending() || PQtransactionStatus(conn_) != PQTRANS_IDLE;
}

void PdbStore::defer(std::string statement) {
    pending_.push_back(std::move(statement));
}

bool PdbStore::ready() {
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    ruxLogProc("qel", 0, "Database connection to %s was lost, reconnecting", shown_.c_str());
    known_.clear();
    prepared_.clear();  // gone with the old session
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) {
        ruxLogProc("qel", 0, "Cannot reconnect to database %s: %s", shown_.c_str(),
                   oneLine(PQerrorMessage(conn_)).c_str());
        return false;
    }
    ruxLogProc("qel", 0, "Reconnected to database %s", shown_.c_str());
    PQclear(PQexec(conn_, "SET DateStyle = ISO, YMD"));
    return true;
}

PdbResult PdbStore::send(const std::vector<std::string> &ahead, const std::string &sql,
                         const std::vector<Text> &values, const std::vector<bool> &binary) {
    std::vector<const char *> data;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < values.size(); i++) {
        data.push_back(values[i] ? values[i]->data() : nullptr);
        lengths.push_back(values[i] ? static_cast<int>(values[i]->size()) : 0);
        formats.push_back(i < binary.size() && binary[i] ? 1 : 0);
    }
    int count = static_cast<int>(values.size());
    // A statement with values is parsed and planned once per connection,
    // then run by name.
    std::string name;
    bool prepare = false;
    if (count > 0) {
        auto known = prepared_.find(sql);
        if (known != prepared_.end()) {
            name = known->second;
        } else {
            if (prepared_.size() >= MAX_PREPARED) prepared_.clear();
            name = "q" + std::to_string(nextPrepared_++);
            prepare = true;
        }
    }
    auto sendMain = [&] {
        return count > 0 ? PQsendQueryPrepared(conn_, name.c_str(), count, data.data(),
                                               lengths.data(), formats.data(), 0)
                         : PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr,
                                             nullptr, 0);
    };
    if (ahead.empty() && !prepare) {
        return PdbResult(count > 0 ? PQexecPrepared(conn_, name.c_str(), count, data.data(),
                                                    lengths.data(), formats.data(), 0)
                                   : PQexec(conn_, sql.c_str()));
    }
    // The deferred statements, the preparation and this statement go out
    // together, one round trip for all; after a failure the server skips the
    // rest up to the sync.
    if (!PQenterPipelineMode(conn_)) return PdbResult();
    bool sent = true;
    for (const std::string &statement : ahead) {
        sent = sent && PQsendQueryParams(conn_, statement.c_str(), 0, nullptr, nullptr, nullptr,
                                         nullptr, 0);
    }
    if (prepare) sent = sent && PQsendPrepare(conn_, name.c_str(), sql.c_str(), count, nullptr);
    sent = sent && sendMain() && PQpipelineSync(conn_);
    size_t before = ahead.size() + (prepare ? 1 : 0);
    PdbResult failed, last;
    for (size_t i = 0; sent && i <= before; i++) {
        PdbResult result(PQgetResult(conn_));
        while (PGresult *more = PQgetResult(conn_)) PQclear(more);  // up to the query's end
        if (i < before && !result.ok() && !failed.hasFailure()) failed = std::move(result);
        if (i == before) last = std::move(result);
    }
    if (sent) PQclear(PQgetResult(conn_));  // the sync
    PQexitPipelineMode(conn_);
    if (sent && prepare && !failed.hasFailure()) prepared_[sql] = name;
    return failed.hasFailure() ? std::move(failed) : std::move(last);
}

PdbResult PdbStore::run(const std::string &sql, const std::vector<Text> &values,
                        const std::vector<bool> &binary) {
    std::vector<std::string> ahead;
    ahead.swap(pending_);
    // A statement that finds the connection dropped before a transaction
    // began on the server runs again once it is back; within one, the
    // transaction is gone.
    bool fresh = PQtransactionStatus(conn_) == PQTRANS_IDLE;
    for (int attempt = 0;; attempt++) {
        if (!ready()) return PdbResult();
        PdbResult result = send(ahead, sql, values, binary);
        if (result.ok()) return result;
        if (PQstatus(conn_) != CONNECTION_OK && fresh && attempt == 0) continue;
        // Another connection changed a table under a prepared statement.
        if (result.state() == "0A000") prepared_.clear();
        qelNoteError(oneLine(PQerrorMessage(conn_)));
        return result;
    }
}

void PdbStore::rollbackAll() {
    known_.clear();
    pending_.clear();
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
        PQclear(PQexec(conn_, "ROLLBACK"));
}

// Transaction control is deferred and sent with the next statement, so that
// a change costs one round trip to the server.
int PdbStore::beginChange(bool /*persist*/) {
    begunHere_ = !inTransaction();
    marked_ = false;
    if (begunHere_) {
        // The transaction holds this change alone: a failure rolls it back.
        if (!remembers_) known_.clear();
        defer("BEGIN");
        return 0;
    }
    defer(std::string("SAVEPOINT ") + CHANGE);
    marked_ = true;
    return 0;
}

int PdbStore::endChange(int result, bool persist) {
    if (result >= 0 && persist) {
        known_.clear();
        if (run("COMMIT").ok()) return result;
        rollbackAll();
        return QEL_ERR_FAILED;
    }
    if (result < 0) {
        // Undo this change only; what an earlier batch left pending stays.
        known_.clear();
        if (begunHere_) {
            rollbackAll();
        } else if (markPending()) {
            pending_.pop_back();  // the change reached the server with nothing
        } else if (marked_) {
            run(std::string("ROLLBACK TO ") + CHANGE);
            defer(std::string("RELEASE ") + CHANGE);
        }
        return result;
    }
    if (markPending()) {
        pending_.pop_back();
    } else if (marked_) {
        defer(std::string("RELEASE ") + CHANGE);
    }
    return result;
}

int PdbStore::save() {
    if (!inTransaction()) return 0;
    known_.clear();
    if (run("COMMIT").ok()) return 0;
    rollbackAll();
    return QEL_ERR_FAILED;
}

void PdbStore::discard() {
    rollbackAll();
}

// One PostgreSQL transaction; its schema changes are transactional too.
int PdbStore::beginTransaction() {
    txOpened_ = !inTransaction();
    known_.clear();
    if (txOpened_) defer("BEGIN");
    defer(std::string("SAVEPOINT ") + TRANSACTION);
    return 0;
}

int PdbStore::commitTransaction() {
    known_.clear();
    defer(std::string("RELEASE ") + TRANSACTION);
    if (run("COMMIT").ok()) return 0;
    rollbackAll();
    return QEL_ERR_FAILED;
}

void PdbStore::rollbackTransaction() {
    if (txOpened_) return rollbackAll();
    known_.clear();
    run(std::string("ROLLBACK TO ") + TRANSACTION);
    run(std::string("RELEASE ") + TRANSACTION);
}

int PdbStore::lockRun(bool take) {
    // A session lock: it outlasts the transactions of the run, and the
    // server lets it go if the process dies. Apps in separate schemas of one
    // database do not wait for each other.
    std::string call = take ? "pg_advisory_lock" : "pg_advisory_unlock";
    return run("SELECT " + call + "(" + RUN_LOCK_KEY + ", hashtext(current_schema()))").ok()
               ? 0
               : QEL_ERR_FAILED;
}

std::string PdbStore::quote(std::string_view name) {
    char *quoted = PQescapeIdentifier(conn_, name.data(), name.size());
    if (!quoted) {
        // Only an invalid name gets here (bad UTF-8); a statement with an
        // empty identifier fails rather than run on another name.
        return "\"\"";
    }
    std::string out = quoted;
    PQfreemem(quoted);
    return out;
}

std::unique_ptr<PdbStore> pdbOpenConnection(const std::string &target, bool remembers,
                                           std::string *error, const Text &password) {
    std::vector<std::string> passwords = passwordsOf(target);
    std::string uri = "postgresql://" + target;
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.c_str(), &parseError);
    if (!options) {
        *error = withoutPasswords(parseError ? oneLine(parseError) : "not a database URL",
                                  passwords);
        PQfreemem(parseError);
        return nullptr;
    }
    PQconninfoFree(options);
    // The URL's own settings come after the defaults and win over them.
    std::vector<const char *> keys = {"client_encoding", "fallback_application_name",
                                      "connect_timeout"};
    std::vector<const char *> values = {"UTF8", "quor", "10"};
    if (password) {
        keys.push_back("password");
        values.push_back(password->c_str());
    }
    keys.insert(keys.end(), {"dbname", nullptr});
    values.insert(values.end(), {uri.c_str(), nullptr});
    PGconn *conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        *error = conn ? withoutPasswords(oneLine(PQerrorMessage(conn)), passwords)
                      : "out of memory";
        PQfinish(conn);
        return nullptr;
    }
    // The server's notices (a name cut short, an index made) are not the
    // user's concern; dates are read back in the form they are written.
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    PQclear(PQexec(conn, "SET DateStyle = ISO, YMD"));
    return std::make_unique<PdbStore>(conn, pdbShownUrl(target), remembers);
}
