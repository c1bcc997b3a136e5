// The failure the data services throw when their store fails: the store's
// HRESULT (written "0x%x") or a message, with the throwing method's fully
// qualified name and source line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "corvane/BString.h"

namespace Veltra::Services::Database {

class Exception : public std::exception {
public:
    Exception(int32_t hr, const char* function, int32_t line)
        : m_Description(HexDescription(hr)),
          m_Function(Bstrlib::BString::__ASCIIToBString(function)),
          m_Line(line),
          m_What(Describe()) {}
    Exception(const Bstrlib::BString& message, const char* function, int32_t line)
        : m_Description(message),
          m_Function(Bstrlib::BString::__ASCIIToBString(function)),
          m_Line(line),
          m_What(Describe()) {}

    // "<function>(<line>): <description>", the text a script sees when the
    // failure leaves through a script call.
    const char* what() const noexcept override { return m_What.c_str(); }

    Bstrlib::BString m_Description;
    Bstrlib::BString m_Function;
    int32_t m_Line;

private:
    std::string Describe() const {
        return m_Function.ToUtf8() + "(" + std::to_string(m_Line) + "): " + m_Description.ToUtf8();
    }

    std::string m_What;

    static Bstrlib::BString HexDescription(int32_t hr) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(hr));
        return Bstrlib::BString::__ASCIIToBString(text);
    }
};

}  // namespace Veltra::Services::Database
