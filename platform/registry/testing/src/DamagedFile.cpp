/*
 * Settles a store into its single database file, then rewrites that file from a damaged copy built
 * in memory. The random bytes are seeded with the file's length, so files of equal length get the
 * same ones.
 */
#include "platform/testing/DamagedFile.h"

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

namespace platform::testing {

const char* DamageName(Damage damage) {
    switch (damage) {
        case Damage::Emptied:
            return "emptied";
        case Damage::Truncated:
            return "truncated";
        case Damage::Pages:
            return "damaged pages";
        default:
            return "garbage";
    }
}

std::string HostFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool DamageStoreFile(const std::string& path, Damage damage) {
    sqlite3* db = nullptr;
    const bool settled =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The handle is closed even when opening failed, since SQLite may still have allocated one;
    // closing null does nothing.
    if (sqlite3_close(db) != SQLITE_OK || !settled) return false;
    // A log left here could be replayed over the damaged file and undo the damage.
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    const std::string bytes = HostFileBytes(path);
    if (bytes.empty()) return false;
    // Stays empty for Emptied, so the truncating open below leaves no bytes.
    std::string damaged;
    if (damage == Damage::Truncated) damaged = bytes.substr(0, bytes.size() / 2);
    if (damage == Damage::Garbage || damage == Damage::Pages) {
        // The stores keep SQLite's page size of 4096 bytes.
        if (damage == Damage::Pages) damaged = bytes.substr(0, 4096);
        std::mt19937 random(static_cast<unsigned>(bytes.size()));
        while (damaged.size() < bytes.size()) damaged += static_cast<char>(random());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace platform::testing
