// The contact store's database: one SQLite connection per process and device
// root, used under its lock by the callers' threads and the notifier.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commit_probe.h"
#include "number_key.h"
#include "platform/poom.h"
#include "platform/poom_restriction.h"
#include "platform/store_changes.h"

namespace platform::poom {

// A failed store operation, as the HRESULT the caller answers.
struct StoreFailure {
    HRESULT hr;
};

// The failure of a step of SQLite on the connection: damage of the file as
// damage, a write that found no room as a full disk.
StoreFailure Failed(sqlite3* db, int result);

// What a store whose file is there but cannot be read answers.
const HRESULT kStoreDamaged = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
// What a write that finds no room answers; it changes nothing.
const HRESULT kStoreFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);

enum class ChangeKind { Created = 0, Deleted = 1, Changed = 2 };

struct Change {
    int64_t seq = 0;
    CEOID oid = 0;
    ChangeKind kind = ChangeKind::Changed;
    bool local = false;
};

class Store {
public:
    // The store of the current device root, opened on first use; throws
    // StoreFailure when it cannot be opened.
    static std::shared_ptr<Store> Current();

    explicit Store(std::string path) : m_path(std::move(path)), m_signal(m_path) {}
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& Path() const { return m_path; }
    // Raised after every write that logs changes, for watchers in any process.
    const platform::StoreChangeSignal& Signal() const { return m_signal; }

    bool Exists(CEOID oid);
    // Every stored property of the contact; false when it is gone.
    bool Read(CEOID oid, std::map<CEPROPID, Property>* properties);
    // What a read loads of a stream: its bytes, or only its size (in the
    // property's number).
    enum class Streams { Bytes, Sizes };
    // The stored properties of the contact among `ids`; only their values
    // are loaded. False when the contact is gone.
    bool Read(CEOID oid, const std::vector<CEPROPID>& ids, Streams streams,
              std::map<CEPROPID, Property>* properties);
    // Bytes of stream values that reads in this process loaded.
    static uint64_t StreamBytesLoaded();
    // Values (or stream sizes) that reads in this process looked up.
    static uint64_t ValuesRead();
    // Steps of SQLite's machine that Select took in this process.
    static uint64_t SelectionSteps();

    // For tests: how long the stores opened from now on wait for another
    // process's write; and what the process that converts a store of an
    // older layout, adds the indexes it lacks or names an indexed property,
    // runs inside that transaction, before the commit (empty: nothing).
    static void SetBusyTimeout(int milliseconds);
    static void SetConversionPause(std::function<void()> pause);
    // Stores the properties (oid 0: a new contact) and logs the change;
    // answers the contact's identifier. Throws StoreFailure for a gone one.
    CEOID Write(CEOID oid, const std::vector<Property>& set, const std::vector<CEPROPID>& removed);
    bool Delete(CEOID oid);
    void DeleteAll();
    std::vector<CEOID> Contacts();

    using Restrictions = std::vector<std::shared_ptr<const RestrictionNode>>;
    static constexpr size_t kEveryContact = SIZE_MAX;
    // The contacts that match every restriction, ordered by the property (0:
    // by identifier); the first `limit` of them.
    std::vector<CEOID> Select(const Restrictions& restrictions, CEPROPID sortBy, bool descending,
                              size_t limit = kEveryContact);
    // How many contacts match every restriction.
    size_t Count(const Restrictions& restrictions);
    // Changes with every commit of any process; answered without a
    // transaction while nothing was committed since the last look.
    std::pair<int64_t, uint64_t> Version();

    // The property of a name: a fixed one or a named one.
    bool Resolve(std::u16string_view name, CEPROPID* id);
    // A property a contact may hold.
    bool IsKnown(CEPROPID id);
    HRESULT NameProperty(std::u16string_view name, ULONG flags, CEPROPID* id);

    // Every telephone number with its contact and property, by contact.
    struct Number {
        CEOID oid;
        CEPROPID propid;
        std::string text;
    };
    std::vector<Number> TelephoneNumbers();
    // The telephone numbers that may match a wanted number, in the same
    // order: those whose keys the query names.
    std::vector<Number> NumberCandidates(const NumberQuery& query);

    std::vector<Change> ChangesAfter(int64_t seq);
    int64_t LastChange();

