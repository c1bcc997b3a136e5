#include "veltra/services/messaging/MailQueryResult.h"

#include <algorithm>
#include <exception>

#include "MailFolderRows.h"
#include "MapiHeld.h"
#include "veltra/services/database/Exception.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Services::Messaging {

namespace {

constexpr char16_t kJobSource[] = u"[MailQueryResult]";

// The property ids whose change can alter how a message shows.
constexpr ULONG kWatchedIds[] = {0x0009, 0x001A, 0x0037, 0x0C15, 0x0C1A, 0x0C1F,
                                 0x0E06, 0x0E07, 0x0E17, 0x1000, 0x3001, 0x8103};

std::string Copy(ULONG size, const BYTE* bytes) {
    return size && bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
}

const BYTE* Bytes(const std::string& id) {
    return reinterpret_cast<const BYTE*>(id.data());
}

ULONG Size(const std::string& id) {
    return static_cast<ULONG>(id.size());
}

MessageID ToMessageID(const std::string& id) {
    MessageID result;
    result.Init(Size(id), Bytes(id));
    return result;
}

// A folder's contents with the columns, restricted when a restriction is
// given, and its row count; none when it cannot be read.
Held<IMapiTable> Contents(IMsgStore& store, const MessageID& folderId, const MapiRestriction* restriction,
                          const ULONG* columns, ULONG columnCount, ULONG& count) {
    ULONG type = 0;
    IMAPIProp* object = nullptr;
    if (FAILED(store.OpenEntry(folderId.GetLength(), folderId.GetBuffer(), nullptr, 0, &type, &object)) ||
        !object)
        return Held<IMapiTable>();
    const Held<IMAPIProp> folder(object);
    IMapiTable* rawTable = nullptr;
    if (type != MAPI_FOLDER || FAILED(static_cast<IMAPIFolder*>(object)->GetContentsTable(0, &rawTable)))
        return Held<IMapiTable>();
    Held<IMapiTable> table(rawTable);
    if (!table || (restriction && FAILED(table->Restrict(restriction, 0))) ||
        FAILED(table->SetColumns(columns, columnCount, 0)) || FAILED(table->GetRowCount(0, &count)))
        return Held<IMapiTable>();
    return table;
}

}  // namespace

MailQueryResult::MailQueryResult(boost::intrusive_ptr<Log::IScopedLog> log)
    : m_FlushTimer(std::make_unique<corvane::timer>(kFlushInterval)),
      m_JobId(Veltra::Services::MachineStatus::NewMainThreadJobId()),
      m_Log(std::move(log)) {
    m_FlushTimer->Connect(this, &MailQueryResult::OnFlushTimer);
    m_FlushTimer->Stop();
}

MailQueryResult::~MailQueryResult() {
    if (m_Sink) {
        // Once disconnected under the sink's lock no handler is running or
        // will run, so the cancel below catches every job they posted.
        std::unique_lock<std::mutex> lock = m_Sink->LockEvents();
        m_Sink->ObjectCreated.Disconnect(this, &MailQueryResult::OnMessageCreated);
        m_Sink->ObjectDeleted.Disconnect(this, &MailQueryResult::OnMessageDeleted);
        m_Sink->ObjectModified.Disconnect(this, &MailQueryResult::OnMessageChanged);
        m_Sink->ObjectMoved.Disconnect(this, &MailQueryResult::OnMessageMoved);
        m_Sink->StoreChangesMissed.Disconnect(this, &MailQueryResult::OnStoreChangesMissed);
    }
    Veltra::Services::MachineStatus::CancelMainThreadJobs(m_JobId);
    m_FlushTimer->Disconnect(this, &MailQueryResult::OnFlushTimer);
    m_FlushTimer->Stop();
    if (m_Sink) m_Sink->Release();
    if (m_Store) m_Store->Release();
    if (m_Session) m_Session->Release();
}

void MailQueryResult::Attach(IMapiSession* session, IMsgStore* store, MailStoreAdviseSink* sink) {
    if (session) session->AddRef();
    if (store) store->AddRef();
    m_Session = session;
    m_Store = store;
    if (!sink) return;
    sink->AddRef();
    m_Sink = sink;
    std::unique_lock<std::mutex> lock = m_Sink->LockEvents();
    m_Sink->ObjectCreated.Connect(this, &MailQueryResult::OnMessageCreated);
    m_Sink->ObjectDeleted.Connect(this, &MailQueryResult::OnMessageDeleted);
    m_Sink->ObjectModified.Connect(this, &MailQueryResult::OnMessageChanged);
    m_Sink->ObjectMoved.Connect(this, &MailQueryResult::OnMessageMoved);
    m_Sink->StoreChangesMissed.Connect(this, &MailQueryResult::OnStoreChangesMissed);
}

