// Script classes of the string tables: Locale (a movie's locale, the global
// "Locale"), Language (a string table) and shared_ptrLanguage (a counted hold
// on one), with the module function Language_Create through which scripts load
// a table from an XLIFF file and link it into a locale as a fall-back.
#include <boost/shared_ptr.hpp>
#include <memory>

#include "EngineModule.h"
#include "nuvex/Language.h"
#include "nuvex/Locale.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using LanguagePtr = boost::shared_ptr<Language>;

void* g_pvLanguageSwigType = nullptr;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// A wide C string argument, where nil stands for no text at all.
class OptionalText {
public:
    OptionalText(lua_State* L, int pos) : m_present(!lua_isnil(L, pos)) {
        if (m_present) m_text = Arg<EngineModule, Bstrlib::BString>::Read(L, pos);
    }
    const char16_t* Get() const { return m_present ? static_cast<const char16_t*>(m_text) : nullptr; }

private:
    bool m_present;
    Bstrlib::BString m_text;
};

// Nil names the package's own table.
int GetLanguagePath(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        const Locale* self = detail::ReadSelf<EngineModule, const Locale>(L, failed);
        if (failed) return 0;
        const OptionalText name(L, 2);
        return B::Push(L, self->GetLanguagePath(name.Get()));
    });
}

constexpr auto kLinkLanguage = static_cast<bool (Locale::*)(const LanguagePtr&)>(&Locale::Link);

const swig_lua_method kLocaleMethods[] = {
    {"GetString", B::Fn<&Locale::GetString>},
    {"GetLanguagePath", GetLanguagePath},
    {"Link", B::Fn<kLinkLanguage>},
    {nullptr, nullptr},
};
swig_lua_class* kLocaleBases[] = {nullptr};
swig_lua_class g_localeClass = {
    "Locale",      B::Slot<Locale>, nullptr,      B::Delete<Locale>,     kLocaleMethods,
    kNoAttributes, kLocaleBases,    kNoBaseNames, &Locale::s_pvSwigType,
};

swig_lua_class* kLanguageBases[] = {nullptr};
swig_lua_class g_languageClass = {
    "Language",    B::Slot<Language>, nullptr,      B::Delete<Language>,   kNoMethods,
    kNoAttributes, kLanguageBases,    kNoBaseNames, &g_pvLanguageSwigType,
};

// A nil path traces "wszPath" and gives an empty holder; a file that does not
// load gives a holder of an empty table.
int CreateFrom(lua_State* L, int pos) {
    const OptionalText path(L, pos);
    return B::Push(L, Owned<LanguagePtr>{new LanguagePtr(Language::Create(path.Get()))});
}

// The object it is called on is only checked.
int CreateMethod(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        detail::TryConvert<EngineModule, LanguagePtr>(L, 1, &failed);
        if (failed) return 0;
        return CreateFrom(L, 2);
    });
}

// The language is a part of the holder it was taken from, which keeps the
// holder alive as long as the script keeps the language.
Dependent<Language> Deref(LanguagePtr& holder) {
    return {holder.get()};
}

// The constructor form taking a language (or nil). A language reaches scripts
// only from a holder's __deref__, and that holder already owns it. The new
// holder shares that ownership: a second, independent owner would delete the
// language twice. A language whose holder is unknown is refused.
struct FromLanguage {
    static constexpr int count = 1;

    static bool Matches(lua_State* L) { return Arg<EngineModule, Language*>::Matches(L, 1); }

    static int Wrapper(lua_State* L) {
        return Guarded(L, [L](int& failed) {
            Language* language = detail::TryConvert<EngineModule, Language>(L, 1, &failed);
            if (failed) return 0;
            auto holder = std::make_unique<LanguagePtr>();
            if (language) {
                const swig_lua_userdata* owner = ToUserdata(L, 1)->owner;
                if (!owner || owner->type != B::TypeOf<LanguagePtr>() ||
                    static_cast<LanguagePtr*>(owner->ptr)->get() != language) {
                    failed = 1;
                    return 0;
                }
                *holder = *static_cast<LanguagePtr*>(owner->ptr);
            }
            return B::Push(L, Owned<LanguagePtr>{holder.release()});
        });
    }
};

const swig_lua_method kHolderMethods[] = {
    {"__deref__", B::Fn<&Deref>},
    {"Create", CreateMethod},
    {nullptr, nullptr},
};
swig_lua_class* kHolderBases[] = {nullptr};
swig_lua_class g_holderClass = {
    "shared_ptrLanguage",
    B::Slot<LanguagePtr>,
    B::Overload<"new_shared_ptrLanguage", B::CtorCase<LanguagePtr>, FromLanguage,
                B::CtorCase<LanguagePtr, const LanguagePtr&>>,
    B::Delete<LanguagePtr>,
    kHolderMethods,
    kNoAttributes,
    kHolderBases,
    kNoBaseNames,
    nullptr,
};

const TypeEntry kEntries[] = {
    B::Entry<LanguagePtr>("_p_boost__shared_ptrT_nuvex__Language_t", "boost::shared_ptr<nuvex::Language > *",
                          &g_holderClass),
    B::Entry<Language>("_p_nuvex__Language", "nuvex::Language *", &g_languageClass),
    B::Entry<Locale>("_p_nuvex__Locale", "nuvex::Locale *", &g_localeClass),
};

}  // namespace

const TypeTable kLocaleTypes = {kEntries, std::size(kEntries)};

int Language_Create(lua_State* L) {
    return Guarded(L, [L] { return CreateFrom(L, 1); });
}

}  // namespace nuvex::swig
