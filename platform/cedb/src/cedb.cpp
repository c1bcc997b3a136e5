// The record store's entry points: each runs guarded, its failure the last
// error, on the volume, session or handle it is given.
#include "platform/cedb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "change_log.h"
#include "database_handle.h"
#include "platform/case_fold.h"
#include "session.h"
#include "values.h"
#include "volume.h"

using namespace platform::cedb::detail;

namespace {

// Gives shared ownership, so the object outlives the call even if the handle is closed meanwhile.
// The Failure thrown for a wrong handle becomes the last error in Guarded.
std::shared_ptr<DatabaseHandle> HandleOf(HANDLE handle) {
    auto object = platform::LookupHandleAs<DatabaseHandle>(handle);
    if (!object) throw Failure{ERROR_INVALID_HANDLE};
    return object;
}

// Runs body on a handle under the lock of its connection; the volume must be
// mounted.
template <class Result, class Body>
Result OnHandle(HANDLE handle, Result failed, Body body) {
    // Takes the handle's lock first and its connection's second; keep that order in new code. Each
    // shared pointer is declared before the guard on its mutex, so the mutex outlives the guard.
    return Guarded(failed, [&]() -> Result {
        std::shared_ptr<DatabaseHandle> database = HandleOf(handle);
        std::lock_guard<std::mutex> handleLock(database->Mutex());
        const std::shared_ptr<Volume> on = database->Connection();
        std::lock_guard<std::mutex> lock(on->Mutex());
        // Checked under the connection's lock because CeUnmountDBVol clears the flag first and
        // then takes the lock of each session connection. A call that got in earlier finishes
        // before the rollback, and a later one finds the flag cleared.
        if (!database->TheVolume().Mounted()) throw Failure{ERROR_INVALID_HANDLE};
        database->Use(*on);
        return body(*database);
    });
}

// The session of the handle when it is one on the volume.
std::shared_ptr<Session> SessionOn(HANDLE session, const Volume& volume) {
    // Compares the Volume objects, not their ids. A volume that was fully unmounted and mounted
    // again is a new object, so a session from the earlier mount gives null, as does a handle that
    // is no session.
    auto object = platform::LookupHandleAs<Session>(session);
    return object && object->volume.lock().get() == &volume ? object : nullptr;
}

}  // namespace

// Looks for the host path among the mounted volumes before opening anything, so one file has one
// Volume in the process. The lock on the mounts is held through the open, which keeps two threads
// from mounting the same file side by side.
BOOL CeMountDBVolEx(PCEGUID guid, LPCWSTR volume, CEVOLUMEOPTIONS* options, DWORD creation) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Of the options only the version is looked at; null options are fine.
        if (!guid || !volume || (options && options->wVersion != CEVOLUMEOPTIONS_VERSION))
            throw Failure{ERROR_INVALID_PARAMETER};
        std::string hostPath;
        if (!platform::DevicePathToHost(volume, hostPath)) throw Failure{ERROR_PATH_NOT_FOUND};
        Mounts& mounts = TheMounts();
        std::lock_guard<std::mutex> lock(mounts.mutex);
        for (auto& [id, mounted] : mounts.byId) {
            if (mounted->HostPath() != hostPath) continue;
            // For a volume already mounted, CREATE_NEW fails and the other modes just add to the
            // count: a second mount with OPEN_ALWAYS takes it from 1 to 2 and gives the same id.
            if (creation == CREATE_NEW) throw Failure{ERROR_FILE_EXISTS};
            ++mounted->MountCount();
            *guid = CEGUID{id, 0, 0, 0};
            return TRUE;
        }
        auto opened = std::make_shared<Volume>(hostPath, mounts.nextId);
        // A volume that fails to open is never entered in the map, and nextId moves on only after
        // success, so the failed attempt uses up no id.
        if (const DWORD error = opened->Open(creation)) throw Failure{error};
        mounts.byId.emplace(mounts.nextId, opened);
        opened->MountCount() = 1;
        opened->SetMounted(true);
        *guid = CEGUID{mounts.nextId++, 0, 0, 0};
        return TRUE;
    });
}