void MailQueryResult::AddFolder(ULONG size, const BYTE* entryId, bool inbox) {
    QueryFolder folder{MessageID(), inbox};
    folder.id.Init(size, entryId);
    m_Folders.push_back(std::move(folder));
}

void MailQueryResult::SetQuery(boost::shared_ptr<MailWhereCondition> where,
                               std::shared_ptr<MailSortBy> sortBy) {
    m_Where = std::move(where);
    m_SortBy = std::move(sortBy);
}

void MailQueryResult::AppendItem(std::shared_ptr<MailMessage> message) {
    AddItem(m_Items.size(), message);
    m_Order = ItemOrder::Unknown;
}

int MailQueryResult::GetCount() {
    return static_cast<int>(m_Items.size());
}

MailMessage* MailQueryResult::GetItem(int index) {
    const std::shared_ptr<MailMessage> message = GetSharedItem(index);
    return message.get();
}

std::shared_ptr<MailMessage> MailQueryResult::GetSharedItem(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    const std::shared_ptr<MailMessage>& message = m_Items[static_cast<size_t>(index)];
    message->LoadProperties(false);
    // A listed message whose row could not tell its receiver reads it now,
    // while the message is there to read: one that is deleted while shown
    // still answers it. The To names tell most receivers: where the list
    // hands its items out in turn, those of the items after it are read
    // along; one taken alone is opened, which costs no more.
    const size_t at = static_cast<size_t>(index);
    const bool inTurn = m_LastHandedOut == kNoneHandedOut || at == m_LastHandedOut + 1;
    m_LastHandedOut = at;
    if (inTurn && message->AwaitsToNames()) ReadToNames(at);
    message->KnowReceiver();
    return message;
}

void MailQueryResult::ReadToNames(size_t index) {
    // After the folders were read whole, an item that still awaits its To
    // names is no longer there to tell them.
    if (!m_Store || m_ToNamesAllRead) return;
    const ULONG columns[] = {PR_ENTRYID, PR_DISPLAY_TO};
    // A folder's contents with the To names; none when it cannot be read
    // (the receivers are left to the messages' recipients).
    const auto contents = [&](const MessageID& folderId, const MapiRestriction* restriction, ULONG& count) {
        return Contents(*m_Store, folderId, restriction, columns, std::size(columns), count);
    };
    // Hands each row's To names to the items `find` finds by its entry id.
    const auto tell = [&](IMapiTable& table, ULONG count, auto find) {
        while (count > 0) {
            MapiRowSet* rows = nullptr;
            const ULONG asked = std::min<ULONG>(count, static_cast<ULONG>(kToNamesMostRead));
            if (FAILED(table.QueryRows(static_cast<LONG>(asked), 0, &rows)) || !rows) return;
            const size_t read = rows->rows.size();
            for (const MapiRow& row : rows->rows) {
                if (row.props.size() == std::size(columns) && row.props[0].tag == PR_ENTRYID)
                    find(row.props[0].bytes, row.props[1]);
            }
            FreeProws(rows);
            if (read == 0) return;
            count -= std::min<ULONG>(count, static_cast<ULONG>(read));
        }
    };

    // Far enough into a list, its folders are read whole: once that costs at
    // most kWholeReadCost times what the reads before it asked for (or no
    // more than the largest read), and the items left are at least half the
    // folders' messages. A list too short for two reads is never far.
    const size_t left = m_Items.size() - index;
    if (index == m_ToNamesNext && (m_ToNamesAsked > 0 || left > 2 * kToNamesFirstRead)) {
        std::vector<std::pair<Held<IMapiTable>, ULONG>> tables(m_Folders.size());
        size_t messages = 0;
        for (size_t f = 0; f < m_Folders.size(); ++f) {
            tables[f].first = contents(m_Folders[f].id, nullptr, tables[f].second);
            if (tables[f].first) messages += tables[f].second;
        }
        if (messages <= std::max(kWholeReadCost * m_ToNamesAsked, kToNamesMostRead) && messages <= 2 * left) {
            IndexIds();
            for (auto& [table, count] : tables) {
                if (!table) continue;
                tell(*table, count, [&](const std::string& id, const MapiPropValue& names) {
                    const auto [first, last] = m_ItemIds.equal_range(id);
                    for (auto it = first; it != last; ++it) Items::Value(it->second)->TakeToNames(names);
                });
            }
            m_ToNamesAllRead = true;
            return;
        }
    }

    // Reads grow while each goes on where the one before ended.
    if (index != m_ToNamesNext) {
        m_ToNamesRead = kToNamesFirstRead;
        m_ToNamesAsked = 0;
    }
    std::unordered_multimap<std::string, MailMessage*> awaiting;
    MapiRestriction ids;
    size_t next = index;
    for (Items::const_iterator it = m_Items.IteratorAt(index);
         it != m_Items.end() && awaiting.size() < m_ToNamesRead; ++it, ++next) {
        if (!(*it)->AwaitsToNames()) continue;
        std::string id = IdBytes(**it);
        ids.children.push_back(platform::mapi::PropertyIs(platform::mapi::BinaryProp(PR_ENTRYID, id)));
        awaiting.emplace(std::move(id), it->get());
    }
    if (awaiting.empty()) return;
    m_ToNamesNext = next;
    m_ToNamesAsked += awaiting.size();
    m_ToNamesRead = std::min(2 * m_ToNamesRead, kToNamesMostRead);
    for (const QueryFolder& folder : m_Folders) {
        ULONG count = 0;
        if (const Held<IMapiTable> table = contents(folder.id, &ids, count)) {
            tell(*table, count, [&](const std::string& id, const MapiPropValue& names) {
                const auto [first, last] = awaiting.equal_range(id);
                for (auto it = first; it != last; ++it) it->second->TakeToNames(names);
            });
        }
    }
}

