// The "mdb" provider: the whole database in memory, written to its JSON file
// through a temporary file and a rename, so that the file always holds either
// the old or the new database. Every operation checks everything before it
// changes anything, so a failed operation leaves the data as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "qel/last_error.h"
#include "qel/mdb_file.h"
#include "qel/store.h"
#include "rux/files.h"

namespace {

constexpr int NO_INDEX = -1;

/// Key values compare as numbers in integer columns ("01" is "1").
std::string keyText(const QelColumn &column, const std::string &value) {
    if (column.type == QEL_TYPE_INT && snumber(value)) return std::to_string(sinteger(value));
    return value;
}

int columnIndex(const MdbTable &table, std::string_view name) {
    for (size_t i = 0; i < table.columns.size(); i++) {
        if (qelSameName(table.columns[i].name, name)) return static_cast<int>(i);
    }
    return NO_INDEX;
}

/// The row whose "id" equals `id`, or NO_INDEX.
int rowWithId(const MdbTable &table, const std::string &id) {
    int column = columnIndex(table, "id");
    if (column == NO_INDEX) return NO_INDEX;
    const QelColumn &idColumn = table.columns[static_cast<size_t>(column)];
    std::string wanted = keyText(idColumn, id);
    for (size_t i = 0; i < table.rows.size(); i++) {
        const Text &value = table.rows[i][static_cast<size_t>(column)];
        if (value && keyText(idColumn, *value) == wanted) return static_cast<int>(i);
    }
    return NO_INDEX;
}

/// The key of a row: its QEL_KEY values; empty when there is no key or a key
/// value is null (a null key never clashes).
std::vector<std::string> rowKey(const MdbTable &table, const std::vector<Text> &row) {
    std::vector<std::string> key;
    for (size_t i = 0; i < table.columns.size(); i++) {
        if (!(table.columns[i].flags & QEL_KEY)) continue;
        if (!row[i]) return {};
        key.push_back(keyText(table.columns[i], *row[i]));
    }
    return key;
}

/// True when `row` (which would stand at `skip`, or be new) shares its key
/// with another row.
bool keyClash(const MdbTable &table, const std::vector<Text> &row, int skip) {
    std::vector<std::string> key = rowKey(table, row);
    if (key.empty()) return false;
    for (size_t i = 0; i < table.rows.size(); i++) {
        if (static_cast<int>(i) != skip && rowKey(table, table.rows[i]) == key) return true;
    }
    return false;
}

bool keysUnique(const MdbTable &table) {
    std::set<std::vector<std::string>> seen;
    for (const auto &row : table.rows) {
        std::vector<std::string> key = rowKey(table, row);
        if (!key.empty() && !seen.insert(key).second) return false;
    }
    return true;
}

/// Numbers the null values of an auto-increment column, in stored order.
void fillAutoColumn(MdbTable &table, size_t column) {
    for (auto &row : table.rows) {
        if (!row[column]) row[column] = std::to_string(table.nextId++);
    }
}

QelRow toRow(const MdbTable &table, const std::vector<Text> &values) {
    QelRow row;
    for (size_t i = 0; i < table.columns.size(); i++) {
        row.fields.push_back({table.columns[i].name, values[i]});
    }
    return row;
}

/// What identifies one version of a file: a rename gives a new inode, an
/// edit in place a new time or size.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileStamp &) const = default;
};

std::optional<FileStamp> stampOf(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) < 0) return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size,
                     int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

/// The mdb store: the data, the file it came from and the last saved state.
class MdbStore : public QelStore {
  public:
    MdbStore(std::string path, MdbData data, int mode, std::optional<FileStamp> stamp)
        : path_(std::move(path)), data_(std::move(data)), mode_(mode), stamp_(stamp) {}

    /// Replaces the file with the data. The whole database lives in memory,
    /// so a file that another writer replaced since it was read is left alone
    /// rather than overwritten with data that lacks the other's changes.
    int write() {
        std::optional<FileStamp> now = stampOf(path_);
        if (now && now != stamp_) {
            qelNoteError(path_ + " was changed by another writer");
            return QEL_ERR_FAILED;
        }
        if (ruxReplacePathContents(path_, mdbFormat(data_), mode_) < 0) {
            qelNoteError(path_ + ": " + strerror(errno));
            return QEL_ERR_FAILED;
        }
        stamp_ = stampOf(path_);
        dirty_ = false;
        return 0;
    }

