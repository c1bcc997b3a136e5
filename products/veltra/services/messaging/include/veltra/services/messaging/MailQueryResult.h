// The live result of a mail query: the messages of the queried folders in
// order, kept up to date with the store. The store's notifications arrive on
// its delivery thread, where the result only copies them and posts one job
// under its own job id; finding, loading, inserting, the flush timer and
// every event run on the UI thread. Destroying the result cancels its jobs.
// A store that could not tell every change has the result list its folders
// again as a Select lists them, announced by one CollectionReset.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/Log.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/timer.h"
#include "veltra/services/database/IQueryResult.h"
#include "veltra/services/messaging/MailMessage.h"
#include "veltra/services/messaging/MailSortBy.h"
#include "veltra/services/messaging/MailStoreAdviseSink.h"
#include "veltra/services/messaging/MailWhereCondition.h"
#include "veltra/services/messaging/RankedList.h"

// Scripts receive a message id as a string of its bytes.
template <>
struct corvane::LuaEventArg<Veltra::Services::Messaging::MessageID> {
    static void Push(const LuaStateData& d, const Veltra::Services::Messaging::MessageID& id) {
        lua_pushlstring(d.L, reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength());
    }
};

namespace Veltra::Services::Messaging {

class MailQueryResult : public Database::IQueryResult<MailMessage> {
public:
    // Half a second, in 16.16 seconds.
    static constexpr int kFlushInterval = 0x8000;
    // Loads of a new message before it is given up.
    static constexpr unsigned kLoadTries = 5;
    // The items whose To names the first read asks for; each read after it
    // asks for twice as many as the one before, up to kToNamesMostRead.
    static constexpr size_t kToNamesFirstRead = 32;
    static constexpr size_t kToNamesMostRead = 2048;
    // How many times the items that reads asked for so far the folders'
    // messages may be, to be read whole.
    static constexpr size_t kWholeReadCost = 16;

    explicit MailQueryResult(boost::intrusive_ptr<Log::IScopedLog> log);
    ~MailQueryResult() override;
    MailQueryResult(const MailQueryResult&) = delete;
    MailQueryResult& operator=(const MailQueryResult&) = delete;

    // Keeps references and listens to the sink from now on.
    void Attach(IMapiSession* session, IMsgStore* store, MailStoreAdviseSink* sink);
    // A folder whose messages belong to the query; the inbox's rows are
    // tested as the inbox's (addressed to the phone).
    void AddFolder(ULONG size, const BYTE* entryId, bool inbox);
    // The condition and order that messages arriving later must meet.
    void SetQuery(boost::shared_ptr<MailWhereCondition> where, std::shared_ptr<MailSortBy> sortBy);
    // Appends a message of the listing, without an event.
    void AppendItem(std::shared_ptr<MailMessage> message);
    // Loads the message, tests it and inserts it in order, in a job.
    void PostInsert(std::shared_ptr<MailMessage> message);
    // Makes the items what the query lists of the folders now, without an
    // event (once the query is set): the folders are those added, opened,
    // in the same order. The rows that the condition decides come in the
    // folders' order, each folder as the store sorts it; then the messages
    // whose rows could not decide it, loaded and tested, each put where an
    // arrival would go. The folders are read in one snapshot of the store,
    // and every folder before the items change, so that one that cannot be
    // read (which throws) leaves them as they were.
    void List(const std::vector<IMAPIFolder*>& folders);
    // The messages that the last listing inserted after loading them, still
    // alive, in the order it inserted them; handed over once.
    std::vector<std::shared_ptr<MailMessage>> TakeInsertedAfterListing();

    int GetCount() override;
    // Loaded, its receiver read (so that it still answers it once the
    // message is gone): the To names of its row, read along with those of
    // the items after it where the listing did not read them, or its
    // recipients where they name several. Null outside 0 .. GetCount()-1.
    MailMessage* GetItem(int index) override;
    // The same message shared, for holders that may outlive its place here.
    std::shared_ptr<MailMessage> GetSharedItem(int index);

    JobId GetJobId() const { return m_JobId; }
    // Messages waiting for the next tick of the flush timer.
    size_t GetPendingCount() const { return m_Pending.size(); }

    // Fired on the UI thread with the message's id; not for a change that
    // the last listing read already, whenever its notice came.
    corvane::event<void(MessageID)> MessageCreated;
    corvane::event<void(MessageID)> MessageDeleted;
    corvane::event<void(MessageID)> MessageChanged;
    corvane::event<void(MessageID)> MessageMoved;

private:
    // The store's thread: copy and post.
    void OnMessageCreated(ULONG size, const BYTE* id, ULONG parentSize, const BYTE* parent);
    void OnMessageDeleted(ULONG size, const BYTE* id);
    void OnMessageChanged(ULONG size, const BYTE* id, const std::vector<ULONG>* tags);
    void OnMessageMoved(ULONG size, const BYTE* id, ULONG parentSize, const BYTE* parent, ULONG oldSize,
                        const BYTE* oldId, ULONG oldParentSize, const BYTE* oldParent);
    void OnStoreChangesMissed();
    template <class Job>
    void Post(Job job);
    // Posts the job of the change the sink is telling of, which first tries
    // again a reload that failed.
    template <class Job>
    void PostChange(Job job);