void MailQueryResult::IndexIds() const {
    if (m_IdsIndexed) return;
    m_ItemIds.reserve(m_Items.size());
    for (Items::Handle item = m_Items.empty() ? nullptr : m_Items.At(0); item; item = Items::After(item))
        m_ItemIds.emplace(IdBytes(*Items::Value(item)), item);
    m_IdsIndexed = true;
}

// ---- the store's thread ----

template <class Job>
void MailQueryResult::Post(Job job) {
    Veltra::Services::MachineStatus::PostChangeToMainThread(
        m_JobId,
        [this, job = std::move(job)] {
            // Destruction cancels every job of the id, so the result is alive
            // here; the reference keeps it so while the job runs.
            boost::intrusive_ptr<MailQueryResult> keep(this);
            try {
                job();
            } catch (const Database::Exception& error) {
                LogFailure(error.m_Description.ToUtf8().c_str());
            } catch (const std::exception& error) {
                LogFailure(error.what());
            }
        },
        kJobSource);
}

template <class Job>
void MailQueryResult::PostChange(Job job) {
    const int64_t position = m_Sink ? m_Sink->FiringPosition() : 0;
    Post([this, position, job = std::move(job)] {
        if (m_ReloadDue) Reload();
        // A listing whose snapshot holds the change read it, whether the
        // notice came before the listing, during it or after it.
        if (position != 0 && position <= m_ListedPosition) return;
        job();
    });
}

void MailQueryResult::OnMessageCreated(ULONG size, const BYTE* id, ULONG parentSize, const BYTE* parent) {
    PostChange(
        [this, id = Copy(size, id), parent = Copy(parentSize, parent)] { MessageCreatedJob(id, parent); });
}

void MailQueryResult::OnMessageDeleted(ULONG size, const BYTE* id) {
    PostChange([this, id = Copy(size, id)] { MessageDeletedJob(id); });
}

void MailQueryResult::OnMessageChanged(ULONG size, const BYTE* id, const std::vector<ULONG>* tags) {
    PostChange([this, id = Copy(size, id), tags = tags ? *tags : std::vector<ULONG>()] {
        MessageChangedJob(id, tags);
    });
}

void MailQueryResult::OnMessageMoved(ULONG size, const BYTE* id, ULONG parentSize, const BYTE* parent,
                                     ULONG oldSize, const BYTE* oldId, ULONG oldParentSize,
                                     const BYTE* oldParent) {
    PostChange(
        [this, id = Copy(size, id), parent = Copy(parentSize, parent), oldId = Copy(oldSize, oldId),
         oldParent = Copy(oldParentSize, oldParent)] { MessageMovedJob(id, parent, oldId, oldParent); });
}

