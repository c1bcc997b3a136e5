#include "veltra/services/messaging/MailQueryResult.h"

#include <algorithm>
#include <exception>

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
}

void MailQueryResult::AddFolder(ULONG size, const BYTE* entryId) {
    auto folder = std::make_shared<MessageID>();
    folder->Init(size, entryId);
    m_Folders.push_back(std::move(folder));
}

void MailQueryResult::SetQuery(boost::shared_ptr<MailWhereCondition> where,
                               std::shared_ptr<MailSortBy> sortBy) {
    m_Where = std::move(where);
    m_SortBy = std::move(sortBy);
}

void MailQueryResult::AppendItem(std::shared_ptr<MailMessage> message) {
    m_ItemIds.insert(IdBytes(*message));
    m_Items.push_back(std::move(message));
    m_Order = ItemOrder::Unknown;
}

int MailQueryResult::GetCount() {
    return static_cast<int>(m_Items.size());
}

MailMessage* MailQueryResult::GetItem(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    MailMessage* message = m_Items[static_cast<size_t>(index)].get();
    message->LoadProperties(false);
    return message;
}

std::shared_ptr<MailMessage> MailQueryResult::GetSharedItem(int index) {
    if (!GetItem(index)) return nullptr;
    return m_Items[static_cast<size_t>(index)];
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

void MailQueryResult::OnMessageCreated(ULONG size, const BYTE* id, ULONG parentSize, const BYTE* parent) {
    Post([this, id = Copy(size, id), parent = Copy(parentSize, parent)] { MessageCreatedJob(id, parent); });
}

void MailQueryResult::OnMessageDeleted(ULONG size, const BYTE* id) {
    Post([this, id = Copy(size, id)] { MessageDeletedJob(id); });
}

void MailQueryResult::OnMessageChanged(ULONG size, const BYTE* id, const std::vector<ULONG>* tags) {
    Post([this, id = Copy(size, id), tags = tags ? *tags : std::vector<ULONG>()] {
        MessageChangedJob(id, tags);
    });
}

void MailQueryResult::OnMessageMoved(ULONG size, const BYTE* id, ULONG parentSize, const BYTE* parent,
                                     ULONG oldSize, const BYTE* oldId, ULONG oldParentSize,
                                     const BYTE* oldParent) {
    Post([this, id = Copy(size, id), parent = Copy(parentSize, parent), oldId = Copy(oldSize, oldId),
          oldParent = Copy(oldParentSize, oldParent)] { MessageMovedJob(id, parent, oldId, oldParent); });
}

// ---- the UI thread ----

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
    const int index = FindItem(id);
    if (index < 0) return;
    Log(1, u"Found deleted message.");
    MessageDeleted.Fire(ToMessageID(id));
    RemoveAt(index, 1);
}

void MailQueryResult::MessageChangedJob(const std::string& id, const std::vector<ULONG>& tags) {
    Log(1, u"Notification received: message changed on the backend.");
    const bool watched = std::any_of(tags.begin(), tags.end(), [](ULONG tag) {
        return std::find(std::begin(kWatchedIds), std::end(kWatchedIds), PROP_ID(tag)) !=
               std::end(kWatchedIds);
    });
    if (!watched) return;
    const int index = FindItem(id);
    if (index < 0) return;
    Log(0, u"Notifying listview of change.");
    m_Items[static_cast<size_t>(index)]->LoadProperties(true);
    m_Order = ItemOrder::Unknown;
    Log(0, u"Fetched data.");
    NotifyReplaced(index, 1);
    Log(0, u"Made items replaced call.");
    MessageChanged.Fire(ToMessageID(id));
}