// Works in three steps, each under its own lock: take the volume out of the map, mark it
// unmounted, then end what its sessions left open. The locks are not nested, so a slow call on one
// connection does not block the mounts meanwhile.
BOOL CeUnmountDBVol(PCEGUID guid) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!guid) throw Failure{ERROR_INVALID_PARAMETER};
        std::shared_ptr<Volume> volume;
        {
            Mounts& mounts = TheMounts();
            std::lock_guard<std::mutex> lock(mounts.mutex);
            auto it = mounts.byId.find(guid->Data1);
            if (it == mounts.byId.end()) throw Failure{ERROR_INVALID_PARAMETER};
            // With two mounts the first unmount takes the count to 1 and stops here; the second
            // reaches 0 and goes on.
            if (--it->second->MountCount() > 0) return TRUE;
            // The local pointer keeps the Volume alive through the steps below, after the map has
            // let go of it.
            volume = std::move(it->second);
            mounts.byId.erase(it);
        }
        std::vector<std::shared_ptr<Volume>> sessions;
        {
            std::lock_guard<std::mutex> lock(volume->Mutex());
            // Must come before the sessions' transactions are ended: CeBeginTransaction tests this
            // flag under the connection's lock, so no new transaction can start on a connection
            // once it has been dealt with below.
            volume->SetMounted(false);
            volume->TakeSpare();
            sessions = volume->SessionConnections();
        }
        // A transaction left open would hold the volume's write lock for as
        // long as its session lives.
        for (const std::shared_ptr<Volume>& connection : sessions) {
            std::lock_guard<std::mutex> lock(connection->Mutex());
            connection->EndUnmounted();
        }
        return TRUE;
    });
}

CEOID CeCreateDatabaseWithProps(PCEGUID guid, CEDBASEINFOEX* info, DWORD propertyCount,
                                CEPROPSPEC* properties) {
    // Checks all arguments before taking the volume's lock, then adds the catalogue row, the
    // record counter and the tables in one transaction.
    return Guarded<CEOID>(0, [&]() -> CEOID {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        if (!volume) throw Failure{ERROR_INVALID_PARAMETER};
        if (!info || info->wVersion != CEDBASEINFOEX_VERSION || !(info->dwFlags & CEDB_VALIDNAME) ||
            (propertyCount && !properties))
            throw Failure{ERROR_INVALID_PARAMETER};
        // The search stops at the end of the array, so a name without a terminator gives 128 and
        // is refused, as is an empty one with 0. The longest name accepted has 127 characters.
        const size_t nameLength =
            std::find(info->szDbaseName, info->szDbaseName + CEDB_MAXDBASENAMELEN, u'\0') - info->szDbaseName;
        if (nameLength == 0 || nameLength == CEDB_MAXDBASENAMELEN) throw Failure{ERROR_INVALID_PARAMETER};
        std::vector<SORTORDERSPECEX> sorts;
        if (info->dwFlags & CEDB_VALIDSORTSPEC) {
            // Tested before the copy, which would otherwise read past the 16 entries of
            // rgSortSpecs. Without CEDB_VALIDSORTSPEC the count is not looked at and the database
            // gets no sort orders.
            if (info->wNumSortOrder > CEDB_MAXSORTORDER) throw Failure{ERROR_INVALID_PARAMETER};
            sorts.assign(info->rgSortSpecs, info->rgSortSpecs + info->wNumSortOrder);
        }
        for (const SORTORDERSPECEX& sort : sorts) {
            if (!ValidSortOrder(sort)) throw Failure{ERROR_INVALID_PARAMETER};
        }
        // Only the type in the low 16 bits of each id is checked; the descriptions are not stored.
        for (DWORD i = 0; i < propertyCount; ++i) {
            if (!IsKnownType(TypeFromPropID(properties[i].propid))) throw Failure{ERROR_INVALID_PARAMETER};
        }
        const std::u16string name(info->szDbaseName, nameLength);
        const std::u16string folded = platform::FoldCase(name);
        std::lock_guard<std::mutex> lock(volume->Mutex());
        Transaction transaction(*volume);
        DatabaseRow existing;
        // Inside the transaction that also inserts the name, so that the check and the new row
        // belong together.
        if (FindDatabase(*volume, 0, name.c_str(), existing)) throw Failure{ERROR_DUP_NAME};
        // Ids come from the rowid of this table. A database's own row has db 0, and rows that
        // belong to a database carry its id there, which is how CeDeleteDatabaseEx finds them all.
        volume->Prepare("INSERT INTO objects(db) VALUES(0)").Run();
        // SQLite keeps this value per connection, so under the volume's lock it is the id of the
        // row just inserted.
        Statement last = volume->Prepare("SELECT last_insert_rowid()");
        last.Step();
        const auto oid = static_cast<CEOID>(last.Int(0));
        // The sort orders are stored as their raw structures, 136 bytes each: two of them make a
        // blob of 272 bytes. A change to the layout of SORTORDERSPECEX would make stored
        // catalogues unreadable.
        std::string sortBytes(sorts.size() * sizeof(SORTORDERSPECEX), '\0');
        if (!sorts.empty()) std::memcpy(sortBytes.data(), sorts.data(), sortBytes.size());
        volume->Prepare("INSERT INTO databases(oid, name, folded, type, sorts) VALUES(?1, ?2, ?3, ?4, ?5)")
            .Bind(1, oid)
            .BindBlob(2, BigEndian(name.data(), name.size()))
            .BindBlob(3, BigEndian(folded.data(), folded.size()))
            .Bind(4, (info->dwFlags & CEDB_VALIDTYPE) ? info->dwDbaseType : 0)
            .BindBlob(5, sortBytes)
            .Run();
        volume->Prepare("INSERT INTO counts(db, records) VALUES(?1, 0)").Bind(1, oid).Run();
        // SQL cannot take a table name as a bound parameter, so it is built into the text, from
        // the numeric id alone.
        const std::string table = TableOf(oid);
        // One row holds one property, and the primary key allows a record each property once and
        // keeps a record's rows together. The column v has no declared type, so SQLite stores a
        // value as it was bound. The index on (propid, v) serves lookups by value.
        if (!volume->Execute(("CREATE TABLE " + table +
                              "(rec INTEGER NOT NULL, propid INTEGER NOT NULL, v, PRIMARY KEY(rec, propid)) "
                              "WITHOUT ROWID; CREATE INDEX " +
                              table + "_value ON " + table + "(propid, v)")
                                 .c_str()))
            throw Failure{ERROR_INVALID_DATA};
        CreateRecordTable(*volume, oid);
        transaction.Commit();
        // Comes after the commit: a count that moved earlier could be read together with the old
        // contents, which would then pass for current.
        volume->CountWrite();
        return oid;
    });
}