void MailQueryResult::OnStoreChangesMissed() {
    Post([this] {
        Log(1, u"Notification received: changes on the backend were missed; reloading.");
        m_ReloadDue = true;
        Reload();
    });
}

// ---- the UI thread ----

void MailQueryResult::Reload() {
    try {
        ListFolders();
    } catch (const Database::Exception& error) {
        LogReloadFailure(error.m_Description.ToUtf8().c_str());
        return;
    } catch (const std::exception& error) {
        LogReloadFailure(error.what());
        return;
    }
    m_ReloadDue = false;
    CollectionReset.Fire();
}

void MailQueryResult::ListFolders() {
    constexpr char kReload[] = "Veltra::database::MailQueryResult::Reload";
    std::vector<Held<IMAPIFolder>> held;
    std::vector<IMAPIFolder*> folders;
    for (const QueryFolder& folder : m_Folders) {
        ULONG type = 0;
        IMAPIProp* object = nullptr;
        const HRESULT hr = m_Store ? m_Store->OpenEntry(folder.id.GetLength(), folder.id.GetBuffer(), nullptr,
                                                        0, &type, &object)
                                   : MAPI_E_NOT_FOUND;
        if (FAILED(hr) || !object) throw Database::Exception(hr, kReload, __LINE__);
        held.emplace_back(static_cast<IMAPIFolder*>(object));
        folders.push_back(held.back().get());
    }
    List(folders);
}

void MailQueryResult::List(const std::vector<IMAPIFolder*>& folders) {
    // One snapshot for every folder, and for the messages loaded: a message
    // moved between two of them is in one of them, as the store stood.
    const platform::mapi::StoreReading reading;
    std::vector<std::shared_ptr<MailMessage>> matched, undecided;
    for (size_t i = 0; i < folders.size() && i < m_Folders.size(); ++i) {
        ReadFolderRows(*folders[i], m_Store, m_Log, m_Where.get(), m_SortBy.get(), m_Folders[i].inbox,
                       matched, undecided);
    }
    ForgetItems();
    m_ListedPosition = reading.JournalPosition();
    for (std::shared_ptr<MailMessage>& message : matched) AppendItem(std::move(message));
    // Decided by the loaded messages now, each put where a message arriving
    // later would go: the list is whole when it is handed out, and its
    // holder hears of no addition that the listing made.
    InsertListed(undecided);
}

void MailQueryResult::ForgetItems() {
    m_Pending.clear();
    m_PendingIds.clear();
    m_Retries = 0;
    m_FlushTimer->Stop();
    m_ItemIds.clear();
    m_IdsIndexed = false;
    m_Items.clear();
    m_Order = ItemOrder::Unknown;
    m_InsertedLate.clear();
    m_ToNamesRead = kToNamesFirstRead;
    m_ToNamesAsked = 0;
    m_ToNamesNext = 0;
    m_LastHandedOut = kNoneHandedOut;
    m_ToNamesAllRead = false;
}

void MailQueryResult::MessageCreatedJob(const std::string& id, const std::string& parent) {
    Log(1, u"Notification received: message created on the backend.");
    // A message the first listing read already (its notice can come after
    // the listing) is not added twice.
    if (!InFolders(parent) || IsKnown(id)) return;
    AddPending(id);
    MessageCreated.Fire(ToMessageID(id));
}

void MailQueryResult::MessageDeletedJob(const std::string& id) {
    Log(1, u"Notification received: message deleted on the backend.");
    // A message still waiting to be loaded goes without a trace.
    if (RemovePending(id)) return;
    const Items::Handle item = FindItem(id);
    if (!item) return;
    Log(1, u"Found deleted message.");
    MessageDeleted.Fire(ToMessageID(id));
    RemoveItem(item);
}

void MailQueryResult::MessageChangedJob(const std::string& id, const std::vector<ULONG>& tags) {
    Log(1, u"Notification received: message changed on the backend.");
    const bool watched = std::any_of(tags.begin(), tags.end(), [](ULONG tag) {
        return std::find(std::begin(kWatchedIds), std::end(kWatchedIds), PROP_ID(tag)) !=
               std::end(kWatchedIds);
    });
    if (!watched) return;
    const Items::Handle item = FindItem(id);
    if (!item) return;
    Log(0, u"Notifying listview of change.");
    Items::Value(item)->LoadProperties(true);
    m_Order = ItemOrder::Unknown;
    Log(0, u"Fetched data.");
    NotifyReplaced(static_cast<int>(m_Items.Position(item)), 1);
    Log(0, u"Made items replaced call.");
    MessageChanged.Fire(ToMessageID(id));
}

