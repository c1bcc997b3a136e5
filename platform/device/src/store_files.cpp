// The file calls on a store file (a database volume, any store SQLite
// keeps): it is one file to them. SQLite pairs a store with the files it
// keeps beside it (its write-ahead file, that file's index, a journal) by
// their names alone, so those go where the store goes, and a file that takes
// a name takes it without what lay beside the file it replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "device_internal.h"
#include "platform/store_file.h"
#include "platform/utf.h"
#include "platform/whole_store_file.h"

namespace platform::device {

namespace {

using platform::HeldStore;

// How long a call waits for the other users of a store to close it, or for
// a committed state of it to read: about as long as a process that opens a
// store for one write keeps it.
constexpr int kStoreInUseMilliseconds = 2000;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// True when the entry at `path` is the one looked at before (`was`), or is
// missing as it was then (`was` null). `look` is stat or lstat, as before.
bool Unchanged(int (*look)(const char*, struct stat*), const std::string& path, const struct stat* was) {
    struct stat now {};
    if (look(path.c_str(), &now) != 0) return !was && errno == ENOENT;
    return was && now.st_dev == was->st_dev && now.st_ino == was->st_ino;
}

// The error of opening `to` as a new file for writing (made anew where it
// is), as CreateFile gives it; 0 when it would open.
DWORD RefusedAsNewFile(const ResolvedPath& to, const struct stat* target, bool failIfExists) {
    if (target) {
        if (!S_ISREG(target->st_mode)) return ERROR_ACCESS_DENIED;
        if (failIfExists) return ERROR_FILE_EXISTS;
        return IsReadOnly(to.host, *target) ? ERROR_ACCESS_DENIED : 0;
    }
    if (!IsValidLeafName(to.leaf)) return ERROR_INVALID_NAME;
    struct stat folder {};
    return stat(to.parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) ? 0 : ERROR_PATH_NOT_FOUND;
}

// Puts the copy made at `temporary` (of the file at `from`, looked at as
// `source`) in the place of what was at its name when it was looked at
// (`target`, null where nothing was), in one step. A store found there is
// held meanwhile, and refused with ERROR_SHARING_VIOLATION while another
// connection has it open: that connection would go on with files under a
// name that no longer matches its store. The files the store kept beside it
// go with it: they would be read into the copy. The temporary file is gone
// afterwards, placed or not.
BOOL PlaceCopy(const std::string& temporary, const std::string& from, const struct stat& source,
               const ResolvedPath& to, const struct stat* target, bool failIfExists) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    utimensat(AT_FDCWD, temporary.c_str(), times, 0);
    std::optional<HeldStore> lost;
    if (target && IsStoreFile(to.host))
        lost.emplace(to.host, kStoreInUseMilliseconds, HeldStore::Purpose::Replace);
    DWORD error = ERROR_SUCCESS;
    if (lost && lost->Result() == HeldStore::State::InUse) {
        error = ERROR_SHARING_VIOLATION;
    } else {
        StoreNamesLock names(to.host);
        if (names.InUse()) {
            error = ERROR_SHARING_VIOLATION;
        } else if (!Unchanged(stat, to.host, target)) {
            error = failIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION;
        } else {
            RemoveStoreCompanions(to.host);
            const int placed = failIfExists ? link(temporary.c_str(), to.host.c_str())
                                            : rename(temporary.c_str(), to.host.c_str());
            if (placed != 0) error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
        }
    }
    unlink(temporary.c_str());
    if (error != ERROR_SUCCESS) return Fail(error);
    if (!StoreAttributes(to.host, AttributesOf(from, source))) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The host path, with no link left in it, of the regular file that a
// symbolic link at `host` leads to (through any links on the way); false
// where `host` is no link, or leads to no regular file.
bool FollowedLink(const std::string& host, std::string& followed) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char* real = realpath(host.c_str(), nullptr);
    if (!real) return false;
    followed = real;
    std::free(real);
    return stat(followed.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when `real` (a host path with no link left in it) names an entry of
// the device: below its root, outside its system folder.
bool IsDeviceEntry(const std::string& real) {
    char* root = realpath(DeviceRoot().c_str(), nullptr);
    if (!root) return false;
    std::string prefix = root;
    std::free(root);
    if (prefix.back() != '/') prefix += '/';
    if (real.size() <= prefix.size() || real.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t end = real.find('/', prefix.size());
    const std::string first =
        real.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
    return !IsSystemFolderName(Utf8ToUtf16(first));
}

}  // namespace

bool FollowLinkToStore(ResolvedPath& path) {
    std::string store;
    if (!FollowedLink(path.host, store) || !IsStoreFile(store)) return true;
    // Read or replaced there, a store outside the device would have files
    // made, changed or removed beside it, where the device writes nothing.
    if (!IsDeviceEntry(store)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const size_t slash = store.rfind('/');
    path.parent = store.substr(0, slash);
    path.leaf = Utf8ToUtf16(store.substr(slash + 1));
    path.host = std::move(store);
    return true;
}

BOOL DeleteStoreFile(const std::string& host, const struct stat& found) {
    // A store in use is not deleted: its users' later commits would be lost
    // with the file. Held, it is no one else's.
    const HeldStore held(host, kStoreInUseMilliseconds, HeldStore::Purpose::Replace);
    if (held.Result() == HeldStore::State::InUse) return Fail(ERROR_SHARING_VIOLATION);
    // The store's own name goes first: a process killed in between leaves
    // the files beside it only where no store is, and a store made at the
    // name removes them before it takes it.
    StoreNamesLock names(host);
    if (names.InUse() || !Unchanged(lstat, host, &found)) return Fail(ERROR_SHARING_VIOLATION);
    if (unlink(host.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    RemoveStoreCompanions(host);
    return TRUE;
}

BOOL MoveStoreFile(const ResolvedPath& from, const ResolvedPath& to, const std::string& target,
                   const struct stat& source, const struct stat* replaced, bool movesStore,
                   bool replacesStore) {
    // Each store is held while it moves or is replaced, the one that moves
    // with all it committed in its own file: then the files beside it hold
    // nothing of it, and no other process opens either before its files are
    // where they belong.
    std::optional<HeldStore> moved;
    if (movesStore) {
        moved.emplace(from.host, kStoreInUseMilliseconds, HeldStore::Purpose::Move);
        if (moved->Result() == HeldStore::State::InUse) return Fail(ERROR_SHARING_VIOLATION);
    }
    std::optional<HeldStore> lost;
    if (replacesStore) {
        lost.emplace(target, kStoreInUseMilliseconds, HeldStore::Purpose::Replace);
        if (lost->Result() == HeldStore::State::InUse) return Fail(ERROR_SHARING_VIOLATION);
    }
    StoreNamesLock names(from.host, target);
    // Another process took or moved either name meanwhile, or holds them.
    if (names.InUse() || !Unchanged(lstat, from.host, &source) || !Unchanged(lstat, target, replaced))
        return Fail(ERROR_SHARING_VIOLATION);
    const bool folded = moved && moved->Result() == HeldStore::State::Held;
    RemoveStoreCompanions(target);
    if (folded) RemoveStoreCompanions(from.host);
    if (rename(from.host.c_str(), target.c_str()) != 0)
        return Fail(errno == ENOENT ? MissingEntryError(to) : ErrorFromErrno(errno));
    // A store that cannot be held (read-only, damaged) takes the files beside
    // it along as they are, after its own name: a process killed in between
    // leaves them where no store is.
    if (moved && !folded) {
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            rename((from.host + suffix).c_str(), (target + suffix).c_str());
    }
    return TRUE;
}

std::optional<BOOL> CopyStoreFile(const ResolvedPath& from, const ResolvedPath& to, bool failIfExists) {
    struct stat source {};
    if (stat(from.host.c_str(), &source) != 0) return std::nullopt;
    struct stat target {};
    const bool found = stat(to.host.c_str(), &target) == 0;
    if (found && target.st_dev == source.st_dev && target.st_ino == source.st_ino)
        return Fail(failIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
    if (const DWORD refused = RefusedAsNewFile(to, found ? &target : nullptr, failIfExists))
        return Fail(refused);
    // The copy is made beside its place and takes it in one step: no process
    // ever opens half a copy, nor a copy beside the files of what was there.
    const std::string temporary = TemporaryStorePath(to.host);
    switch (CopyStore(from.host, temporary, kStoreInUseMilliseconds)) {
        case StoreCopy::Copied:
            break;
        case StoreCopy::InUse:
            return Fail(ERROR_SHARING_VIOLATION);
        case StoreCopy::Damaged:
            return std::nullopt;
        case StoreCopy::Failed:
            return Fail(errno ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
    }
    return PlaceCopy(temporary, from.host, source, to, found ? &target : nullptr, failIfExists);
}

BOOL CopyOntoStoreFile(int in, const std::string& from, const struct stat& source, const ResolvedPath& to,
                       const struct stat& target, bool failIfExists) {
    if (const DWORD refused = RefusedAsNewFile(to, &target, failIfExists)) return Fail(refused);
    // Written where it lies, the store's file would change under the
    // connections that have it open, beside files of theirs that no longer
    // match it; and a descriptor of it opened and closed here would let go
    // the locks this process's connections hold on it. So the bytes go to a
    // new file beside it, which takes its place as a store's copy does.
    const std::string temporary = TemporaryStorePath(to.host);
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return Fail(ErrorFromErrno(errno));
    const DWORD copyError = CopyContents(in, out);
    close(out);
    if (copyError != ERROR_SUCCESS) {
        unlink(temporary.c_str());
        return Fail(copyError);
    }
    return PlaceCopy(temporary, from, source, to, &target, failIfExists);
}

}  // namespace platform::device
