// The small script classes the pages, dialogs and services share: the
// boolean out-parameter, the data services' query enumerations and
// interfaces, the digit function, the log handle, and the types the module
// only passes through.
#include <stdexcept>

#include "CoreModule.h"
#include "corvane/Log.h"
#include "corvane/event.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/database/Query.h"

namespace Veltra::swig {

namespace {

using Veltra::Services::Database::BooleanOperator;
using Veltra::Services::Database::IWhereCondition;
using Veltra::Services::Database::Operator;
using Veltra::Services::Database::SortDirection;
using WhereConditionPtr = boost::shared_ptr<IWhereCondition>;

// Classes that only hold constants (the enumerations) or a module function.
template <class T>
struct Holder {
    static inline swig_lua_class* bases[] = {nullptr};
    static inline void* scriptType = nullptr;
    static swig_lua_class Class(const char* name, bool withSlot) {
        return {name,    B::Slot<T>,   nullptr,
                nullptr, kNoMethods,   kNoAttributes,
                bases,   kNoBaseNames, withSlot ? &scriptType : nullptr};
    }
};

struct NumberUtilities {};

swig_lua_class g_operatorClass = Holder<Operator>::Class("Operator", false);
swig_lua_class g_booleanOperatorClass = Holder<BooleanOperator>::Class("BooleanOperator", false);
swig_lua_class g_sortDirectionClass = Holder<SortDirection>::Class("SortDirection", false);
swig_lua_class g_resultClass =
    Holder<Veltra::Services::Database::DatabaseOperationResult>::Class("DatabaseOperationResult", false);
swig_lua_class g_numberUtilitiesClass = Holder<NumberUtilities>::Class("NumberUtilities", true);
swig_lua_class g_scopedLogClass = Holder<Log::IScopedLog>::Class("IScopedLog", true);

// SetCondition: the value picks the form; a date object first, then a
// boolean, then a number (or numeric string), else text.
constexpr auto kDateCondition =
    static_cast<void (IWhereCondition::*)(const BString&, Operator, boost::gregorian::date)>(
        &IWhereCondition::SetCondition);
constexpr auto kBoolCondition =
    static_cast<void (IWhereCondition::*)(const BString&, Operator, bool)>(&IWhereCondition::SetCondition);
constexpr auto kIntCondition =
    static_cast<void (IWhereCondition::*)(const BString&, Operator, int)>(&IWhereCondition::SetCondition);
constexpr auto kTextCondition =
    static_cast<void (IWhereCondition::*)(const BString&, Operator, const BString&)>(
        &IWhereCondition::SetCondition);

// The condition shares the script object's ownership of the other one.
void Join(IWhereCondition& condition, BooleanOperator op, WhereConditionPtr& other) {
    if (!other) throw std::invalid_argument("Invalid argument 3");
    condition.Join(op, other);
}

const swig_lua_method kWhereConditionMethods[] = {
    {"SetCondition", B::Overload<"IWhereCondition_SetCondition", B::Case<kDateCondition>,
                                 B::Case<kBoolCondition>, B::Case<kIntCondition>, B::Case<kTextCondition>>},
    {"Join", B::Fn<&Join>},
    {nullptr, nullptr},
};
swig_lua_class* g_whereConditionBases[] = {nullptr};
void* g_pvWhereConditionSwigType = nullptr;
swig_lua_class g_whereConditionClass = {
    "IWhereCondition",
    B::Slot<IWhereCondition>,
    nullptr,
    nullptr,
    kWhereConditionMethods,
    kNoAttributes,
    g_whereConditionBases,
    kNoBaseNames,
    &g_pvWhereConditionSwigType,
};

const swig_lua_method kSortByMethods[] = {
    {"SORTBY", B::Fn<&Veltra::Services::Database::ISortBy::SORTBY>},
    {nullptr, nullptr},
};
swig_lua_class* g_sortByBases[] = {nullptr};
void* g_pvSortBySwigType = nullptr;
swig_lua_class g_sortByClass = {
    "ISortBy",
    B::Slot<Veltra::Services::Database::ISortBy>,
    nullptr,
    nullptr,
    kSortByMethods,
    kNoAttributes,
    g_sortByBases,
    kNoBaseNames,
    &g_pvSortBySwigType,
};

// The digit at a decimal position counted from the right (1 the units; a
// position of 1 or less reads the units) of the number's magnitude; 0
// beyond its digits.
int GetDigit(int number, int position) {
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    for (int p = 1; p < position; ++p) {
        if (magnitude == 0) return 0;
        magnitude /= 10;
    }
    return static_cast<int>(magnitude % 10);
}

const TypeEntry kUtilityEntries[] = {
    B::Entry<Log::IScopedLog>("_p_Veltra__Log__IScopedLog", "Veltra::Log::IScopedLog *", &g_scopedLogClass),
    B::Entry<NumberUtilities>("_p_Veltra__Services__NumberUtilities", "Veltra::Services::NumberUtilities *",
                              &g_numberUtilitiesClass),
    B::Entry<BooleanOperator>("_p_Veltra__database__BooleanOperator", "Veltra::database::BooleanOperator *",
                              &g_booleanOperatorClass),
    B::Entry<Veltra::Services::Database::DatabaseOperationResult>(
        "_p_Veltra__database__DatabaseOperationResult", "Veltra::database::DatabaseOperationResult *",
        &g_resultClass),
    B::Entry<Veltra::Services::Database::ISortBy>("_p_Veltra__database__ISortBy",
                                                  "Veltra::database::ISortBy *", &g_sortByClass),
    B::Entry<IWhereCondition>("_p_Veltra__database__IWhereCondition", "Veltra::database::IWhereCondition *",
                              &g_whereConditionClass),
    B::Entry<Operator>("_p_Veltra__database__Operator", "Veltra::database::Operator *", &g_operatorClass),
    B::Entry<SortDirection>("_p_Veltra__database__SortDirection", "Veltra::database::SortDirection *",
                            &g_sortDirectionClass),
    // The same class as the engine module's.
    nuvex::swig::OutParamBoolClass<CoreModule>::Entry(),
};

// Types whose classes, where scripts need them, come from other modules.
const TypeEntry kPassThroughEntries[] = {
    B::Entry<boost::gregorian::date>("_p_boost__gregorian__date", "boost::gregorian::date *", nullptr),
    B::Entry<WhereConditionPtr>("_p_boost__shared_ptrT_Veltra__database__IWhereCondition_t",
                                "boost::shared_ptr<Veltra::database::IWhereCondition > *", nullptr),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
};

}  // namespace

int NumberUtilities_GetDigit(lua_State* L) {
    return B::Fn<&GetDigit>(L);
}

const TypeTable kUtilityTypes = {kUtilityEntries, std::size(kUtilityEntries)};
const TypeTable kPassThroughTypes = {kPassThroughEntries, std::size(kPassThroughEntries)};

}  // namespace Veltra::swig