// Finds the database by id, then removes its catalogue row, its ids, its counter and its two
// tables in one transaction.
BOOL CeDeleteDatabaseEx(PCEGUID guid, CEOID database) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        if (!volume) throw Failure{ERROR_INVALID_PARAMETER};
        std::lock_guard<std::mutex> lock(volume->Mutex());
        DatabaseRow row;
        if (!FindDatabase(*volume, database, nullptr, row)) throw Failure{ERROR_INVALID_PARAMETER};
        // SQLite refuses to drop a table while a statement is still reading on the connection, so
        // the prepared statements go before the transaction starts.
        volume->ForgetStatements();
        Transaction transaction(*volume);
        volume->Prepare("DELETE FROM databases WHERE oid = ?1").Bind(1, database).Run();
        volume->Prepare("DELETE FROM objects WHERE oid = ?1 OR db = ?1").Bind(1, database).Run();
        volume->Prepare("DELETE FROM counts WHERE db = ?1").Bind(1, database).Run();
        if (!volume->Execute(
                ("DROP TABLE " + TableOf(database) + "; DROP TABLE " + RecordTableOf(database)).c_str()))
            throw Failure{ERROR_INVALID_DATA};
        // Logged inside the transaction, so the log entry stands or falls with the deletion.
        volume->LogChange(database, database, DB_CEOID_DATABASE_DELETED);
        transaction.Commit();
        // Once more, as the deletion itself has prepared statements since the first call.
        volume->ForgetStatements();
        return TRUE;
    });
}

