// What every fuzz target shares: a behaviour check that stops the run with the
// failed condition (libFuzzer then keeps the input as a crash), and a device
// root of its own for the readers that take files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "behaviour check failed: %s at %s:%d\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (0)

namespace fuzz {

// Writes a text to the error output with every unit outside printable ASCII
// as \uXXXX, to say what a failed check was looking at.
inline void Note(const char* label, std::u16string_view text) {
    std::fprintf(stderr, "note: %s: \"", label);
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7f)
            std::fputc(int(unit), stderr);
        else
            std::fprintf(stderr, "\\u%04x", unsigned(unit));
    }
    std::fprintf(stderr, "\"\n");
}

// Points the device layer at a fresh temporary folder, removed at exit, unless
// the environment already names one.
inline void UseTemporaryDevice() {
    if (std::getenv("VELTRA_DEVICE_ROOT")) return;
    static std::string root = (std::filesystem::temp_directory_path() / "veltra-fuzz-XXXXXX").string();
    if (!mkdtemp(root.data())) std::abort();
    setenv("VELTRA_DEVICE_ROOT", root.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
}

}  // namespace fuzz

// Gives a target that reads files a device root of its own.
#define FUZZ_USES_DEVICE()                               \
    extern "C" int LLVMFuzzerInitialize(int*, char***) { \
        fuzz::UseTemporaryDevice();                      \
        return 0;                                        \
    }