    int beginChange(bool persist) override {
        if (persist) snapshot_ = data_;
        return 0;
    }

    int endChange(int result, bool persist) override {
        if (result >= 0 && persist && write() < 0) result = QEL_ERR_FAILED;
        if (result < 0 && snapshot_) data_ = std::move(*snapshot_);
        if (result >= 0 && !persist) dirty_ = true;
        snapshot_.reset();
        return result;
    }

    int save() override { return dirty_ ? write() : 0; }

    void discard() override {}

    // The changes of a transaction are held in memory; commit is one file
    // replacement, so the file holds all of them or none.
    int beginTransaction() override {
        begun_ = Begun{data_, dirty_};
        return 0;
    }

    int commitTransaction() override {
        int result = write();
        if (result < 0) rollbackTransaction();
        begun_.reset();
        return result;
    }

    void rollbackTransaction() override {
        if (!begun_) return;
        data_ = std::move(begun_->data);
        dirty_ = begun_->dirty;
        begun_.reset();
    }

    int addTable(const std::string &name) override {
        if (find(name)) return QEL_ERR_EXISTS;
        data_.tables.push_back(MdbTable{name, {}, {}, 1});
        return 0;
    }

    int removeTable(const std::string &name) override {
        auto &tables = data_.tables;
        auto it = std::find_if(tables.begin(), tables.end(),
                               [&](const MdbTable &t) { return qelSameName(t.name, name); });
        if (it == tables.end()) return QEL_ERR_NOT_FOUND;
        tables.erase(it);
        return 0;
    }

    int addColumn(const std::string &name, const QelColumn &column) override {
        MdbTable *table = find(name);
        if (!table) return QEL_ERR_NOT_FOUND;
        if (columnIndex(*table, column.name) != NO_INDEX) return QEL_ERR_EXISTS;
        MdbTable next = *table;
        next.columns.push_back(column);
        for (auto &row : next.rows) row.emplace_back();
        size_t added = next.columns.size() - 1;
        return replace(*table, std::move(next), added);
    }

    int changeColumn(const std::string &name, const QelColumn &column) override {
        MdbTable *table = find(name);
        if (!table) return QEL_ERR_NOT_FOUND;
        int index = columnIndex(*table, column.name);
        if (index == NO_INDEX) return QEL_ERR_NOT_FOUND;
        MdbTable next = *table;
        QelColumn &changed = next.columns[static_cast<size_t>(index)];
        changed.type = column.type;
        changed.flags = column.flags;
        return replace(*table, std::move(next), static_cast<size_t>(index));
    }

    int removeColumn(const std::string &name, const std::string &column) override {
        MdbTable *table = find(name);
        if (!table) return QEL_ERR_NOT_FOUND;
        int index = columnIndex(*table, column);
        if (index == NO_INDEX) return QEL_ERR_NOT_FOUND;
        table->columns.erase(table->columns.begin() + index);
        for (auto &row : table->rows) row.erase(row.begin() + index);
        return 0;
    }

    int updateRecord(QelRecord &record) override {
        MdbTable *table = find(record.table);
        if (!table) return QEL_ERR_NOT_FOUND;
        if (table->columns.empty()) return QEL_ERR_BAD_ARGS;
        std::vector<int> targets;
        for (const QelField &field : record.row.fields) {
            int index = columnIndex(*table, field.name);
            if (index == NO_INDEX) return QEL_ERR_NOT_FOUND;
            targets.push_back(index);
        }
        Text id = qelRowId(record.row);
        int at = id && columnIndex(*table, "id") != NO_INDEX ? rowWithId(*table, *id) : NO_INDEX;
        std::vector<Text> row = at == NO_INDEX ? std::vector<Text>(table->columns.size())
                                               : table->rows[static_cast<size_t>(at)];
        for (size_t i = 0; i < targets.size(); i++) {
            row[static_cast<size_t>(targets[i])] = record.row.fields[i].value;
        }
        int64_t nextId = table->nextId;
        for (size_t i = 0; i < table->columns.size(); i++) {
            if (!(table->columns[i].flags & QEL_AUTO_INC)) continue;
            if (row[i] && snumber(*row[i])) nextId = std::max(nextId, sinteger(*row[i]) + 1);
        }
        for (size_t i = 0; i < table->columns.size(); i++) {
            if ((table->columns[i].flags & QEL_AUTO_INC) && !row[i] && at == NO_INDEX) {
                row[i] = std::to_string(nextId++);
            }
        }
        if (keyClash(*table, row, at)) return QEL_ERR_EXISTS;
        table->nextId = nextId;
        record.row = toRow(*table, row);
        if (at == NO_INDEX) {
            table->rows.push_back(std::move(row));
        } else {
            table->rows[static_cast<size_t>(at)] = std::move(row);
        }
        return 0;
    }

