#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    namespace fs = std::filesystem;
    const char* base = std::getenv("VELTRA_TEST_TMP");
    fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(parent);
    std::string pattern = (parent / "device-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    setenv("VELTRA_DEVICE_ROOT", pattern.c_str(), 1);
    // The GL driver draws on the calling thread and keeps no shader cache on
    // disk: no driver threads are left running when the leak checker stops the
    // process at exit, and tests never write outside their own folders.
    setenv("LP_NUM_THREADS", "0", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);

    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    if (!std::getenv("VELTRA_KEEP_TEST_ROOT")) fs::remove_all(pattern, ec);
    return result;
}
