// The platform's database engine: volumes of databases whose records hold
// typed properties, read through sort orders and a seek position. A volume is
// one SQLite file in the device root, shared by every process of the system;
// a database is a numbered SQL table that a catalogue in the volume names, so
// that no database name or value ever reaches SQL text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/local_memory.h"
#include "platform/types.h"
#include "platform/window.h"

typedef WORD* LPWORD;
typedef DWORD CEOID;
typedef CEOID* PCEOID;
typedef DWORD CEPROPID;
typedef CEPROPID* PCEPROPID;

// A mounted volume, as CeMountDBVolEx fills it in; valid in the process that
// mounted it.
struct CEGUID {
    DWORD Data1;
    DWORD Data2;
    DWORD Data3;
    DWORD Data4;
};
typedef CEGUID* PCEGUID;

// A property identifier is (index << 16) | type.
#define TypeFromPropID(propid) (static_cast<WORD>(static_cast<DWORD>(propid) & 0xffffu))

// Property types.
#define CEVT_I2 2
#define CEVT_I4 3
#define CEVT_R8 5
#define CEVT_BOOL 11
#define CEVT_UI2 18
#define CEVT_UI4 19
#define CEVT_LPWSTR 31
#define CEVT_FILETIME 64
#define CEVT_BLOB 65

struct CEBLOB {
    DWORD dwCount;
    LPBYTE lpb;
};

union CEVALUNION {
    short iVal;
    unsigned short uiVal;
    LONG lVal;
    ULONG ulVal;
    FILETIME filetime;
    LPWSTR lpwstr;
    CEBLOB blob;
    BOOL boolVal;
    double dblVal;
};

// One property of a record. Texts and blobs point into the caller's memory
// when written and into the read buffer when read.
struct CEPROPVAL {
    CEPROPID propid;
    WORD wLenData;
    WORD wFlags;
    CEVALUNION val;
};
typedef CEPROPVAL* PCEPROPVAL;

// wFlags of a property value: read, the record lacks it (its value reads 0);
// written, the property is removed from the record.
#define CEDB_PROPNOTFOUND 0x0100
#define CEDB_PROPDELETE 0x0200

// A sort order of 1 to CEDB_MAXSORTPROP properties, the key's first.
#define CEDB_MAXSORTPROP 16
#define SORTORDERSPECEX_VERSION 2
#define CEDB_SORT_DESCENDING 0x00000001
// wKeyFlags: no two records may have equal keys.
#define CEDB_SORT_UNIQUE 0x0200

struct SORTORDERSPECEX {
    WORD wVersion;
    WORD wNumProps;
    WORD wKeyFlags;
    WORD wReserved;
    CEPROPID rgPropID[CEDB_MAXSORTPROP];
    DWORD rgdwFlags[CEDB_MAXSORTPROP];
};
static_assert(sizeof(SORTORDERSPECEX) == 136, "the platform's sort-order record is 136 bytes");

#define CEDB_MAXDBASENAMELEN 128
#define CEDB_MAXSORTORDER 16
#define CEDBASEINFOEX_VERSION 2

// dwFlags of CEDBASEINFOEX: which fields are given.
#define CEDB_VALIDNAME 0x0001
#define CEDB_VALIDTYPE 0x0002
#define CEDB_VALIDSORTSPEC 0x0004
#define CEDB_VALIDMODTIME 0x0008
#define CEDB_VALIDDBFLAGS 0x0010

struct CEDBASEINFOEX {
    WORD wVersion;
    WORD wNumSortOrder;
    DWORD dwFlags;
    WCHAR szDbaseName[CEDB_MAXDBASENAMELEN];
    DWORD dwDbaseType;
    DWORD dwNumRecords;
    DWORD dwSize;
    FILETIME ftLastModified;
    SORTORDERSPECEX rgSortSpecs[CEDB_MAXSORTORDER];
};
static_assert(offsetof(CEDBASEINFOEX, rgSortSpecs) == 284, "sort orders start at byte 284");
static_assert(sizeof(CEDBASEINFOEX) == 2460, "the platform's table-information record is 2460 bytes");