HANDLE CeOpenDatabaseInSession(HANDLE session, PCEGUID guid, PCEOID oid, LPCWSTR name, SORTORDERSPECEX* sort,
                               DWORD flags, CENOTIFYREQUEST* notify) {
    return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        // Null both when no session was given and when the given one is not on this volume; the
        // test below tells the two apart by session && !in.
        const std::shared_ptr<Session> in = session && volume ? SessionOn(session, *volume) : nullptr;
        // A name is needed only when *oid is 0. Flags other than CEDB_AUTOINCREMENT are refused,
        // not ignored.
        if (!volume || (session && !in) || !oid || (*oid == 0 && !name) || (flags & ~CEDB_AUTOINCREMENT) ||
            (sort && !ValidSortOrder(*sort)) || (notify && (!IsWindow(notify->hwnd) || notify->dwFlags != 0)))
            throw Failure{ERROR_INVALID_PARAMETER};
        std::lock_guard<std::mutex> lock(volume->Mutex());
        DatabaseRow row;
        if (!FindDatabase(*volume, *oid, name, row)) throw Failure{ERROR_FILE_NOT_FOUND};
        auto handle =
            std::make_shared<DatabaseHandle>(volume, in, row.oid, std::move(row.sorts), sort, flags);
        if (notify) {
            // The watch starts at the newest entry of the change log, so earlier changes are not
            // posted to the new window: if the log ends at 41, the first entry it looks at is 42.
            // An empty log gives 0 through COALESCE.
            Statement last = volume->Prepare("SELECT COALESCE(MAX(seq), 0) FROM changes");
            last.Step();
            const uint64_t watch = Notifier::Instance().Add(volume, row.oid, notify->hwnd, last.Int(0));
            if (!watch) throw Failure{ERROR_NOT_ENOUGH_MEMORY};
            // Ties the watch to the handle it was requested for.
            handle->SetNotification(watch);
        }
        *oid = row.oid;
        // Registered last, so a failure on the way hands out no handle and leaves *oid as it was.
        return platform::RegisterHandle(handle);
    });
}

CEOID CeSeekDatabaseEx(HANDLE database, DWORD seekType, DWORD_PTR value, WORD valueCount, LPDWORD index) {
    // The meaning of value depends on seekType: an id, a distance or a pointer to key values. It
    // is passed on untouched, and a failure gives 0.
    return OnHandle<CEOID>(
        database, 0, [&](DatabaseHandle& handle) { return handle.Seek(seekType, value, valueCount, index); });
}

CEOID CeReadRecordProps(HANDLE database, DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer,
                        LPDWORD bufferSize) {
    return OnHandle<CEOID>(database, 0, [&](DatabaseHandle& handle) {
        return handle.Read(flags, propCount, propIds, buffer, bufferSize);
    });
}

CEOID CeWriteRecordProps(HANDLE database, CEOID record, WORD propCount, CEPROPVAL* values) {
    return OnHandle<CEOID>(database, 0,
                           [&](DatabaseHandle& handle) { return handle.Write(record, propCount, values); });
}

BOOL CeDeleteRecord(HANDLE database, CEOID record) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        // Gives no result and reports failure by throwing, so TRUE is reached only when the record
        // was deleted. The other BOOL calls built on OnHandle work the same way.
        handle.Delete(record);
        return TRUE;
    });
}

BOOL platform::ReadRecordsInOrder(HANDLE database, const CEPROPVAL* keys, WORD keyCount,
                                  const CEPROPID* propIds, WORD propCount, const RecordVisitor& visit) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        // Runs visit with the handle's and the connection's mutexes held. A std::mutex cannot be
        // taken twice by one thread, so a call from visit on the same handle would not return
        // properly.
        handle.ReadInOrder(keys, keyCount, propIds, propCount, visit);
        return TRUE;
    });
}

BOOL platform::DeleteAllRecords(HANDLE database) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        handle.DeleteAll();
        return TRUE;
    });
}

BOOL platform::CountRecords(HANDLE database, LPDWORD count, PCEOID newest) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        handle.Count(count, newest);
        return TRUE;
    });
}

