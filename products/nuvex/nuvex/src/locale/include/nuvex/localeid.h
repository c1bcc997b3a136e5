// The fixed language table: Windows language identifiers (LCID) and the
// locale codes that name the string-table files. The shell turns the system's
// UI language into a code through it when a package is loaded.
#pragma once

namespace nuvex {

class LocaleID {
public:
    // The rows carry no name: only the code and the LCID are kept.
    constexpr LocaleID(const char16_t* name, const char16_t* code, int lcid) noexcept
        : m_code(code), m_lcid(lcid) {
        static_cast<void>(name);
    }

    const char16_t* GetCode() const noexcept { return m_code; }
    int GetLCID() const noexcept { return m_lcid; }

    // 30 rows.
    static int GetLocaleIDCount() noexcept;
    // The row at index; an index outside the table gives row 0 ("en-us").
    static const LocaleID& GetLocaleIDByIndex(int index) noexcept;
    // The first row whose LCID is lcid, else the first whose LCID is lcid's
    // primary language (lcid & 0x3FF), else the "en-us" row (1033).
    static const LocaleID& GetLocaleIDByLCID(int lcid) noexcept;

private:
    const char16_t* m_code;
    int m_lcid;
};

}  // namespace nuvex