#define CEPROPSPEC_VERSION 1

struct CEPROPSPEC {
    DWORD wVersion;
    CEPROPID propid;
    DWORD dwFlags;
    LPWSTR pwszPropName;
    DWORD cchPropName;
};

// Options of a mount. Only the buffer-pool size can be given; the stand-in
// keeps no pool of its own and accepts any size.
#define CEVOLUMEOPTIONS_VERSION 1
#define CEDB_BUFFERPOOL 0x00000001

struct CEVOLUMEOPTIONS {
    DWORD wVersion;
    DWORD cbBufferPool;
    DWORD dwAutoShrinkPercent;
    DWORD dwFlushInterval;
    DWORD cMaxSize;
    DWORD dwDefaultTimeout;
    DWORD dwReserved[21];
    DWORD dwFlags;
};
static_assert(offsetof(CEVOLUMEOPTIONS, dwFlags) == 108, "the valid-options flags are at byte 108");

// Change notifications: the window is posted DB_CEOID_CREATED,
// DB_CEOID_CHANGED or DB_CEOID_RECORD_DELETED with the record's id in wParam
// and the database's in lParam for every change of the opened database, made
// by any process. Posts come from the engine's own thread. Only this plain
// form is offered: dwFlags must be 0.
struct CENOTIFYREQUEST {
    DWORD dwSize;
    HWND hwnd;
    DWORD dwFlags;
    HANDLE hHeap;
    DWORD dwParam;
};

#define DB_CEOID_CREATED (WM_USER + 0x1)
#define DB_CEOID_DATABASE_DELETED (WM_USER + 0x2)
#define DB_CEOID_RECORD_DELETED (WM_USER + 0x3)
#define DB_CEOID_CHANGED (WM_USER + 0x4)

// Flags of an open: every read moves the position to the next record.
#define CEDB_AUTOINCREMENT 0x00000001

// Seek modes. The value of the value seeks is a pointer to as many property
// values as the value count, whose identifiers are the leading properties of
// the open sort order, in its order.
#define CEDB_SEEK_CEOID 0x00000001
#define CEDB_SEEK_BEGINNING 0x00000002
#define CEDB_SEEK_END 0x00000004
#define CEDB_SEEK_CURRENT 0x00000008
#define CEDB_SEEK_VALUEFIRSTEQUAL 0x00000020
#define CEDB_SEEK_VALUENEXTEQUAL 0x00000080

// Flags of a read: the buffer may be reallocated (LocalReAlloc) to fit.
#define CEDB_ALLOWREALLOC 0x00000001

#ifndef ERROR_DUP_NAME
#define ERROR_DUP_NAME 52L
#endif
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif

// Mounts the volume file with CREATE_NEW, CREATE_ALWAYS (an existing volume
// is emptied), OPEN_EXISTING, OPEN_ALWAYS or TRUNCATE_EXISTING. Mounting a
// mounted volume gives the same identifier and counts once more. Failures:
// ERROR_FILE_NOT_FOUND (nothing is created), ERROR_FILE_EXISTS,
// ERROR_BAD_FORMAT for a file that is no volume, ERROR_PATH_NOT_FOUND. An
// empty or damaged file is no volume: it is traced and left as it is, unless
// CREATE_ALWAYS or TRUNCATE_EXISTING asks for an empty file to be made anew.
// A write that finds the disk full fails with ERROR_DISK_FULL and changes
// nothing; writing goes on once there is room. A commit is durable when it
// returns, through one sync, however the volume is mounted around it.
BOOL CeMountDBVolEx(PCEGUID guid, LPCWSTR volume, CEVOLUMEOPTIONS* options, DWORD creation);
// Each mount is undone by one unmount; handles of databases of a volume that
// is no longer mounted fail with ERROR_INVALID_HANDLE. The last unmount rolls
// back a transaction that a session left open on the volume, which frees the
// volume for other writers; the transaction's end then answers as for a
// volume no longer mounted. The last unmount of the last process syncs
// nothing: the volume's write-ahead file stays beside it, with the commits
// it holds.
BOOL CeUnmountDBVol(PCEGUID guid);