    void SetChooserAnswer(bool cancel, CEOID oid, CEPROPID propid);
    // False when the user cancels.
    bool ChooserAnswer(CEOID* oid, CEPROPID* propid);
    void RecordChooserRequest(const ChooserRequest& request);
    std::vector<ChooserRequest> ChooserRequests();
    void RecordShown(const ShownItem& shown);
    std::vector<ShownItem> Shown();

private:
    class Statement;
    // Holds the store for the statements of one call, in one read
    // transaction, so that they take the file's locks once; it ends with
    // the call (a reader holds no transaction across calls). Nothing within
    // a write.
    class ReadScope {
    public:
        explicit ReadScope(Store& store);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        std::lock_guard<std::recursive_mutex> m_lock;
        Store* m_store = nullptr;
    };
    void Open();
    void Execute(const char* sql);
    Statement Prepare(const char* sql);
    void LogChange(CEOID oid, ChangeKind kind);
    int64_t UserVersion();
    // Brings a store of an older layout to the current one, in one
    // transaction; one that finds no room for it stays as it is.
    void ConvertProps();
    // The conversion's transaction; false when there was nothing to convert.
    bool ConvertInTransaction(const std::function<void()>& pause);
    // Reads and writes the store in the layout before from now on.
    void KeepLayoutBefore();
    // Whether the store's schema has the index of that name.
    bool HasSchemaIndex(const std::string& name);
    // Whether the store has the index of the named property's values.
    bool HasIndex(CEPROPID id);
    // The named properties made indexed whose index the store lacks.
    std::vector<CEPROPID> IndexedWithoutIndex();
    // Takes the write lock for work that waits for no other process: false
    // when another holds it; throws when the store fails otherwise.
    bool BeginWithoutWaiting();
    // Runs `add` and then the conversion pause (unless `add` answers false)
    // in one transaction that takes the write lock without waiting: nothing
    // when another process holds it. A failure of the transaction, rolled
    // back, goes to `failed` inside its handler, which may throw it on.
    void AddWithoutWaiting(const std::function<bool()>& add,
                           const std::function<void(const StoreFailure&)>& failed);
    // Makes the missing indexes, in one transaction; a store without room for
    // them, or whose write lock another process holds, stays without.
    void AddMissingIndexes();
    // The condition of an equality on the property found by its index; empty
    // when the store has none that finds the value.
    std::string IndexedLookup(CEPROPID id, const SqlValue& value);
    // Empties the write-ahead file of what a failed write left in it.
    void GiveBackWriteAheadRoom();
    // The SQL condition of the restrictions (with its WHERE; empty for
    // none), its values added to `parameters`.
    std::string Condition(const Restrictions& restrictions, const RowKey& rowKey,
                          std::vector<SqlValue>* parameters);
    // Runs a selection of the restrictions' shape, handing each row on.
    void RunSelection(const std::string& sql, const std::vector<SqlValue>& parameters,
                      const std::function<void(const Statement&)>& row);
    // Whether the store keeps each contact's FileAs on its row, with the
    // index the list's order and its search read (once it has, it keeps
    // them).
    bool FileAsKeyed();
    // The keys on the contacts' rows that restrictions and sorts read in
    // place of the values: none while the store has no list-order keys.
    RowKey ListOrderKeys();
    // Adds the keys and their index to a store of the build before, in one
    // transaction; a store without room for them, or whose write lock
    // another process holds, stays without.
    void AddFileAsKeys();
    bool HasFileAsColumn();
    // The store's user_version, as far as the layout of its values goes; in
    // a write transaction, what the write finds.
    int64_t Layout();
    // Adds every telephone number, found by its property.
    void SelectTelephoneNumbers(std::vector<Number>* numbers);
    // Adds the rows of oid, propid and value that the statement selects.
    static void CollectNumbers(Statement& select, std::vector<Number>* numbers);
    // The value in the column as the property's type holds it.
    static Property Loaded(CEPROPID id, const Statement& select, int column);
    // Binds a property's look-up keys at index and index + 1 (none for a
    // property that is not a telephone number).
    static void BindNumberKeys(Statement& statement, int index, CEPROPID id, const std::u16string& text);

    const std::string m_path;
    const platform::StoreChangeSignal m_signal;
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
    std::recursive_mutex m_mutex;
    uint64_t m_localWrites = 0;
    // How long a write waits for another process's.
    int m_busyMilliseconds = 0;
    // The store was opened in the layout before (and with the look-up keys
    // of telephone numbers): another process may have converted it since.
    bool m_layoutBefore = false;
    bool m_numberKeys = true;
    bool m_fileAsKeys = false;
    // What the last look at the data version found, and the write-ahead
    // index's header just before it (none: look again at the next call).
    CommitProbe m_commitProbe;
    std::optional<CommitProbe::Header> m_versionHeader;
    int64_t m_dataVersion = 0;
};

}  // namespace platform::poom
