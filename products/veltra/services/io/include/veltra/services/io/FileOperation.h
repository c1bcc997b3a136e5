// The file operations scripts are given: whether a file is there, deleting
// files and empty folders, moving a file onto another, and a file's size.
// Stateless.
#pragma once

namespace Veltra::Services::IO {

class FileOperation {
public:
    // False only when the file or a folder on its path is missing.
    bool FindFile(const char16_t* path);
    // The system refuses folders that are not empty.
    bool DelDir(const char16_t* path);
    // A read-only file loses the bit first.
    bool DelFile(const char16_t* path);
    // Replaces an existing target (read-only or not) in one step; a move that
    // fails leaves both files as they were.
    bool Move(const char16_t* source, const char16_t* target);
    // -1 when the file cannot be opened or its size read.
    int FileSize(const char16_t* path);
};

}  // namespace Veltra::Services::IO