void MailQueryResult::MessageMovedJob(const std::string& id, const std::string& parent,
                                      const std::string& oldId, const std::string& oldParent) {
    Log(1, u"Notification received: message moved on the backend.");
    bool oldInQuery = false, newInQuery = false;
    for (const auto& folder : m_Folders) {
        if (!oldInQuery && !oldParent.empty() &&
            SameId(oldParent, folder->GetBuffer(), folder->GetLength())) {
            oldInQuery = true;
            Log(0, u"Previous folder is part of selected query.");
        }
        if (!newInQuery && !parent.empty() && SameId(parent, folder->GetBuffer(), folder->GetLength())) {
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
        const int index = FindItem(oldId);
        if (index < 0) return;
        Log(1, u"Found moved message. Removing message from the query");
        MessageMoved.Fire(ToMessageID(oldId));
        RemoveAt(index, 1);
        return;
    }
    if (oldId.empty() || SameId(id, Bytes(oldId), Size(oldId))) return;
    const int index = FindItem(oldId);
    if (index < 0) return;
    Log(1, u"Found moved message. Updating ID to new ID");
    MailMessage& moved = *m_Items[static_cast<size_t>(index)];
    ForgetId(IdBytes(moved));
    moved.Init(ToMessageID(id), m_Store);
    m_ItemIds.insert(id);
    m_Order = ItemOrder::Unknown;
    NotifyReplaced(index, 1);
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

void MailQueryResult::InsertSorted(const std::shared_ptr<MailMessage>& message) {
    if (m_Where && m_Where->IsMatch(*message) == kNoMatch) return;
    std::string id = IdBytes(*message);
    if (FindItem(id) >= 0) return;
    const size_t index = m_SortBy ? SortedPosition(*message) : m_Items.size();
    m_Items.insert(index, message);
    m_ItemIds.insert(std::move(id));
    // One that could not be loaded may read differently at its next
    // comparison.
    if (!message->IsLoaded()) m_Order = ItemOrder::Unknown;
    ItemsAdded.Fire(static_cast<int>(index), 1);
}

size_t MailQueryResult::SortedPosition(MailMessage& message) {
    if (m_Order == ItemOrder::Unknown) m_Order = ItemsInOrder() ? ItemOrder::Sorted : ItemOrder::Unsorted;
    // In order, Compare with the items turns true once and stays so; a
    // message not loaded whole may read differently at each comparison.
    if (m_Order == ItemOrder::Sorted && message.IsLoaded()) {
        return m_Items.PartitionPoint([&](const auto& item) { return !m_SortBy->Compare(message, *item); });
    }
    for (size_t i = 0; i < m_Items.size(); ++i) {
        if (m_SortBy->Compare(message, *m_Items[i])) return i;
    }
    return m_Items.size();
}

bool MailQueryResult::ItemsInOrder() const {
    for (size_t i = 0; i < m_Items.size(); ++i) {
        if (!m_Items[i]->IsLoaded()) return false;
        if (i > 0 && !m_SortBy->InOrder(*m_Items[i - 1], *m_Items[i])) return false;
        // Reading a receiver that the row could not tell may fail, which
        // leaves the item to a load at its next comparison.
        if (!m_Items[i]->IsLoaded()) return false;
    }
    return true;
}

void MailQueryResult::ForgetId(const std::string& id) {
    const auto found = m_ItemIds.find(id);
    if (found != m_ItemIds.end()) m_ItemIds.erase(found);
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
        m_Pending.pop_front();
        m_Retries = 0;
        if (!loaded) {
            // A message that is gone (deleted before this tick) is dropped;
            // one that opens but lacks properties shows what it has.
            ULONG type = 0;
            IMAPIProp* object = nullptr;
            const MessageID& id = message->GetID();
            if (!m_Store ||
                FAILED(m_Store->OpenEntry(id.GetLength(), id.GetBuffer(), nullptr, 0, &type, &object)) ||
                !object) {
                Log(1, u"New message could not be loaded: dropped.");
                continue;
            }
            object->Release();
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

void MailQueryResult::RemoveAt(int index, int count) {
    for (int i = index; i < index + count; ++i) ForgetId(IdBytes(*m_Items[static_cast<size_t>(i)]));
    m_Items.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    ItemsRemoved.Fire(index, count);
}

void MailQueryResult::NotifyReplaced(int index, int count) {
    ItemsReplaced.Fire(index, count);
}

void MailQueryResult::AddPending(const std::string& id) {
    m_Pending.push_back(NewMessage(id));
    m_FlushTimer->Start();
}

bool MailQueryResult::RemovePending(const std::string& id) {
    for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
        const MessageID& pending = (*it)->GetID();
        if (SameId(id, pending.GetBuffer(), pending.GetLength())) {
            m_Pending.erase(it);
            if (m_Pending.empty()) m_FlushTimer->Stop();
            return true;
        }
    }
    return false;
}

bool MailQueryResult::IsKnown(const std::string& id) const {
    return FindItem(id) >= 0 || std::any_of(m_Pending.begin(), m_Pending.end(), [&](const auto& pending) {
               return SameId(id, pending->GetID().GetBuffer(), pending->GetID().GetLength());
           });
}

bool MailQueryResult::SameId(const std::string& a, const BYTE* b, ULONG bSize) const {
    ULONG same = 0;
    return m_Session && SUCCEEDED(m_Session->CompareEntryIDs(Size(a), Bytes(a), bSize, b, 0, &same)) &&
           same == 1;
}

bool MailQueryResult::InFolders(const std::string& folder) const {
    return std::any_of(m_Folders.begin(), m_Folders.end(), [&](const std::shared_ptr<MessageID>& known) {
        return SameId(folder, known->GetBuffer(), known->GetLength());
    });
}

int MailQueryResult::FindItem(const std::string& id) const {
    if (m_ItemIds.find(id) == m_ItemIds.end()) return -1;
    for (size_t i = 0; i < m_Items.size(); ++i) {
        const MessageID& item = m_Items[i]->GetID();
        if (SameId(id, item.GetBuffer(), item.GetLength())) return static_cast<int>(i);
    }
    return -1;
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

}  // namespace Veltra::Services::Messaging