    // The UI thread.
    void MessageCreatedJob(const std::string& id, const std::string& parent);
    void MessageDeletedJob(const std::string& id);
    void MessageChangedJob(const std::string& id, const std::vector<ULONG>& tags);
    void MessageMovedJob(const std::string& id, const std::string& parent, const std::string& oldId,
                         const std::string& oldParent);
    // The items listed anew, for a store that could not tell every change:
    // CollectionReset once they are. One whose folders cannot be read is
    // due again at the next change; the items stay as they were meanwhile.
    void Reload();
    // Opens the folders and lists them; throws when one cannot be read.
    void ListFolders();
    // Forgets the items and what was read or handed out of them, as a new
    // result has none.
    void ForgetItems();
    void InsertListed(const std::vector<std::shared_ptr<MailMessage>>& messages);
    void InsertMessage(const std::shared_ptr<MailMessage>& message);
    // Inserts the message in order if it matches; the index, or -1.
    int PlaceSorted(const std::shared_ptr<MailMessage>& message);
    void InsertSorted(const std::shared_ptr<MailMessage>& message);
    // The To names of the items from `index` on that await them: up to
    // m_ToNamesRead of them, in one restricted listing a folder; or, far
    // enough into the list, those of every message of its folders.
    void ReadToNames(size_t index);
    void FlushPending();
    void OnFlushTimer(corvane::timer*, corvane::LuaObjectRef);
    void NotifyReplaced(int index, int count);
    void AddPending(const std::string& id);
    bool RemovePending(const std::string& id);

    using Items = RankedList<std::shared_ptr<MailMessage>>;
    using Pending = std::list<std::shared_ptr<MailMessage>>;

    // Whether the store still has the message.
    bool Opens(const MailMessage& message) const;
    // Among the items or waiting to be loaded.
    bool IsKnown(const std::string& id) const;
    // Whether the store holds the message in one of the folders now, by
    // their rows: false also when they cannot be read.
    bool HeldInFolders(const std::string& id) const;
    bool SameId(const std::string& a, const BYTE* b, ULONG bSize) const;
    bool InFolders(const std::string& folder) const;
    // The first item with this id, or null. A store names a message by one
    // entry id at a time, so an id whose bytes no item holds names none of
    // them; an item whose bytes match is still confirmed through the store.
    Items::Handle FindItem(const std::string& id) const;
    // The message waiting to be loaded with this id, found the same way, or
    // the list's end.
    Pending::const_iterator FindPending(const std::string& id) const;
    void AddItem(size_t index, const std::shared_ptr<MailMessage>& message);
    // Makes m_ItemIds from the items, once.
    void IndexIds() const;
    void RemoveItem(Items::Handle item);
    void ForgetItemId(Items::Handle item);
    void ForgetPendingId(Pending::const_iterator pending);
    // Where InsertSorted puts the message: before the first item that
    // Compare puts it before, found by halving while the items are in order.
    size_t SortedPosition(MailMessage& message);
    bool ItemsInOrder() const;
    static std::string IdBytes(const MailMessage& message);
    std::shared_ptr<MailMessage> NewMessage(const std::string& id) const;
    void Log(int level, const char16_t* text) const;
    void LogFailure(const char* what) const;
    void LogReloadFailure(const char* what) const;

    // An order-statistics tree with a map of the items by id beside it: a
    // store's notice finds its item, and the item's place, at the same cost
    // among fifty thousand as among fifty, wherever the place is.
    Items m_Items;
    // The items by the bytes of their entry ids (an id may be listed twice),
    // made when first needed: a list that only hands out its items never
    // needs it.
    mutable std::unordered_multimap<std::string, Items::Handle> m_ItemIds;
    mutable bool m_IdsIndexed = false;
    // Whether the items stand in the sort order, as far as known: inserts
    // keep the order, a listing, a reload or a new id leave it to be checked.
    enum class ItemOrder { Unknown, Sorted, Unsorted };
    ItemOrder m_Order = ItemOrder::Unknown;
    // New messages in the order of their notices, and by their ids.
    Pending m_Pending;
    std::unordered_multimap<std::string, Pending::iterator> m_PendingIds;
    unsigned m_Retries = 0;
    std::unique_ptr<corvane::timer> m_FlushTimer;
    boost::shared_ptr<MailWhereCondition> m_Where;
    std::shared_ptr<MailSortBy> m_SortBy;
    IMapiSession* m_Session = nullptr;
    IMsgStore* m_Store = nullptr;
    MailStoreAdviseSink* m_Sink = nullptr;
    struct QueryFolder {
        MessageID id;
        bool inbox;
    };
    std::vector<QueryFolder> m_Folders;
    // The store missed changes and no reload has listed the folders since.
    bool m_ReloadDue = false;
    // The last change of the store's journal that the last listing read:
    // the notices of changes up to it change nothing, whenever they come.
    int64_t m_ListedPosition = 0;
    // Not kept alive by this: an item removed since goes with its message.
    std::vector<std::weak_ptr<MailMessage>> m_InsertedLate;
    // A list handed out in turn reads the To names of more items at a time
    // the further it goes, so that a first screen reads few.
    size_t m_ToNamesRead = kToNamesFirstRead;
    size_t m_ToNamesAsked = 0;  // the items the restricted reads asked for
    size_t m_ToNamesNext = 0;   // the item after the last read's
    static constexpr size_t kNoneHandedOut = static_cast<size_t>(-1);
    size_t m_LastHandedOut = kNoneHandedOut;
    bool m_ToNamesAllRead = false;
    JobId m_JobId;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
};

}  // namespace Veltra::Services::Messaging
