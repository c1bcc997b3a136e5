/*
 * Writes a text dump of a crash, made of comma-separated lines for the exception, the processes
 * with their images, the modules loaded here, the call stack and the memory figures.
 * PrepareCrashDump gathers into g_prepared what cannot be worked out inside a signal handler, and
 * WriteCrashDump relies on it, so on the signal path preparation must have succeeded beforehand.
 * The section writers format into fixed buffers and write straight to the descriptor. Many of
 * those buffers are static, which keeps them off the small signal stack but means that only one
 * dump may run at a time.
 */
#include "veltra/CrashDump.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "DumpText.h"
#include "ImageIdentity.h"
#include "platform/debug_output.h"
#include "platform/device.h"

namespace Veltra {

using crash_detail::ImageIdentity;
using crash_detail::Line;

namespace {

constexpr char16_t kDumpFolder[] = u"\\NTQLog";
constexpr int kMaxStackFrames = 32;
// Covers the calls from CrashExceptionFilter through WriteCrashDump to WriteCallStack; a level
// added to that path changes the number.
constexpr int kSkippedStackFrames = 3;

// A "/proc/<pid>/<leaf>" path.
class ProcPath {
public:
    // CopyText returns the length without the terminator, so each part overwrites the terminator
    // of the one before. Text that does not fit in m_text is cut.
    ProcPath(const char* pid, const char* leaf) {
        size_t at = 0;
        for (const char* part : {"/proc/", pid, "/", leaf})
            at += crash_detail::CopyText(m_text + at, sizeof(m_text) - at, part,
                                         crash_detail::TextLength(part));
    }
    const char* Text() const { return m_text; }

private:
    char m_text[64];
};

// Worked out ahead of a crash, since the signal path cannot.
struct Prepared {
    char dumpFolder[PATH_MAX + 1];
    char selfPath[PATH_MAX + 1];
    // Seconds east of UTC. DumpFileName adds them to the clock, since localtime_r may take a lock
    // and cannot be called in a handler.
    long utcOffset;
    uint64_t pageSize;
    bool ready;
};
Prepared g_prepared;

// Falls back to 4096 while nothing is prepared. VisitModule builds a mask from the result, so it
// must be a power of two.
uint64_t PageSize() {
    return g_prepared.pageSize != 0 ? g_prepared.pageSize : 4096;
}

struct ProcessInfo {
    char pid[24];
    char exe[PATH_MAX + 1];
    size_t exeLength;
};

bool ReadProcess(const char* pid, ProcessInfo& info) {
    const ProcPath path(pid, "exe");
    // Kernel threads have no executable and another user's is not readable.
    const ssize_t length = readlink(path.Text(), info.exe, sizeof(info.exe) - 1);
    if (length <= 0) return false;
    info.exe[length] = '\0';
    info.exeLength = static_cast<size_t>(length);
    crash_detail::CopyText(info.pid, sizeof(info.pid), pid, crash_detail::TextLength(pid));
    return true;
}

// Calls visit(ProcessInfo&) for every process whose executable this user
// may read, in the order of the process table.
template <class Visit>
void ForEachProcess(Visit visit) {
    const int folder = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    alignas(dirent64) static char entries[4096];
    static ProcessInfo info;
    for (;;) {
        const ssize_t size = getdents64(folder, entries, sizeof(entries));
        if (size <= 0) break;
        for (ssize_t at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (*name < '1' || *name > '9') continue;
            bool digits = true;
            for (const char* p = name; *p != '\0'; ++p) digits = digits && *p >= '0' && *p <= '9';
            if (digits && ReadProcess(name, info)) visit(info);
        }
    }
    close(folder);
}

// The address range of the mappings of the process's executable.
bool ExecutableRange(const ProcessInfo& info, uint64_t& start, uint64_t& end) {
    const int file = open(ProcPath(info.pid, "maps").Text(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    bool found = false;
    static crash_detail::LineReader reader;
    reader.Reset(file);
    const char* line;
    size_t length;
    while (reader.Next(line, length)) {
        const char* p = line;
        const char* lineEnd = line + length;
        // A line such as "00400000-00452000 r-xp 00000000 08:02 1735 /opt/app" gives from 0x400000
        // and to 0x452000. After the four fields p stands on the path, which runs to the end of
        // the line and may contain spaces.
        const uint64_t from = crash_detail::ParseUnsigned(p, lineEnd, 16);
        if (p < lineEnd && *p == '-') ++p;
        const uint64_t to = crash_detail::ParseUnsigned(p, lineEnd, 16);
        // Then permissions, offset, device and inode, and the path.
        for (int field = 0; field < 4; ++field) {
            while (p < lineEnd && *p == ' ') ++p;
            while (p < lineEnd && *p != ' ') ++p;
        }
        while (p < lineEnd && *p == ' ') ++p;
        if (!crash_detail::Equal(p, static_cast<size_t>(lineEnd - p), info.exe, info.exeLength)) continue;
        // An image usually has several mappings, so the range grows from the lowest start to the
        // highest end, gaps included: 0x1000-0x3000 and 0x5000-0x6000 give 0x1000-0x6000.
        if (!found || from < start) start = from;
        if (!found || to > end) end = to;
        found = true;
    }
    close(file);
    return found;
}

// Process and Module lines share this layout. Address and signature are written in hexadecimal,
// size in bytes and age in decimal.
void WriteImageLine(int file, const char* kind, const char* name, uint64_t load, uint64_t size,
                    const ImageIdentity& identity) {
    static Line line;
    line.Clear();
    line.Text(kind).Text(",").Text(name).Text(",").Hex(load).Text(",").Decimal(static_cast<int64_t>(size));
    line.Text(",").Hex(identity.signature).Text(",").Decimal(identity.age).Text(",").Guid(identity.guid);
    line.Text(",").Text(identity.path).Text("\n");
    line.WriteTo(file);
}

struct ModuleWalk {
    int file;
};

// Called by dl_iterate_phdr for each loaded object. A nonzero return would stop the walk, so an
// object without loadable segments returns 0 as well.
int VisitModule(dl_phdr_info* info, size_t, void* context) {
    const int file = static_cast<ModuleWalk*>(context)->file;
    uint64_t low = UINT64_MAX, high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        if (header.p_vaddr < low) low = header.p_vaddr;
        if (header.p_vaddr + header.p_memsz > high) high = header.p_vaddr + header.p_memsz;
    }
    if (low >= high) return 0;
    // Mappings begin on a page boundary though a segment need not: with 4096-byte pages 0x1234
    // becomes 0x1000. Both bounds are relative to dlpi_addr.
    low &= ~(PageSize() - 1);
    // The program itself is listed without a name.
    const char* path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : g_prepared.selfPath;
    ImageIdentity identity;
    if (crash_detail::LoadedImageIdentity(info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum, identity))
        identity.path = path;
    WriteImageLine(file, "Module", crash_detail::BaseName(path), info->dlpi_addr + low, high - low, identity);
    return 0;
}

void WriteCallStack(int file) {
    void* frames[kMaxStackFrames + kSkippedStackFrames];
    // Ten captured frames leave seven to write; two would give -1, which is raised to 0 so that
    // the Begin and End lines still appear.
    int count = backtrace(frames, kMaxStackFrames + kSkippedStackFrames) - kSkippedStackFrames;
    if (count < 0) count = 0;
    static Line line;
    line.Clear();
    line.Text("CallStack,Begin,").Decimal(count).Text("\n");
    line.WriteTo(file);
    for (int i = 0; i < count; ++i) {
        line.Clear();
        line.Text("CallStack,").Hex(reinterpret_cast<uintptr_t>(frames[kSkippedStackFrames + i])).Text("\n");
        line.WriteTo(file);
    }
    line.Clear();
    line.Text("CallStack,End\n");
    line.WriteTo(file);
}

// A "Name:   1234 kB" value of /proc/meminfo in bytes, 0 when missing.
uint64_t MemInfoBytes(const char* text, const char* name) {
    const size_t nameLength = crash_detail::TextLength(name);
    for (const char* line = text; *line != '\0';) {
        const char* lineEnd = line;
        while (*lineEnd != '\0' && *lineEnd != '\n') ++lineEnd;
        // The colon must follow at once, so a name does not match a longer one that it begins. The
        // length test comes first and keeps the comparison within the line.
        if (static_cast<size_t>(lineEnd - line) > nameLength && std::memcmp(line, name, nameLength) == 0 &&
            line[nameLength] == ':') {
            const char* p = line + nameLength + 1;
            while (p < lineEnd && *p == ' ') ++p;
            // "MemAvailable:    2048 kB" yields 2048 * 1024 = 2097152.
            return crash_detail::ParseUnsigned(p, lineEnd, 10) * 1024;
        }
        line = *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
    }
    return 0;
}

void EchoToDebugOutput(const Line& line, bool inSignalHandler) {
    // The debug output's own path allocates; inside a handler the line goes
    // straight to standard error, where the debug output goes by default.
    if (inSignalHandler) {
        line.WriteTo(STDERR_FILENO);
        return;
    }
    OutputDebugStringA(std::string(line.Data(), line.Size()).c_str());
}

void WriteMemoryLinesTo(int file, bool inSignalHandler) {
    static char memInfo[4096];
    // A failed open leaves the buffer alone, and being static it could still hold the text of an
    // earlier call. Emptied, it makes the system figures 0.
    if (crash_detail::ReadSmallFile("/proc/meminfo", memInfo, sizeof(memInfo)) < 0) memInfo[0] = '\0';
    const uint64_t availablePhysical = MemInfoBytes(memInfo, "MemAvailable");
    const uint64_t commitLimit = MemInfoBytes(memInfo, "CommitLimit");
    const uint64_t committed = MemInfoBytes(memInfo, "Committed_AS");
    // The kernel may have promised more than the limit; the unsigned difference would then wrap to
    // a huge number.
    const uint64_t availableVirtual = commitLimit > committed ? commitLimit - committed : 0;
    ForEachProcess([&](const ProcessInfo& info) {
        char statm[256];
        const long size =
            crash_detail::ReadSmallFile(ProcPath(info.pid, "statm").Text(), statm, sizeof(statm));
        // The process may have ended since its entry was read; it then gets no line.
        if (size <= 0) return;
        const char* p = statm;
        const char* end = statm + size;
        const uint64_t total = crash_detail::ParseUnsigned(p, end, 10);
        while (p < end && *p == ' ') ++p;
        const uint64_t resident = crash_detail::ParseUnsigned(p, end, 10);
        // Address space held without pages behind it counts as reserved,
        // resident pages as committed.
        const uint64_t residentBytes = resident * PageSize();
        const uint64_t totalBytes = total * PageSize();
        static Line line;
        line.Clear();
        line.Text("Memory,").Text(crash_detail::BaseName(info.exe)).Text(",");
        // With 4096-byte pages, 1000 total and 250 resident give 3072000 bytes reserved and
        // 1024000 committed.
        line.Unsigned(totalBytes > residentBytes ? totalBytes - residentBytes : 0).Text(",");
        line.Unsigned(residentBytes).Text(",").Unsigned(availablePhysical).Text(",");
        line.Unsigned(availableVirtual).Text("\n");
        line.WriteTo(file);
        EchoToDebugOutput(line, inSignalHandler);
    });
}

// Days since 1970-01-01 to a calendar date.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 1 March of year 0, so that a leap day ends its year. Day 0 becomes 719468: era
    // 4, day 135080 of it, year 369 of it and day 306 of that year, which comes out as 1 January
    // 1970.
    days += 719468;
    // An era is 400 years or 146097 days. Division rounds toward zero, so negative days are
    // shifted first to round down and keep dayOfEra from going negative.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const uint64_t dayOfEra = static_cast<uint64_t>(days - era * 146097);
    // Takes out the leap days before dividing by 365; the last term keeps the final day of an era
    // in year 399.
    const uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March take 153 days, so shifted is 0 for March and 10 for January.
    const uint64_t shifted = (5 * dayOfYear + 2) / 153;
    day = static_cast<unsigned>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = static_cast<unsigned>(shifted < 10 ? shifted + 3 : shifted - 9);
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// "Veltra_YYYYMMDD_hhmmss.dmp" for the local time now.
void DumpFileName(Line& name) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local = static_cast<int64_t>(now.tv_sec) + g_prepared.utcOffset;
    int64_t seconds = local % 86400;
    int64_t days = local / 86400;
    // The remainder takes the sign of local: -3600 gives seconds -3600 and days 0, corrected to
    // 82800 and -1, or 23:00 on 31 December 1969.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    name.Text("Veltra_").Decimal(year).Padded(month, 2).Padded(day, 2);
    name.Text("_").Padded(static_cast<uint64_t>(seconds / 3600), 2);
    name.Padded(static_cast<uint64_t>(seconds / 60 % 60), 2).Padded(static_cast<uint64_t>(seconds % 60), 2);
    // The name is later read as a C string, so its terminator is added with an explicit length;
    // the one-argument Text would stop before it.
    name.Text(".dmp").Text("\0", 1);
}

bool EqualIgnoringCase(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    // At least one text has ended here; they match only if both have.
    return *a == *b;
}

// Device names ignore case: a file of the folder that differs from the
// dump's name only in case is the dump's file, and its spelling is kept.
void MatchExistingName(int folder, Line& name) {
    alignas(dirent64) static char entries[4096];
    for (;;) {
        const ssize_t size = getdents64(folder, entries, sizeof(entries));
        if (size <= 0) return;
        for (ssize_t at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (!EqualIgnoringCase(entry->d_name, name.Data())) continue;
            // The entry's name lies in entries, so clearing the line does not touch it.
            name.Clear();
            name.Text(entry->d_name).Text("\0", 1);
            return;
        }
    }
}

// The dump folder, made when missing. A symbolic link there is never
// followed, wherever it points: the dump stays inside the device root.
int OpenDumpFolder() {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int folder = open(g_prepared.dumpFolder, kFlags);
    // Only a missing folder is made; a link or a plain file at that path fails with another error,
    // which is passed on.
    if (folder >= 0 || errno != ENOENT) return folder;
    // EEXIST means that the name was taken since the first open. The second open uses the same
    // flags, so it refuses a link too.
    if (mkdir(g_prepared.dumpFolder, 0755) != 0 && errno != EEXIST) return -1;
    return open(g_prepared.dumpFolder, kFlags);
}

}  // namespace

void PrepareCrashDump() {
    // Filled apart and copied at the end, so a failure on the way leaves an earlier good result in
    // place.
    Prepared prepared{};
    std::string folder;
    if (!platform::DevicePathToHost(kDumpFolder, folder) || folder.size() > PATH_MAX) return;
    crash_detail::CopyText(prepared.dumpFolder, sizeof(prepared.dumpFolder), folder.data(), folder.size());
    const ssize_t length = readlink("/proc/self/exe", prepared.selfPath, sizeof(prepared.selfPath) - 1);
    prepared.selfPath[length > 0 ? length : 0] = '\0';
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    prepared.utcOffset = local.tm_gmtoff;
    const long pageSize = sysconf(_SC_PAGESIZE);
    prepared.pageSize = pageSize > 0 ? static_cast<uint64_t>(pageSize) : 4096;
    prepared.ready = true;
    g_prepared = prepared;
}

bool WriteCrashDump(uint32_t code, const CrashExceptionPointers* pointers) {
    const bool inSignalHandler = pointers && pointers->inSignalHandler;
    // Outside a handler the folder and the UTC offset are worked out afresh. Inside one this would
    // allocate, so the values prepared earlier serve.
    if (!inSignalHandler) PrepareCrashDump();
    if (!g_prepared.ready) return false;
    const int folder = OpenDumpFolder();
    if (folder < 0) return false;
    static Line name;
    name.Clear();
    DumpFileName(name);
    MatchExistingName(folder, name);
    // Opened relative to the folder descriptor, so the folder's path is not resolved a second
    // time. O_NOFOLLOW turns away a link under the dump's name.
    const int file = openat(folder, name.Data(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    close(folder);
    if (file < 0) return false;

    static Line exception;
    exception.Clear();
    exception.Text("ExceptionInfo,").Hex(code).Text(",").Hex(pointers ? pointers->address : 0).Text("\n");
    exception.WriteTo(file);
    WriteProcessLines(file);
    WriteModuleLines(file);
    WriteCallStack(file);
    WriteMemoryLinesTo(file, inSignalHandler);
    fsync(file);
    close(file);
    return true;
}

void WriteProcessLines(int file) {
    ForEachProcess([file](const ProcessInfo& info) {
        uint64_t start = 0, end = 0;
        // A process whose maps cannot be read, or show no mapping of its executable, gets no line.
        if (!ExecutableRange(info, start, end)) return;
        ImageIdentity identity;
        // The link under /proc leads to the running image even when the file at info.exe has been
        // replaced or deleted. If it cannot be opened, the line is still written.
        const int image = open(ProcPath(info.pid, "exe").Text(), O_RDONLY | O_CLOEXEC);
        if (image >= 0) {
            if (crash_detail::FileImageIdentity(image, identity)) identity.path = info.exe;
            close(image);
        }
        WriteImageLine(file, "Process", crash_detail::BaseName(info.exe), start, end - start, identity);
    });
}

void WriteModuleLines(int file) {
    ModuleWalk walk{file};
    dl_iterate_phdr(VisitModule, &walk);
}

// For use outside a handler, because the echo then goes through OutputDebugStringA, which
// allocates.
void WriteMemoryLines(int file) {
    WriteMemoryLinesTo(file, false);
}

}  // namespace Veltra
