// Stores of older layouts converted when they are opened, and the changes
// of the layout that an open makes without waiting for another process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "list_order.h"
#include "platform/store_file.h"
#include "platform/utf.h"
#include "schema.h"
#include "statement.h"
#include "store.h"
#include "transactions.h"

namespace platform::poom {
namespace {

// Held by the process that converts the store (ConvertProps), beside the
// store's file.
constexpr char kConversionMarkerSuffix[] = "-conversion";

std::mutex g_conversionPauseMutex;
std::function<void()> g_conversionPause;

// The mark of the process that converts the store: an exclusive lock on a
// file beside it, which the kernel lets go of when the process ends, however
// it ends. Taking it waits for as long as another process holds it.
class ConversionMarker {
public:
    explicit ConversionMarker(const std::string& path)
        : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (m_fd < 0) return;
        int result;
        while ((result = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~ConversionMarker() {
        if (m_fd >= 0) close(m_fd);
    }
    ConversionMarker(const ConversionMarker&) = delete;
    ConversionMarker& operator=(const ConversionMarker&) = delete;

    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

}  // namespace

std::function<void()> ConversionPause() {
    std::lock_guard<std::mutex> lock(g_conversionPauseMutex);
    return g_conversionPause;
}

void Store::SetConversionPause(std::function<void()> pause) {
    std::lock_guard<std::mutex> lock(g_conversionPauseMutex);
    g_conversionPause = std::move(pause);
}

void Store::ConvertProps() {
    if (UserVersion() >= kPropsLayoutVersion) return;
    // Every process that opens an older store may get here. The one that
    // holds the marker converts; the others wait on the marker for as long
    // as that process lives (a store of thousands of pictures takes a
    // minute, more on a busy machine) and then find the store converted.
    // The transaction makes a process killed on the way leave the layout
    // before whole, and its marker free for the next one.
    const ConversionMarker marker(m_path + kConversionMarkerSuffix);
    if (!marker.Held()) {
        // Not even the marker's empty file finds room.
        KeepLayoutBefore();
        return;
    }
    if (UserVersion() >= kPropsLayoutVersion) return;
    const std::function<void()> pause = ConversionPause();
    bool converted = false;
    try {
        converted = ConvertInTransaction(pause);
    } catch (const StoreFailure& failure) {
        if (failure.hr != kStoreFull) throw;
        // A store that finds no room for its new layout is read and written
        // in the one it has, until an open with room converts it.
        GiveBackWriteAheadRoom();
        KeepLayoutBefore();
        return;
    }
    // The old layout's pages, about half the file of a store with pictures,
    // are free: given back, the file keeps only what the store holds. Its own
    // transaction, which a process killed on the way leaves undone; a store it
    // could not shrink is whole all the same. Still under the marker, so that
    // the processes waiting for the conversion find the store's write lock
    // free.
    if (converted && sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK)
        GiveBackWriteAheadRoom();
}

bool Store::ConvertInTransaction(const std::function<void()>& pause) {
    return InTransaction(m_db, [&] {
        const int64_t version = UserVersion();
        if (version >= kPropsLayoutVersion) return false;
        bool hadProps = false;
        {
            Statement table = Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'props'");
            hadProps = table.Step();
        }
        // Its pages, a second copy of every value, are free for the values
        // that move to props_large: the file grows by little on the way.
        Execute("DROP INDEX IF EXISTS props_value");
        Execute(kPropsTables);
        const bool hadKeys = version >= kNumberKeysVersion;
        if (hadProps) {
            const std::string large = "typeof(value) IN ('text', 'blob') AND length(CAST(value AS BLOB)) > " +
                                      std::to_string(kLargeValueBytes);
            Execute(
                ("INSERT INTO props_large(oid, propid, value) SELECT oid, propid, value FROM props WHERE " +
                 large)
                    .c_str());
            const std::string keys = hadKeys ? "number_tail, number_short" : "NULL, NULL";
            Execute(
                ("INSERT INTO props_new(oid, propid, value, number_tail, number_short) SELECT oid, propid, "
                 "CASE WHEN " +
                 large + " THEN NULL ELSE value END, " + keys + " FROM props")
                    .c_str());
            // Takes the old layout's other indexes along.
            Execute("DROP TABLE props");
        }
        Execute("ALTER TABLE props_new RENAME TO props");
        Execute(kPropsIndexes);
        // The list's keys come with the layout, in its transaction.
        Execute(FileAsKeySql(!HasFileAsColumn()).c_str());
        if (hadProps && !hadKeys) {
            std::vector<Number> numbers;
            SelectTelephoneNumbers(&numbers);
            for (const Number& number : numbers) {
                Statement update = Prepare(
                    "UPDATE props SET number_tail = ?3, number_short = ?4 WHERE oid = ?1 AND propid = ?2");
                update.Bind(1, static_cast<int64_t>(number.oid)).Bind(2, static_cast<int64_t>(number.propid));
                BindNumberKeys(update, 3, number.propid, platform::Utf8ToUtf16(number.text));
                update.Run();
            }
        }
        Execute(("PRAGMA user_version = " + std::to_string(kPropsLayoutVersion)).c_str());
        if (pause) pause();
        return hadProps;
    });
}

void Store::KeepLayoutBefore() {
    // Every value lies in props. The statements that look in props_large find
    // an empty one here: SQLite looks for a table in the store before the
    // attached databases, so once another process has converted the store
    // they read its props_large.
    Execute("ATTACH DATABASE ':memory:' AS layout_before");
    Execute(
        "CREATE TABLE layout_before.props_large(oid INTEGER NOT NULL, propid INTEGER NOT NULL, "
        "value NOT NULL, PRIMARY KEY(oid, propid))");
    m_layoutBefore = true;
    m_numberKeys = UserVersion() >= kNumberKeysVersion;
}

int64_t Store::Layout() {
    return m_layoutBefore ? UserVersion() : kPropsLayoutVersion;
}

void Store::GiveBackWriteAheadRoom() {
    // A write that failed for want of room leaves its pages in the
    // write-ahead file, where they take the disk's last room from every
    // other program; emptied when no other process is in the way.
    const platform::WithoutBusyWait noWait(m_db, m_busyMilliseconds);
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

bool Store::BeginWithoutWaiting() {
    int begun = SQLITE_OK;
    {
        const platform::WithoutBusyWait noWait(m_db, m_busyMilliseconds);
        begun = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    if ((begun & 0xff) == SQLITE_BUSY) return false;
    if (begun != SQLITE_OK) throw Failed(m_db, begun);
    return true;
}

void Store::AddWithoutWaiting(const std::function<bool()>& add,
                              const std::function<void(const StoreFailure&)>& failed) {
    const std::function<void()> pause = ConversionPause();
    if (!BeginWithoutWaiting()) return;
    try {
        InBegunTransaction(m_db, [&] {
            if (!add()) return false;
            if (pause) pause();
            return true;
        });
    } catch (const StoreFailure& failure) {
        failed(failure);
    }
}

}  // namespace platform::poom
