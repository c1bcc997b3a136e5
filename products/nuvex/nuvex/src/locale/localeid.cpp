/*
 * Maps Windows language identifiers to locale codes through a fixed table of constants. Both
 * lookups return a reference to a row of that table and fall back to "en-us", so callers need no
 * null test and may keep the reference.
 */
#include "nuvex/localeid.h"

#include <iterator>

namespace nuvex {

namespace {

// The low ten bits of an LCID hold the primary language: 0x0407 & 0x3FF is 7.
constexpr int kPrimaryLanguageMask = 0x3FF;
constexpr int kEnglishUnitedStates = 1033;

// The order matters: lookups return the first matching row, so the second
// "ar-sa" row is never found by its LCID.
constexpr LocaleID kLocales[] = {
    {nullptr, u"en-us", 1033}, {nullptr, u"zh-tw", 1028},        {nullptr, u"ca-es", 1027},
    {nullptr, u"cs-cz", 1029}, {nullptr, u"da-dk", 1030},        {nullptr, u"de-de", 1031},
    {nullptr, u"el-gr", 1032}, {nullptr, u"es-es_tradnl", 1034}, {nullptr, u"fi-fl", 1035},
    {nullptr, u"fr-fr", 1036}, {nullptr, u"hu-hu", 1038},        {nullptr, u"it-it", 1040},
    {nullptr, u"ja-jp", 1041}, {nullptr, u"ko-kr", 1042},        {nullptr, u"nl-nl", 1043},
    {nullptr, u"nb-no", 1044}, {nullptr, u"pl-pl", 1045},        {nullptr, u"pt-br", 1046},
    {nullptr, u"ro-ro", 1048}, {nullptr, u"ru-ru", 1049},        {nullptr, u"sk-sk", 1051},
    {nullptr, u"sv-se", 1053}, {nullptr, u"tr-tr", 1055},        {nullptr, u"zh-cn", 2052},
    {nullptr, u"en-gb", 2057}, {nullptr, u"pt-pt", 2070},        {nullptr, u"es-es", 3082},
    {nullptr, u"ar-sa", 1025}, {nullptr, u"ar-sa", 1025},        {nullptr, u"he-he", 1037},
};

constexpr int kLocaleCount = static_cast<int>(std::size(kLocales));
// Stops the build when a row is added or lost, as the header and the tests state the same count.
static_assert(kLocaleCount == 30);

const LocaleID* FindByLCID(int lcid) {
    for (const LocaleID& row : kLocales) {
        if (row.GetLCID() == lcid) return &row;
    }
    return nullptr;
}

}  // namespace

int LocaleID::GetLocaleIDCount() noexcept {
    return kLocaleCount;
}

const LocaleID& LocaleID::GetLocaleIDByIndex(int index) noexcept {
    return index >= 0 && index < kLocaleCount ? kLocales[index] : kLocales[0];
}

const LocaleID& LocaleID::GetLocaleIDByLCID(int lcid) noexcept {
    // Tried in this order. 0x0C0C has no row, nor has its masked value 12, so 1033 answers. Every
    // row's LCID is above 0x3FF, so the masked candidate can match only if a row with a bare
    // primary language is added.
    for (int candidate : {lcid, lcid & kPrimaryLanguageMask, kEnglishUnitedStates}) {
        if (const LocaleID* row = FindByLCID(candidate)) return *row;
    }
    return kLocales[0];
}

}  // namespace nuvex