// Creates a database with the name, type and sort orders that the record
// gives; 0 with ERROR_DUP_NAME when a database of that name (compared without
// case) exists. The property descriptions are accepted for their ids.
CEOID CeCreateDatabaseWithProps(PCEGUID guid, CEDBASEINFOEX* info, DWORD propertyCount,
                                CEPROPSPEC* properties);
// Deletes a database with all its records.
BOOL CeDeleteDatabaseEx(PCEGUID guid, CEOID database);

// A session on a mounted volume, in which its databases are opened; closed
// with CloseHandle. Outside a transaction each write commits at once, as
// without a session. INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for a
// volume that is not mounted.
HANDLE CeCreateSession(PCEGUID guid);

// Isolation levels of a transaction. Every level gets the strictest: the
// session holds the volume's write lock from the transaction's start to its
// end, so what it reads stays as it read it, besides its own writes.
#define CEDB_ISOLEVEL_DEFAULT 1
#define CEDB_ISOLEVEL_READCOMMITTED 1
#define CEDB_ISOLEVEL_REPEATABLEREAD 2
#define CEDB_ISOLEVEL_SERIALIZABLE 3
#define CEDB_ISOLEVEL_LAST CEDB_ISOLEVEL_SERIALIZABLE

// Starts a transaction in the session: every write and delete through the
// databases opened in it joins the transaction until CeEndTransaction, and
// reads through them see those writes; no other handle, in this process or
// another, sees any of them before the commit. It waits for the volume's
// write lock as a write does and holds it to the end, so other writers wait
// meanwhile as they wait for a write. A write in it that fails is undone
// alone and the transaction goes on, unless the store gave the whole
// transaction up (a full disk): then every write after fails with that error
// and its end leaves nothing. FALSE with ERROR_INVALID_HANDLE for a handle
// that is no session or a volume no longer mounted, ERROR_INVALID_PARAMETER
// for an unknown level, ERROR_ALREADY_EXISTS when the session is in a
// transaction already (they do not nest), ERROR_ACCESS_DENIED when the lock
// cannot be had.
BOOL CeBeginTransaction(HANDLE session, DWORD isolationLevel);
// Ends the session's transaction. A commit makes all its writes visible at
// once, and only then are their change notifications posted (as the writes'
// would be, in their order); without a commit nothing of them is left and
// nothing is posted. Closing the session, or the process ending, without a
// commit rolls the transaction back. FALSE with ERROR_INVALID_PARAMETER when
// the session is in no transaction; a commit that fails (ERROR_DISK_FULL, or
// ERROR_INVALID_HANDLE once the volume is unmounted) leaves nothing of the
// transaction and ends it all the same.
BOOL CeEndTransaction(HANDLE session, BOOL commit);

// Opens a database by name (*oid 0; *oid is set to its id) or by id, in the
// order of the sort order (any properties, ascending or descending, unique
// keys checked on the writes through this handle), or in creation order
// without one. session is null or a session on the same volume.
// INVALID_HANDLE_VALUE on failure.
HANDLE CeOpenDatabaseInSession(HANDLE session, PCEGUID guid, PCEOID oid, LPCWSTR name, SORTORDERSPECEX* sort,
                               DWORD flags, CENOTIFYREQUEST* notify);

// Moves the position and gives the record's id; 0 with ERROR_NO_MORE_ITEMS
// when no record is there, which leaves no current record. The position
// walks the records as they were ordered at the last seek to the beginning,
// the end or a first equal value (a snapshot); CEDB_SEEK_CURRENT moves by
// the signed value.
CEOID CeSeekDatabaseEx(HANDLE database, DWORD seekType, DWORD_PTR value, WORD valueCount, LPDWORD index);

