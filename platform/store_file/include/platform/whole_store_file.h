// A store file as one file to those who delete, move and copy files. SQLite
// keeps files of its own beside a store (its write-ahead file, that file's
// index, a rollback journal) and pairs them with the store by their names
// alone: one left under a name that no longer matches its store is read
// into whatever store comes to have that name, and damages it.
#pragma once

#include <sqlite3.h>

#include <string>

namespace platform {

// True when the regular file at `path` begins with SQLite's header. The file
// is read through SQLite's own file layer, so that the locks this process's
// connections hold on it stay (closing any other descriptor of the file
// would let them go). That layer opens no symbolic link at the end of a
// path: a link to a store is not a store file here (follow it first).
bool IsStoreFile(const std::string& path);

// Removes the files SQLite keeps beside the store at `path`. Only while the
// store's name is missing, or while no connection can use the store (it is
// held, or it is being deleted), and under a StoreNamesLock of its folder:
// those of a store another process has just made are its own.
void RemoveStoreCompanions(const std::string& path);

// Holds, while it lives, the placing and taking away of names in the folder
// of `path` for every process of the device: a store made where none is,
// deleted, moved, or copied into place. Holding two folders, it takes them
// in one order, so that two holders never wait for each other. It waits up
// to 2 s for another holder; a process forked or started meanwhile holds
// nothing of it.
class StoreNamesLock {
public:
    explicit StoreNamesLock(const std::string& path, const std::string& otherPath = {});
    ~StoreNamesLock();
    StoreNamesLock(const StoreNamesLock&) = delete;
    StoreNamesLock& operator=(const StoreNamesLock&) = delete;

    // True when another holder kept a folder all the while: then nothing is
    // held, and the work is to fail as with a file in use.
    bool InUse() const { return m_inUse; }

private:
    int m_first = -1;
    int m_second = -1;
    bool m_inUse = false;
};

// A store held for moving, replacing or deleting it, as long as this lives:
// nobody else has it open (a connection of SQLite keeps a lock on the store
// while it has it open, which keeps the hold out), and whoever opens it
// meanwhile, or opened it before and has read nothing yet, waits for the
// hold's end and then reads nothing of a file no longer at its name. A store
// held to be moved has what its write-ahead file held in its own file: the
// files beside it hold nothing of it then.
class HeldStore {
public:
    enum class State {
        Held,
        InUse,    // another connection had it open all the while, or it moved meanwhile
        NotHeld,  // it cannot be held for another reason (read-only, damaged)
    };
    enum class Purpose { Move, Replace };
    // Waits up to `busyMilliseconds` for the others to close it.
    HeldStore(const std::string& path, int busyMilliseconds, Purpose purpose);
    ~HeldStore();
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;

    State Result() const { return m_state; }

private:
    sqlite3* m_db = nullptr;
    State m_state = State::NotHeld;
};

enum class StoreCopy {
    Copied,
    InUse,    // no committed state could be read within the busy time
    Damaged,  // the store cannot be read as a store
    Failed,   // errno tells why (ENOSPC when the disk is full), where SQLite knew
};

// Writes one committed state of the store at `from`, whole, as a new store
// file at `to` (where no file is); what other processes commit meanwhile
// does not reach it. `from` is read as it is: its write-ahead file stays, and
// none is left beside it where none was (unless others open it meanwhile).
// Waits up to `busyMilliseconds` for a state to read. What the copy left at
// `to` on failure is removed. `from` names the store file itself, not a
// link to it: its write-ahead file is looked for beside that name.
StoreCopy CopyStore(const std::string& from, const std::string& to, int busyMilliseconds);

}  // namespace platform