void MailQueryResult::MessageMovedJob(const std::string& id, const std::string& parent,
                                      const std::string& oldId, const std::string& oldParent) {
    Log(1, u"Notification received: message moved on the backend.");
    bool oldInQuery = false, newInQuery = false;
    for (const QueryFolder& folder : m_Folders) {
        if (!oldInQuery && !oldParent.empty() &&
            SameId(oldParent, folder.id.GetBuffer(), folder.id.GetLength())) {
            oldInQuery = true;
            Log(0, u"Previous folder is part of selected query.");
        }
        if (!newInQuery && !parent.empty() && SameId(parent, folder.id.GetBuffer(), folder.id.GetLength())) {
            newInQuery = true;
            Log(0, u"New folder is part of selected query.");
        }
        if (oldInQuery && newInQuery) break;
    }
    if (newInQuery && !oldInQuery) {
        if (IsKnown(id)) return;
        Log(0, u"Adding moved message to the query.");
        AddPending(id);
        MessageMoved.Fire(ToMessageID(id));
        return;
    }
    if (oldInQuery && !newInQuery) {
        if (RemovePending(oldId)) return;
        const Items::Handle item = FindItem(oldId);
        // A listing made after the move (a reload reads the store as later
        // changes left it) may have found the message back in the folders,
        // where it stays.
        if (!item || HeldInFolders(oldId)) return;
        Log(1, u"Found moved message. Removing message from the query");
        MessageMoved.Fire(ToMessageID(oldId));
        RemoveItem(item);
        return;
    }
    if (oldId.empty() || SameId(id, Bytes(oldId), Size(oldId))) return;
    const Items::Handle item = FindItem(oldId);
    if (!item) return;
    Log(1, u"Found moved message. Updating ID to new ID");
    ForgetItemId(item);
    Items::Value(item)->Init(ToMessageID(id), m_Store);
    if (m_IdsIndexed) m_ItemIds.emplace(id, item);
    m_Order = ItemOrder::Unknown;
    NotifyReplaced(static_cast<int>(m_Items.Position(item)), 1);
    Log(0, u"Made items replaced call.");
    MessageMoved.Fire(ToMessageID(id));
}

void MailQueryResult::PostInsert(std::shared_ptr<MailMessage> message) {
    Post([this, message = std::move(message)] { InsertMessage(message); });
}

void MailQueryResult::InsertMessage(const std::shared_ptr<MailMessage>& message) {
    message->LoadProperties(false);
    InsertSorted(message);
}

void MailQueryResult::InsertListed(const std::vector<std::shared_ptr<MailMessage>>& messages) {
    for (const std::shared_ptr<MailMessage>& message : messages) {
        // One that fails is left out, as a change that fails is.
        try {
            message->LoadProperties(false);
            if (PlaceSorted(message) >= 0) m_InsertedLate.push_back(message);
        } catch (const Database::Exception& error) {
            LogFailure(error.m_Description.ToUtf8().c_str());
        } catch (const std::exception& error) {
            LogFailure(error.what());
        }
    }
}

std::vector<std::shared_ptr<MailMessage>> MailQueryResult::TakeInsertedAfterListing() {
    std::vector<std::shared_ptr<MailMessage>> inserted;
    for (const std::weak_ptr<MailMessage>& message : m_InsertedLate) {
        if (std::shared_ptr<MailMessage> alive = message.lock()) inserted.push_back(std::move(alive));
    }
    m_InsertedLate.clear();
    return inserted;
}

int MailQueryResult::PlaceSorted(const std::shared_ptr<MailMessage>& message) {
    if (m_Where && m_Where->IsMatch(*message) == kNoMatch) return -1;
    if (FindItem(IdBytes(*message))) return -1;
    const size_t index = m_SortBy ? SortedPosition(*message) : m_Items.size();
    AddItem(index, message);
    // One that could not be loaded may read differently at its next
    // comparison.
    if (!message->IsLoaded()) m_Order = ItemOrder::Unknown;
    return static_cast<int>(index);
}