    int removeRecord(const std::string &name, const std::string &id) override {
        MdbTable *table = find(name);
        if (!table) return QEL_ERR_NOT_FOUND;
        int at = rowWithId(*table, id);
        if (at == NO_INDEX) return QEL_ERR_NOT_FOUND;
        table->rows.erase(table->rows.begin() + at);
        return 0;
    }

    std::shared_ptr<QelGrid> readTable(const std::string &name) override {
        const MdbTable *table = find(name);
        if (!table) return nullptr;
        auto grid = std::make_shared<QelGrid>();
        for (const QelColumn &column : table->columns) grid->columns.push_back(column.name);
        for (const auto &values : table->rows) grid->rows.push_back(toRow(*table, values));
        return grid;
    }

    std::optional<std::vector<QelColumn>> readColumns(const std::string &name) override {
        const MdbTable *table = find(name);
        if (!table) return std::nullopt;
        return table->columns;
    }

    std::optional<QelRow> readRow(const std::string &name, const std::string &id) override {
        const MdbTable *table = find(name);
        int at = table ? rowWithId(*table, id) : NO_INDEX;
        if (at == NO_INDEX) return std::nullopt;
        return toRow(*table, table->rows[static_cast<size_t>(at)]);
    }

    std::optional<QelRow> readRowAt(const std::string &name, int64_t index) override {
        const MdbTable *table = find(name);
        if (!table || index < 0 || static_cast<size_t>(index) >= table->rows.size()) {
            return std::nullopt;
        }
        return toRow(*table, table->rows[static_cast<size_t>(index)]);
    }

    int64_t countRows(const std::string &name) override {
        const MdbTable *table = find(name);
        return table ? static_cast<int64_t>(table->rows.size()) : QEL_ERR_NOT_FOUND;
    }

  private:
    MdbTable *find(std::string_view name) {
        for (MdbTable &table : data_.tables) {
            if (qelSameName(table.name, name)) return &table;
        }
        return nullptr;
    }

    /// Puts a changed table in place of `table` unless its keys clash; a
    /// column that became auto-increment first gets numbers for its nulls.
    int replace(MdbTable &table, MdbTable next, size_t changed) {
        if (next.columns[changed].flags & QEL_AUTO_INC) fillAutoColumn(next, changed);
        if (!keysUnique(next)) return QEL_ERR_EXISTS;
        table = std::move(next);
        return 0;
    }

    std::string path_;
    MdbData data_;
    int mode_;
    std::optional<FileStamp> stamp_;  // the file as last read or written
    bool dirty_ = false;
    std::optional<MdbData> snapshot_;
    /// The state a transaction rolls back to.
    struct Begun {
        MdbData data;
        bool dirty;
    };
    std::optional<Begun> begun_;
};

}  // namespace

std::unique_ptr<QelStore> qelOpenMdbStore(const std::string &path, bool create,
                                          std::string *error) {
    struct stat info {};
    if (stat(path.c_str(), &info) < 0) {
        if (!create) {
            *error = "no such file";
            return nullptr;
        }
        auto store = std::make_unique<MdbStore>(path, MdbData{}, 0644, std::nullopt);
        if (store->write() < 0) {
            *error = "cannot write the file";
            return nullptr;
        }
        return store;
    }
    std::optional<FileStamp> stamp = stampOf(path);
    std::optional<std::string> text = ruxReadPathContents(path);
    if (!text) {
        *error = "cannot read the file";
        return nullptr;
    }
    std::optional<MdbData> data = mdbParse(*text, error);
    if (!data) return nullptr;
    // Rewrites keep the file's permissions, so a database made private stays so.
    return std::make_unique<MdbStore>(path, std::move(*data),
                                      static_cast<int>(info.st_mode & 07777), stamp);
}
