// Makes an SQLite file anew from a text of SQL statements.
//
//     make_catalogue cities.sql cities.db
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_catalogue statements.sql output.db\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "make_catalogue: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream statements;
    // The whole script is held in memory because sqlite3_exec takes it as one NUL-terminated
    // string.
    statements << in.rdbuf();

    const std::filesystem::path output(argv[2]);
    std::error_code ec;
    // Errors land in ec and are passed over: for a bare "cities.db" the parent path is empty, and
    // a folder that can't be made shows up when the open fails.
    std::filesystem::create_directories(output.parent_path(), ec);
    std::filesystem::remove(output, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::cerr << "make_catalogue: cannot create " << argv[2] << "\n";
        // A failed open can still hand back a handle, which has to be closed.
        sqlite3_close(db);
        return 1;
    }
    char* error = nullptr;
    const int result = sqlite3_exec(db, statements.str().c_str(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) std::cerr << "make_catalogue: " << (error ? error : "failed") << "\n";
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK) {
        // Statements before the failing one may already be in the file, so the partial catalogue
        // is deleted, after the close has released it.
        std::filesystem::remove(output, ec);
        return 1;
    }
    return 0;
}