void MailQueryResult::InsertSorted(const std::shared_ptr<MailMessage>& message) {
    const int index = PlaceSorted(message);
    if (index >= 0) ItemsAdded.Fire(index, 1);
}

size_t MailQueryResult::SortedPosition(MailMessage& message) {
    if (m_Order == ItemOrder::Unknown) m_Order = ItemsInOrder() ? ItemOrder::Sorted : ItemOrder::Unsorted;
    // In order, Compare with the items turns true once and stays so; a
    // message not loaded whole may read differently at each comparison.
    if (m_Order == ItemOrder::Sorted && message.IsLoaded()) {
        return m_Items.PartitionPoint([&](const auto& item) { return !m_SortBy->Compare(message, *item); });
    }
    size_t index = 0;
    for (const auto& item : m_Items) {
        if (m_SortBy->Compare(message, *item)) return index;
        ++index;
    }
    return index;
}

bool MailQueryResult::ItemsInOrder() const {
    MailMessage* previous = nullptr;
    for (const auto& item : m_Items) {
        if (!item->IsLoaded()) return false;
        if (previous && !m_SortBy->InOrder(*previous, *item)) return false;
        // Reading a receiver that the row could not tell may fail, which
        // leaves the item to a load at its next comparison.
        if (!item->IsLoaded()) return false;
        previous = item.get();
    }
    return true;
}

void MailQueryResult::AddItem(size_t index, const std::shared_ptr<MailMessage>& message) {
    const Items::Handle item = m_Items.insert(index, message);
    if (m_IdsIndexed) m_ItemIds.emplace(IdBytes(*message), item);
}

void MailQueryResult::RemoveItem(Items::Handle item) {
    const int index = static_cast<int>(m_Items.Position(item));
    ForgetItemId(item);
    m_Items.erase(item);
    ItemsRemoved.Fire(index, 1);
}

void MailQueryResult::ForgetItemId(Items::Handle item) {
    if (!m_IdsIndexed) return;
    const auto [first, last] = m_ItemIds.equal_range(IdBytes(*Items::Value(item)));
    for (auto it = first; it != last; ++it) {
        if (it->second == item) {
            m_ItemIds.erase(it);
            return;
        }
    }
}

void MailQueryResult::ForgetPendingId(Pending::const_iterator pending) {
    const auto [first, last] = m_PendingIds.equal_range(IdBytes(**pending));
    for (auto it = first; it != last; ++it) {
        if (it->second == pending) {
            m_PendingIds.erase(it);
            return;
        }
    }
}

std::string MailQueryResult::IdBytes(const MailMessage& message) {
    const MessageID& id = message.GetID();
    return id.GetLength() ? std::string(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength())
                          : std::string();
}

void MailQueryResult::OnFlushTimer(corvane::timer*, corvane::LuaObjectRef) {
    FlushPending();
}

void MailQueryResult::FlushPending() {
    while (!m_Pending.empty()) {
        const std::shared_ptr<MailMessage> message = m_Pending.front();
        bool loaded = false;
        for (m_Retries = 0; !loaded && m_Retries < kLoadTries; ++m_Retries)
            loaded = message->LoadProperties(false);
        ForgetPendingId(m_Pending.begin());
        m_Pending.pop_front();
        m_Retries = 0;
        if (!loaded) {
            // A message that is gone (deleted before this tick) is dropped;
            // one that opens but lacks properties shows what it has.
            if (!Opens(*message)) {
                Log(1, u"New message could not be loaded: dropped.");
                continue;
            }
        }
        try {
            InsertSorted(message);
        } catch (const Database::Exception& error) {
            LogFailure(error.m_Description.ToUtf8().c_str());
        } catch (const std::exception& error) {
            LogFailure(error.what());
        }
    }
    m_FlushTimer->Stop();
}

void MailQueryResult::NotifyReplaced(int index, int count) {
    ItemsReplaced.Fire(index, count);
}

void MailQueryResult::AddPending(const std::string& id) {
    m_Pending.push_back(NewMessage(id));
    m_PendingIds.emplace(IdBytes(*m_Pending.back()), std::prev(m_Pending.end()));
    m_FlushTimer->Start();
}

bool MailQueryResult::RemovePending(const std::string& id) {
    const Pending::const_iterator pending = FindPending(id);
    if (pending == m_Pending.end()) return false;
    ForgetPendingId(pending);
    m_Pending.erase(pending);
    if (m_Pending.empty()) m_FlushTimer->Stop();
    return true;
}

