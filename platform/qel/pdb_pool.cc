// The "pdb" store that the threads of a process share: changes go through
// one connection, one at a time under the database's lock, and reads run
// beside them and each other on a pool of reading connections, each with
// its own prepared statements and remembered tables. Only a thread inside
// its own transaction reads through the writing connection, to see its
// changes. A connection inherited through fork is never used: the child
// makes its own.
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "qel/last_error.h"
#include "qel/pdb.h"

namespace {

constexpr int DEFAULT_POOL = 8;

class PdbPool : public QelStore {
  public:
    /// The environment's password is taken as the database is opened, so
    /// that connections made later log in the same way.
    PdbPool(std::string target, std::unique_ptr<PdbStore> writer)
        : target_(std::move(target)), writer_(std::move(writer)) {
        if (const char *given = std::getenv("PGPASSWORD")) password_ = std::string(given);
    }

    void setPoolSize(int size) override {
        std::lock_guard guard(lock_);
        if (size > 0) size_ = size;
    }
    bool readsNeedLock() const override { return readsOwnChanges(); }

    int beginChange(bool persist) override {
        if (!ownWriter()) return QEL_ERR_FAILED;
        return noted(writer_->beginChange(persist));
    }
    int endChange(int result, bool persist) override { return noted(writer_->endChange(result, persist)); }
    int save() override { return ownWriter() ? noted(writer_->save()) : QEL_ERR_FAILED; }
    void discard() override {
        if (writer_->ours()) writer_->discard();
        noted(0);
    }
    int lockRun(bool take) override { return ownWriter() ? writer_->lockRun(take) : QEL_ERR_FAILED; }
    int beginTransaction() override {
        return ownWriter() ? noted(writer_->beginTransaction()) : QEL_ERR_FAILED;
    }
    int commitTransaction() override { return noted(writer_->commitTransaction()); }
    void rollbackTransaction() override {
        writer_->rollbackTransaction();
        noted(0);
    }

    int addTable(const std::string &t) override { return writer_->addTable(t); }
    int removeTable(const std::string &t) override { return writer_->removeTable(t); }
    int addColumn(const std::string &t, const QelColumn &c) override { return writer_->addColumn(t, c); }
    int changeColumn(const std::string &t, const QelColumn &c) override {
        return writer_->changeColumn(t, c);
    }
    int removeColumn(const std::string &t, const std::string &c) override {
        return writer_->removeColumn(t, c);
    }
    int updateRecord(QelRecord &record) override { return writer_->updateRecord(record); }
    int removeRecord(const std::string &t, const std::string &id) override {
        return writer_->removeRecord(t, id);
    }

    std::shared_ptr<QelGrid> readTable(const std::string &t) override {
        return reading([&](PdbStore &s) { return s.readTable(t); });
    }
    std::optional<std::vector<QelColumn>> readColumns(const std::string &t) override {
        return reading([&](PdbStore &s) { return s.readColumns(t); });
    }
    std::optional<std::vector<QelColumn>> rememberedColumns(const std::string &t) override {
        return reading([&](PdbStore &s) { return s.rememberedColumns(t); });
    }
    std::optional<QelRow> readRow(const std::string &t, const std::string &id) override {
        return reading([&](PdbStore &s) { return s.readRow(t, id); });
    }
    std::optional<QelRow> readRowAt(const std::string &t, int64_t index) override {
        return reading([&](PdbStore &s) { return s.readRowAt(t, index); });
    }
    int64_t countRows(const std::string &t) override {
        return reading([&](PdbStore &s) { return s.countRows(t); });
    }
    std::unique_ptr<QelCursor> query(const QelQueryShape &shape, int *error) override {
        return reading([&](PdbStore &s) { return s.query(shape, error); });
    }
    int64_t countQuery(const QelQueryShape &shape) override {
        return reading([&](PdbStore &s) { return s.countQuery(shape); });
    }

  private:
    bool readsOwnChanges() const {
        return writing_.load() && writerThread_.load() == std::this_thread::get_id();
    }

    /// Replaces a writer inherited through fork; false when none can be had.
    bool ownWriter() {
        if (writer_->ours()) return true;
        std::string error;
        std::unique_ptr<PdbStore> fresh = pdbOpenConnection(target_, false, &error, password_);
        if (!fresh) {
            qelNoteError("Cannot connect to database " + pdbShownUrl(target_) + ": " + error);
            return false;
        }
        writer_ = std::move(fresh);
        writing_ = false;
        return true;
    }

    /// Notes whether the writer's transaction is open after a call.
    int noted(int result) {
        bool open = writer_->inTransaction();
        if (open) writerThread_ = std::this_thread::get_id();
        writing_ = open;
        return result;
    }

    /// A reading connection for one read: an idle one, a new one while the
    /// pool has room, else the first given back.
    std::unique_ptr<PdbStore> take() {
        std::unique_lock guard(lock_);
        for (;;) {
            while (!idle_.empty()) {
                std::unique_ptr<PdbStore> reader = std::move(idle_.back());
                idle_.pop_back();
                if (reader->ours()) return reader;
                open_--;  // the parent's: left untouched
            }
            if (open_ < size_) break;
            given_.wait(guard);
        }
        open_++;
        guard.unlock();
        std::string error;
        std::unique_ptr<PdbStore> reader = pdbOpenConnection(target_, true, &error, password_);
        if (!reader) {
            qelNoteError("Cannot connect to database " + pdbShownUrl(target_) + ": " + error);
            std::lock_guard again(lock_);
            open_--;
            given_.notify_one();
        }
        return reader;
    }

    void give(std::unique_ptr<PdbStore> reader) {
        std::lock_guard guard(lock_);
        idle_.push_back(std::move(reader));
        given_.notify_one();
    }

    /// What a read gives when no connection can be had.
    template <class Result>
    static Result unread() {
        if constexpr (std::is_same_v<Result, int64_t>) {
            return QEL_ERR_FAILED;
        } else {
            return Result();
        }
    }

    template <class Read>
    auto reading(Read read) -> decltype(read(std::declval<PdbStore &>())) {
        using Result = decltype(read(std::declval<PdbStore &>()));
        if (readsOwnChanges()) return read(*writer_);
        std::unique_ptr<PdbStore> reader = take();
        if (!reader) return unread<Result>();
        Result result = read(*reader);
        give(std::move(reader));
        return result;
    }

    std::string target_;
    Text password_;  // PGPASSWORD as the database was opened
    std::unique_ptr<PdbStore> writer_;
    std::atomic<bool> writing_{false};
    std::atomic<std::thread::id> writerThread_{};
    std::mutex lock_;
    std::condition_variable given_;
    std::vector<std::unique_ptr<PdbStore>> idle_;
    int open_ = 0;  // reading connections made and not dropped
    int size_ = DEFAULT_POOL;
};

}  // namespace

std::unique_ptr<QelStore> qelOpenPdbStore(const std::string &target, bool /*create*/,
                                          std::string *error) {
    std::unique_ptr<PdbStore> writer = pdbOpenConnection(target, false, error);
    if (!writer) return nullptr;
    return std::make_unique<PdbPool>(target, std::move(writer));
}
