// The mail and HTML fixtures of the tests, read whole.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace messaging_test {

// A file below tests/fixture, as bytes.
inline std::string ReadFixture(const std::string& path) {
    std::ifstream file(std::string(MAIL_FIXTURES) + "/" + path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace messaging_test