// Reads the properties of the current record (all of them when propIds is
// null) into *buffer: the property values first, then their texts and blobs.
// Without CEDB_ALLOWREALLOC a buffer that is too small fails with
// ERROR_INSUFFICIENT_BUFFER and the size needed in *bufferSize. 0 with
// ERROR_NO_DATA when there is no current record.
CEOID CeReadRecordProps(HANDLE database, DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer,
                        LPDWORD bufferSize);
// As CeReadRecordProps, the buffer coming from heap. Without a heap (null)
// the properties go into the caller's buffer as it is, never reallocated
// (CEDB_ALLOWREALLOC is refused). No other heaps exist here.
CEOID CeReadRecordPropsEx(HANDLE database, DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer,
                          LPDWORD bufferSize, HANDLE heap);
// Writes properties into the record (0: a new record) and gives its id.
// ERROR_ALREADY_EXISTS when a unique sort order already has the key.
CEOID CeWriteRecordProps(HANDLE database, CEOID record, WORD propCount, CEPROPVAL* values);
BOOL CeDeleteRecord(HANDLE database, CEOID record);

namespace platform {

// Called for each record a walk reads, with its values as CeReadRecordProps
// lays them out (they live until it returns); false ends the walk.
using RecordVisitor = std::function<bool(CEOID record, const CEPROPVAL* values, WORD count)>;

// What seeking and reading record by record gives, in one statement over the
// volume: every record of the handle's order, or with key values the run of
// records whose leading sort keys equal them (as CEDB_SEEK_VALUEFIRSTEQUAL and
// CEDB_SEEK_VALUENEXTEQUAL walk it), each with the properties propIds. The
// statement is prepared once per volume and shape; the position stays where
// it was, and the volume is held for the walk: visit must not use it. FALSE
// with the last error for a bad handle, keys or properties.
BOOL ReadRecordsInOrder(HANDLE database, const CEPROPVAL* keys, WORD keyCount, const CEPROPID* propIds,
                        WORD propCount, const RecordVisitor& visit);

// Deletes every record of the handle's database, as deleting each record in
// turn from the first one of creation order would: the database's watchers
// are posted DB_CEOID_RECORD_DELETED for each record, in that order, and
// within a transaction only once it commits. It costs a few statements
// whatever the number of records, where each delete costs several. FALSE
// with the last error for a bad handle or a failed write, which leaves every
// record.
BOOL DeleteAllRecords(HANDLE database);

// The number of records of the handle's database, and the highest id the
// volume has given: records written later have higher ids. Costs no walk
// over the records. FALSE with the last error for a bad handle.
BOOL CountRecords(HANDLE database, LPDWORD count, PCEOID newest);

// Reads on from a record in the order of a handle sorted by one key, in one
// read of the volume, as seeking and reading record by record in a
// snapshot taken now would, among the records whose ids are at most newest
// (0: every record): after the record `after`, whose key had the value
// *afterKey (CEDB_PROPNOTFOUND in its flags for a record without the key),
// or from the first record when `after` is 0. Skips `skip` records and gives
// up to `most` to visit, each with the properties propIds (the key among
// them, to read on from the last one): the skipped records are counted by
// id, never read. A record that is gone is read on from all the same. The
// position stays where it was, and the volume is held for the walk: visit
// must not use it. FALSE with the last error for a bad handle, a handle not
// sorted by one key, or a bad key.
BOOL ReadRecordsAfter(HANDLE database, CEOID after, const CEPROPVAL* afterKey, CEOID newest, DWORD skip,
                      DWORD most, const CEPROPID* propIds, WORD propCount, const RecordVisitor& visit);

// A number that moves whenever a write to the handle's volume is committed,
// by any process, before the write returns (it may move for other stores'
// writes too): what was read while it stayed is what reading again gives.
// Reading it costs no statement. FALSE where the volume's writes cannot be
// followed so.
BOOL VolumeChangeCount(HANDLE database, uint32_t* count);

}  // namespace platform