BOOL platform::ReadRecordsAfter(HANDLE database, CEOID after, const CEPROPVAL* afterKey, CEOID newest,
                                DWORD skip, DWORD most, const CEPROPID* propIds, WORD propCount,
                                const RecordVisitor& visit) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        // Holds the same locks during visit as ReadRecordsInOrder, with the same limits on what
        // visit may do.
        handle.ReadAfter(after, afterKey, newest, skip, most, propIds, propCount, visit);
        return TRUE;
    });
}

BOOL platform::VolumeChangeCount(HANDLE database, uint32_t* count) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        if (!count) throw Failure{ERROR_INVALID_PARAMETER};
        // Asks the mounted volume even for a handle opened in a session, whose statements run on
        // another connection.
        if (!handle.TheVolume().Signal().Read(count)) throw Failure{ERROR_NOT_SUPPORTED};
        return TRUE;
    });
}

HANDLE CeCreateSession(PCEGUID guid) {
    return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        if (!volume) throw Failure{ERROR_INVALID_PARAMETER};
        // The session refers to its volume weakly, so an open session does not keep the volume
        // mounted or alive. Its connection is asked for when a transaction begins.
        return platform::RegisterHandle(std::make_shared<Session>(std::move(volume)));
    });
}

BOOL CeBeginTransaction(HANDLE session, DWORD isolationLevel) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto object = platform::LookupHandleAs<Session>(session);
        if (!object) throw Failure{ERROR_INVALID_HANDLE};
        // Levels 1 to 3 pass and then make no difference, as Begin takes no level.
        if (isolationLevel < CEDB_ISOLEVEL_READCOMMITTED || isolationLevel > CEDB_ISOLEVEL_LAST)
            throw Failure{ERROR_INVALID_PARAMETER};
        DWORD error = ERROR_SUCCESS;
        const std::shared_ptr<Volume> connection = object->Connection(&error);
        if (!connection) throw Failure{error};
        std::lock_guard<std::mutex> lock(connection->Mutex());
        // Looked up again under the connection's lock, since the volume may have been unmounted
        // while the connection was being obtained or the lock awaited.
        const std::shared_ptr<Volume> mounted = object->volume.lock();
        if (!mounted || !mounted->Mounted()) throw Failure{ERROR_INVALID_HANDLE};
        if (connection->InTransaction()) throw Failure{ERROR_ALREADY_EXISTS};
        if (const DWORD begun = connection->Begin()) throw Failure{begun};
        return TRUE;
    });
}

BOOL CeEndTransaction(HANDLE session, BOOL commit) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto object = platform::LookupHandleAs<Session>(session);
        if (!object) throw Failure{ERROR_INVALID_HANDLE};
        const std::shared_ptr<Volume> connection = object->ConnectionMade();
        // Without a connection the session cannot have begun a transaction, so the error is the
        // same as for one that has none open.
        if (!connection) throw Failure{ERROR_INVALID_PARAMETER};
        std::lock_guard<std::mutex> lock(connection->Mutex());
        if (!connection->InTransaction()) throw Failure{ERROR_INVALID_PARAMETER};
        // A volume no longer mounted takes no more writes: its transaction
        // is rolled back.
        const std::shared_ptr<Volume> mounted = object->volume.lock();
        const bool writable = mounted && mounted->Mounted();
        // The transaction ends here in each case, by commit or by rollback. After an unmount,
        // commit && writable is false and it is rolled back.
        if (const DWORD error = connection->End(commit && writable)) throw Failure{error};
        // Reported only after the rollback, and only to a caller who asked for a commit: ending
        // with commit FALSE on an unmounted volume still gives TRUE.
        if (commit && !writable) throw Failure{ERROR_INVALID_HANDLE};
        return TRUE;
    });
}

CEOID CeReadRecordPropsEx(HANDLE database, DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer,
                          LPDWORD bufferSize, HANDLE heap) {
    return OnHandle<CEOID>(database, 0, [&](DatabaseHandle& handle) {
        // Tested inside OnHandle, so a bad handle is reported as ERROR_INVALID_HANDLE before the
        // heap and flags are looked at. Past this test the read is the same as in
        // CeReadRecordProps.
        if (heap || (flags & CEDB_ALLOWREALLOC)) throw Failure{ERROR_INVALID_PARAMETER};
        return handle.Read(flags, propCount, propIds, buffer, bufferSize);
    });
}