bool MailQueryResult::Opens(const MailMessage& message) const {
    ULONG type = 0;
    IMAPIProp* object = nullptr;
    const MessageID& id = message.GetID();
    if (!m_Store || FAILED(m_Store->OpenEntry(id.GetLength(), id.GetBuffer(), nullptr, 0, &type, &object)) ||
        !object)
        return false;
    object->Release();
    return true;
}

bool MailQueryResult::HeldInFolders(const std::string& id) const {
    if (!m_Store) return false;
    MapiRestriction given;
    given.children.push_back(platform::mapi::PropertyIs(platform::mapi::BinaryProp(PR_ENTRYID, id)));
    const ULONG column = PR_ENTRYID;
    for (const QueryFolder& folder : m_Folders) {
        ULONG count = 0;
        const Held<IMapiTable> table = Contents(*m_Store, folder.id, &given, &column, 1, count);
        MapiRowSet* rawRows = nullptr;
        if (!table || count == 0 || FAILED(table->QueryRows(static_cast<LONG>(count), 0, &rawRows)) ||
            !rawRows)
            continue;
        const std::unique_ptr<MapiRowSet, RowsFreer> rows(rawRows);
        for (const MapiRow& row : rows->rows) {
            if (!row.props.empty() && row.props[0].tag == PR_ENTRYID &&
                SameId(id, Bytes(row.props[0].bytes), Size(row.props[0].bytes)))
                return true;
        }
    }
    return false;
}

bool MailQueryResult::IsKnown(const std::string& id) const {
    return FindItem(id) || FindPending(id) != m_Pending.end();
}

bool MailQueryResult::SameId(const std::string& a, const BYTE* b, ULONG bSize) const {
    ULONG same = 0;
    return m_Session && SUCCEEDED(m_Session->CompareEntryIDs(Size(a), Bytes(a), bSize, b, 0, &same)) &&
           same == 1;
}

bool MailQueryResult::InFolders(const std::string& folder) const {
    return std::any_of(m_Folders.begin(), m_Folders.end(), [&](const QueryFolder& known) {
        return SameId(folder, known.id.GetBuffer(), known.id.GetLength());
    });
}

MailQueryResult::Items::Handle MailQueryResult::FindItem(const std::string& id) const {
    Items::Handle first = nullptr;
    size_t firstIndex = 0;
    IndexIds();
    const auto [begin, end] = m_ItemIds.equal_range(id);
    for (auto it = begin; it != end; ++it) {
        const MessageID& candidate = Items::Value(it->second)->GetID();
        if (!SameId(id, candidate.GetBuffer(), candidate.GetLength())) continue;
        // An id listed twice names the first of them.
        const size_t index = m_Items.Position(it->second);
        if (!first || index < firstIndex) {
            first = it->second;
            firstIndex = index;
        }
    }
    return first;
}

MailQueryResult::Pending::const_iterator MailQueryResult::FindPending(const std::string& id) const {
    // A message waits only when none waiting was its, so one at most is.
    const auto [begin, end] = m_PendingIds.equal_range(id);
    for (auto it = begin; it != end; ++it) {
        const MessageID& candidate = (*it->second)->GetID();
        if (SameId(id, candidate.GetBuffer(), candidate.GetLength())) return it->second;
    }
    return m_Pending.end();
}

std::shared_ptr<MailMessage> MailQueryResult::NewMessage(const std::string& id) const {
    auto message = std::make_shared<MailMessage>();
    message->Init(ToMessageID(id), m_Store);
    message->SetLog(m_Log);
    return message;
}

void MailQueryResult::Log(int level, const char16_t* text) const {
    if (!m_Log || !m_Log->IsEnabled(level)) return;
    m_Log->BeginMessage(level)->Stream() << text;
}

void MailQueryResult::LogFailure(const char* what) const {
    if (!m_Log || !m_Log->IsEnabled(1)) return;
    m_Log->BeginMessage(1)->Stream() << u"Change dropped: " << what;
}

void MailQueryResult::LogReloadFailure(const char* what) const {
    if (!m_Log || !m_Log->IsEnabled(1)) return;
    m_Log->BeginMessage(1)->Stream() << u"Reload failed, tried again at the next change: " << what;
}

}  // namespace Veltra::Services::Messaging
