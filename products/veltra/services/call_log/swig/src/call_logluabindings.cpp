// The call_log_database_svc module. Calls are counted: every script handle to
// a call and every entry of a result holds a reference, so a call stays valid
// for as long as a script keeps it, whatever becomes of the result it came
// from. The types it only passes through (Time, optionalstring, the query
// interfaces, the contact, the engine's) take their classes from the modules
// that define them.
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/call_log/CallLogDatabase.h"
#include "veltra/services/call_log/CallLogScriptModule.h"
#include "veltra/services/database/QueryResultClass.h"

namespace Veltra::Services::CallLog::swig {
// Exposes the call log to Lua by describing each C++ type in static tables and handing them to the
// module opener in one definition. Method, attribute and base-name tables feed a class record per
// type; the type entries then tie each record to its C++ type, its type strings and the bases its
// pointer converts to. A script typically makes a database and a condition, gets a snapshot from
// Select, and reads calls from it through the query-result methods or the vector functions, which
// share one array. CallLogModule itself is only declared: it is the tag that makes all the binder
// templates used here belong to this module.
struct CallLogModule;
}  // namespace Veltra::Services::CallLog::swig

// A generator's handlers get a call as a counted handle of their own.
template <>
struct corvane::LuaEventArg<const Veltra::Services::CallLog::CallLogContact*> {
    // The const_cast is needed because Counted takes a plain pointer, as taking a reference
    // changes the call's count; the call's public methods leave its data alone. The specialization
    // stands ahead of the generator types below because it must be declared before anything
    // instantiates LuaEventArg for calls. Binder is spelled out since the alias B comes later.
    static void Push(const LuaStateData& d, const Veltra::Services::CallLog::CallLogContact* call) {
        nuvex::swig::Binder<Veltra::Services::CallLog::swig::CallLogModule>::Push(
            d.L, nuvex::swig::Counted<Veltra::Services::CallLog::CallLogContact>{
                     const_cast<Veltra::Services::CallLog::CallLogContact*>(call)});
    }
};

namespace Veltra::Services::CallLog::swig {

namespace {

using B = nuvex::swig::Binder<CallLogModule>;
using Bstrlib::BString;
using nuvex::swig::Counted;
using nuvex::swig::Dependent;
using nuvex::swig::Owned;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;

using Call = CallLogContact;
using CallDatabase = Database::IDatabase<Call>;
using CallResult = Database::IQueryResult<Call>;
using CallCollection = ICollection<Call>;
using CallSnapshot = SimplePtrQueryResult<Call>;
using CallVector = CountedPtrVector<Call>;
using Records = nuvex::swig::lists::ItemList<CallLogModule, Call>;
using QueryResult = Database::swig::QueryResultClass<CallLogModule, Call>;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
// Holds nothing but the end marker: these tables carry no length, so a class without attributes
// still points at a terminated table.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
// Goes with a bases array that is likewise a single null, for classes that inherit from nothing.
const char* const kNoBaseNames[] = {nullptr};

// The contact of a call, with a reference to the call that owns it: the
// contact stays valid while the script holds this object or the contact.
struct OptionalPoomContact {
    // A borrowed pointer without a reference of its own; it is good only as long as the call below
    // is held.
    corvane::optional<PoomContact*> contact;
    // Keeps the call, whose m_Contact in turn holds the reference to the contact.
    boost::intrusive_ptr<Call> call;
};

// Gives the item, front and back readers one way to hand out a call. A null entry, which the
// vector may hold, goes through as a null handle.
Counted<Call> CountedCall(Call* call) {
    return {call};
}

// IDatabaseCallLogContact

// The result of a selection is the snapshot itself, so that scripts reach its
// vector as well; nil when the database gives none.
boost::intrusive_ptr<CallSnapshot> Select(CallDatabase& database, Database::IWhereCondition* where,
                                          Database::ISortBy* sortBy) {
    // Held in a counted pointer until the returned one has taken its own reference, so the
    // snapshot cannot die between the two. The cast succeeds for CallLogDatabase, whose Select
    // builds a SimplePtrQueryResult; a null result or one of another type becomes a null pointer.
    boost::intrusive_ptr<CallResult> result = database.Select(where, sortBy);
    return boost::intrusive_ptr<CallSnapshot>(dynamic_cast<CallSnapshot*>(result.get()));
}

// The Select above goes in as a template argument, so scripts get the snapshot type rather than
// the bare interface. CallLogDatabase inherits this class, which is why its own method table lists
// only what it adds.
swig_lua_class g_databaseBaseClass =
    Database::swig::DatabaseClass<CallLogModule, Call, &Select>::Class("IDatabaseCallLogContact");

// CallLogDatabase

const swig_lua_method kDatabaseMethods[] = {
    {"DeleteAll", B::Fn<&CallLogDatabase::DeleteAll>},
    {"GetLastNumberOfCalls", B::Fn<&CallLogDatabase::GetLastNumberOfCalls>},
    {"SetLastNumberOfCalls", B::Fn<&CallLogDatabase::SetLastNumberOfCalls>},
    {nullptr, nullptr},
};
// Reads and writes pass through the same accessors as the methods. The limit counts records before
// the filter is applied: with 20 and the Missed filter, Select reads the first 20 records and may
// return far fewer calls, while 0 reads the whole log.
const swig_lua_attribute kDatabaseAttributes[] = {
    {"LastNumberOfCalls", B::Fn<&CallLogDatabase::GetLastNumberOfCalls>,
     B::Fn<&CallLogDatabase::SetLastNumberOfCalls>},
    {nullptr, nullptr, nullptr},
};
// Must stay the string that the IDatabase entry in kEntries carries, since the base class is named
// here by text and not by pointer.
const char* const kDatabaseBaseNames[] = {"Veltra::database::IDatabase< Veltra::database::CallLogContact > *",
                                          nullptr};
// One slot for each base name and a closing null. The array is writable and starts empty because
// SWIG's Lua runtime resolves the names into it, so both arrays must grow together when a base is
// added.
swig_lua_class* g_databaseBases[] = {nullptr, nullptr};
void* g_pvDatabaseSwigType = nullptr;
// Scripts construct and delete this type themselves. Deleting it runs ~CallLogDatabase, which
// unmounts the volume that the first selection left mounted, so a script that keeps its database
// saves later selections the mounting.
swig_lua_class g_databaseClass = {
    "CallLogDatabase",     B::Slot<CallLogDatabase>, B::Ctor<CallLogDatabase>, B::Delete<CallLogDatabase>,
    kDatabaseMethods,      kDatabaseAttributes,      g_databaseBases,          kDatabaseBaseNames,
    &g_pvDatabaseSwigType,
};

// CallLogWhereCondition

void SetFilter(CallLogWhereCondition& condition, const BString& field, Database::Operator op, int value) {
    // SetCondition has four overloads and B::Fn needs a single function, so this picks the integer
    // form, the only one that can succeed. The field "Filter" with Equals and 1 keeps missed
    // calls; a value such as 7 is stored without complaint and then passes no call.
    condition.SetCondition(field, op, value);
}

// A call-log condition joins nothing; scripts reach that answer with any
// condition (the shared form of the core module's Join is not theirs to make).
void Join(CallLogWhereCondition& condition, Database::BooleanOperator op, Database::IWhereCondition*) {
    // The null loses nothing, as the native Join throws before it looks at its arguments. Wrapping
    // the script's pointer in a shared_ptr instead would give it a second owner, which would
    // delete it.
    condition.Join(op, nullptr);
}

const swig_lua_method kConditionMethods[] = {
    {"SetCondition", B::Fn<&SetFilter>},
    {"Join", B::Fn<&Join>},
    {nullptr, nullptr},
};
const char* const kConditionBaseNames[] = {"Veltra::database::IWhereCondition *", nullptr};
swig_lua_class* g_conditionBases[] = {nullptr, nullptr};
void* g_pvConditionSwigType = nullptr;
// Select only reads the condition while it runs and the snapshot does not keep it, so a script may
// drop or change its condition after a selection without affecting the result.
swig_lua_class g_conditionClass = {
    "CallLogWhereCondition",
    B::Slot<CallLogWhereCondition>,
    B::Ctor<CallLogWhereCondition>,
    B::Delete<CallLogWhereCondition>,
    kConditionMethods,
    kNoAttributes,
    g_conditionBases,
    kConditionBaseNames,
    &g_pvConditionSwigType,
};

// CallLogContact

Owned<OptionalPoomContact> GetPoomContact(Call& call) {
    // Taking the address of the call makes a new counted reference, which lasts until the script's
    // object is deleted. An object is made even when nobody owns the number; HasValue then answers
    // false.
    return {new OptionalPoomContact{call.GetPoomContact(), &call}};
}

// Nothing here changes a call. GetPoomContact is the free function above and not the member,
// because the member's bare pointer would not keep the call alive. The four text getters return
// optionals, so a missing number or name differs from an empty one.
const swig_lua_method kCallMethods[] = {
    {"GetStartTime", B::Fn<&Call::GetStartTime>},
    {"GetEndTime", B::Fn<&Call::GetEndTime>},
    {"IOMMissedCall", B::Fn<&Call::IOMMissedCall>},
    {"IOMIncomingCall", B::Fn<&Call::IOMIncomingCall>},
    {"IOMOutgoingCall", B::Fn<&Call::IOMOutgoingCall>},
    {"GetOutgoing", B::Fn<&Call::GetOutgoing>},
    {"GetConnected", B::Fn<&Call::GetConnected>},
    {"GetEnded", B::Fn<&Call::GetEnded>},
    {"GetRoaming", B::Fn<&Call::GetRoaming>},
    {"GetNumber", B::Fn<&Call::GetNumber>},
    {"GetName", B::Fn<&Call::GetName>},
    {"GetNameType", B::Fn<&Call::GetNameType>},
    {"GetNote", B::Fn<&Call::GetNote>},
    {"GetPoomContact", B::Fn<&GetPoomContact>},
    {nullptr, nullptr},
};
swig_lua_class* g_callBases[] = {nullptr};
void* g_pvCallSwigType = nullptr;
// Handles to calls are always counted: the release callback frees them.
swig_lua_class g_callClass = {
    "CallLogContact", B::Slot<Call>, nullptr,      nullptr,           kCallMethods,
    kNoAttributes,    g_callBases,   kNoBaseNames, &g_pvCallSwigType,
};

// optionalPoomContact_p

bool HasContact(OptionalPoomContact& optional) {
    return optional.contact.has_value();
}

// The contact, a part of the optional (which keeps the call and so the
// contact); nil when there is none.
Dependent<PoomContact> GetContact(OptionalPoomContact& optional) {
    // The null stands in for a missing contact, so value() is not called on an empty optional.
    return {optional.contact.has_value() ? optional.contact.value() : nullptr};
}

// Written by hand, unlike HasValue, so that the missing contact can be answered on the Lua stack
// directly.
int GetContactValue(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        OptionalPoomContact* self =
            nuvex::swig::detail::ReadSelf<CallLogModule, OptionalPoomContact>(L, failed);
        // ReadSelf reports an unusable first argument through failed, which belongs to Guarded;
        // the body must leave before it touches self.
        if (failed) return 0;
        PoomContact* contact = GetContact(*self).ptr;
        if (!contact) {
            // An explicit nil with a count of 1, so the script receives one value; returning 0
            // would give it none at all, which Lua treats differently in an argument list.
            lua_pushnil(L);
            return 1;
        }
        // Dependent and not Owned: the reference belongs to the call, so the script's handle must
        // not delete the contact.
        return B::Push(L, Dependent<PoomContact>{contact});
    });
}

const swig_lua_method kOptionalContactMethods[] = {
    {"HasValue", B::Fn<&HasContact>},
    {"GetValue", GetContactValue},
    {nullptr, nullptr},
};
swig_lua_class* g_optionalContactBases[] = {nullptr};
void* g_pvOptionalContactSwigType = nullptr;
// No constructor, as scripts get these only from a call's GetPoomContact. Deletion is needed,
// because destroying the object is what releases its reference to the call.
swig_lua_class g_optionalContactClass = {
    "optionalPoomContact_p",
    B::Slot<OptionalPoomContact>,
    nullptr,
    B::Delete<OptionalPoomContact>,
    kOptionalContactMethods,
    kNoAttributes,
    g_optionalContactBases,
    kNoBaseNames,
    &g_pvOptionalContactSwigType,
};

// ICollectionCallLogContact, IQueryResultCallLogContact

// A call of a collection, counted; nil outside the collection.
Counted<Call> GetCollectionItem(CallCollection& collection, int index) {
    // Works on the collection interface, so the collection class and the snapshot class share it.
    // Indices start at 0: in a snapshot of three calls 0 to 2 give calls, while -1 and 3 give null
    // from the native GetItem.
    return CountedCall(collection.GetItem(index));
}

const swig_lua_method kCollectionMethods[] = {
    {"GetItem", B::Fn<&GetCollectionItem>},
    {nullptr, nullptr},
};
// Starts from the shared collection class and swaps its method table, so that GetItem hands out
// counted calls. The table is replaced and not extended: a method wanted here has to be listed in
// kCollectionMethods.
swig_lua_class MakeCollectionClass() {
    swig_lua_class cls = Records::CollectionClass("ICollectionCallLogContact");
    cls.methods = kCollectionMethods;
    return cls;
}
swig_lua_class g_collectionClass = MakeCollectionClass();

swig_lua_class g_resultClass =
    QueryResult::Class("IQueryResultCallLogContact", "ICollection< Veltra::database::CallLogContact > *");

// CallLogQueryResult

const swig_lua_method kSnapshotMethods[] = {
    {"GetCount", B::Fn<&CallSnapshot::GetCount>},
    {"GetItem", B::Fn<&GetCollectionItem>},
    {"AddItem", B::Fn<&CallSnapshot::AddItem>},
    {nullptr, nullptr},
};
// Two bases: the first gives the query-result interface, the second the vector functions such as
// size and push_back. Both work on the same entries.
const char* const kSnapshotBaseNames[] = {
    "Veltra::database::IQueryResult< Veltra::database::CallLogContact > *",
    "std::vector< Veltra::database::CallLogContact * > *", nullptr};
// Two bases and the closing null, in step with the names above.
swig_lua_class* g_snapshotBases[] = {nullptr, nullptr, nullptr};
void* g_pvSnapshotSwigType = nullptr;
// Snapshots are counted, so the script's handle gives up its reference through ReleaseCollection
// where the database and condition classes use B::Delete; native code may still hold the same
// result. There is no constructor, since Select makes them.
swig_lua_class g_snapshotClass = {
    "CallLogQueryResult",
    B::Slot<CallSnapshot>,
    nullptr,
    &nuvex::swig::lists::ReleaseCollection<CallSnapshot>,
    kSnapshotMethods,
    kNoAttributes,
    g_snapshotBases,
    kSnapshotBaseNames,
    &g_pvSnapshotSwigType,
};

// vectorCallLogContact_p, as the engine's vector of scene objects: 0-based
// indices read as unsigned whole numbers, index errors as script errors.

CallVector& Self(lua_State* L) {
    // ToObject applies the conversion listed in kEntries, which matters because the vector is the
    // second base of the snapshot and may lie at another address within it. The dereference below
    // relies on RaiseArgumentError not returning.
    CallVector* self = B::ToObject<CallVector>(L, 1);
    if (!self) nuvex::swig::RaiseArgumentError(L, 1);
    return *self;
}

bool ReadIndex(lua_State* L, const CallVector& vector, size_t& index) {
    // The number arrives in 16.16 fixed point and the shift drops the fraction: 2.5 is 0x28000 and
    // reads as 2. A negative number becomes a large unsigned one, so the single size test also
    // turns it away.
    const uint32_t whole = static_cast<uint32_t>(lua_tofixed(L, 2) >> 16);
    // Written even when the index is out of range; callers must go by the return value before
    // using it.
    index = whole;
    return whole < vector.size();
}

int Size(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] { return B::Push(L, static_cast<uint32_t>(Self(L).size())); });
}

// The largest count, which reads as -1 once shifted into 16.16.
int MaxSize(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        // Called only for its check of the first argument, so a wrong self raises an error here as
        // in the other vector functions.
        Self(L);
        return B::Push(L, UINT32_MAX);
    });
}

int Empty(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] { return B::Push(L, Self(L).empty()); });
}

int Clear(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        // Empties the snapshot itself, so GetCount gives 0 afterwards and no event tells anyone.
        // Only the snapshot's references go; calls that a script still holds stay valid.
        Self(L).clear();
        return 0;
    });
}

int PushBack(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        CallVector& self = Self(L);
        // A null from ToObject is stored as a null entry and still counts: two calls and one null
        // make a size of 3.
        self.push_back(B::ToObject<Call>(L, 2));
        return 0;
    });
}

int PopBack(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        CallVector& self = Self(L);
        // Checked first because pop_back on an empty std::vector is undefined; the vector leaves
        // that test to its callers.
        if (self.empty()) nuvex::swig::RaiseError(L, "SWIG_IndexError:in vector::pop_back()");
        self.pop_back();
        return 0;
    });
}

int Front(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        const CallVector& self = Self(L);
        // The same precondition as for removal: the native front() reads the first entry without
        // looking.
        if (self.empty()) nuvex::swig::RaiseError(L, "SWIG_IndexError:in vector::front()");
        return B::Push(L, CountedCall(self.front()));
    });
}

int Back(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        const CallVector& self = Self(L);
        if (self.empty()) nuvex::swig::RaiseError(L, "SWIG_IndexError:in vector::back()");
        return B::Push(L, CountedCall(self.back()));
    });
}

// Member lookup brings every key the class does not know here: a name reads
// as nil.
int GetItem(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        const CallVector& self = Self(L);
        // Must come before the index is read, since a name converts to 0 and would bring back the
        // first call. Lua also counts a numeric string such as "1" as a number, so that is taken
        // as an index.
        if (!lua_isnumber(L, 2)) return 0;
        size_t index = 0;
        // Stricter than the GetItem method: with three calls, index 3 raises an error here but
        // gives nil there.
        if (!ReadIndex(L, self, index))
            nuvex::swig::RaiseError(L, "SWIG_IndexError:in vector::__getitem__()");
        return B::Push(L, CountedCall(self.at(index)));
    });
}

// Assigning a name the class does not know is an error whose value is nil.
int SetItem(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] {
        CallVector& self = Self(L);
        if (!lua_isnumber(L, 2)) {
            // lua_error throws whatever is on top of the stack, hence the nil pushed first; it
            // does not return, so the index code below sees only numbers.
            lua_pushnil(L);
            lua_error(L);
        }
        size_t index = 0;
        if (!ReadIndex(L, self, index))
            nuvex::swig::RaiseError(L, "SWIG_IndexError:in vector::__setitem__()");
        // Replaces an existing entry, releasing the old call and taking a reference to the new
        // one. It cannot append: an index equal to the size has already raised an error, and
        // push_back is the way to grow.
        self.set(index, B::ToObject<Call>(L, 3));
        return 0;
    });
}

const swig_lua_method kVectorMethods[] = {
    {"size", Size},          {"max_size", MaxSize},  {"empty", Empty},   {"clear", Clear},
    {"push_back", PushBack}, {"pop_back", PopBack},  {"front", Front},   {"back", Back},
    {"__getitem", GetItem},  {"__setitem", SetItem}, {nullptr, nullptr},
};
swig_lua_class* g_vectorBases[] = {nullptr};
void* g_pvVectorSwigType = nullptr;
// Only results have vectors here: no script owns one directly.
swig_lua_class g_vectorClass = {
    "vectorCallLogContact_p", B::Slot<CallVector>, nullptr,       nullptr,
    kVectorMethods,           kNoAttributes,       g_vectorBases, kNoBaseNames,
    &g_pvVectorSwigType,
};

// ItemGeneratorBaseCallLogContact, LibraryGeneratorCallLogContact: the calls
// they hand out are counted as well.

Counted<Call> GetData(Records::ItemGenerator& generator, int index) {
    // A null call becomes an exception here, where a collection's GetItem lets it through as nil.
    // That covers a null entry as well as a bad index.
    Call* call = generator.GetData(index);
    if (!call) throw std::out_of_range("index out of range");
    return {call};
}

Counted<Call> GetDataForItem(Records::ItemGenerator& generator, nuvex::Asset& item) {
    // Goes through GetData so that whatever index the item yields meets the same null check.
    return GetData(generator, generator.GetIndexForItem(&item));
}

const swig_lua_method kGeneratorMethods[] = {
    {"GetData", B::Fn<&GetData>},
    {"GetDataForItem", B::Fn<&GetDataForItem>},
    {"GetCollectionSwig", B::Fn<&Records::GetCollectionSwig>},
    {"SetCollectionSwig", B::Fn<&Records::SetCollectionSwig>},
    {nullptr, nullptr},
};
// The same replacement as for the collection class: the shared class with a method table whose two
// data getters return counted calls, so the collection accessors have to be listed again.
swig_lua_class MakeGeneratorClass() {
    swig_lua_class cls = Records::GeneratorClass("ItemGeneratorBaseCallLogContact");
    cls.methods = kGeneratorMethods;
    return cls;
}
swig_lua_class g_generatorClass = MakeGeneratorClass();
// Names the generator class above as its base, and so inherits its counted getters instead of
// repeating them.
swig_lua_class g_libraryGeneratorClass = Records::LibraryGeneratorClass(
    "LibraryGeneratorCallLogContact", "nuvex::ItemGeneratorBase< Veltra::database::CallLogContact > *");

// Ties each C++ type to its strings and its class. The To<> lists are the conversions a handle may
// make: a CallLogWhereCondition handle can be passed to Select only through its
// To<IWhereCondition>. A base added to a class therefore needs both a name in its base table and a
// To<> here. Entries with a null class make the type known without describing it.
const TypeEntry kEntries[] = {
    B::Entry<CallLogDatabase, To<CallDatabase>>("_p_Veltra__database__CallLogDatabase",
                                                "Veltra::database::CallLogDatabase *", &g_databaseClass),
    B::Entry<CallDatabase>("_p_Veltra__database__IDatabaseT_Veltra__database__CallLogContact_t",
                           "Veltra::database::IDatabase< Veltra::database::CallLogContact > *",
                           &g_databaseBaseClass),
    B::Entry<CallLogWhereCondition, To<Database::IWhereCondition>>(
        "_p_Veltra__database__CallLogWhereCondition", "Veltra::database::CallLogWhereCondition *",
        &g_conditionClass),
    B::Entry<Call>("_p_Veltra__database__CallLogContact", "Veltra::database::CallLogContact *", &g_callClass),
    QueryResult::Entry("_p_Veltra__database__IQueryResultT_Veltra__database__CallLogContact_t",
                       "Veltra::database::IQueryResult< Veltra::database::CallLogContact > *",
                       &g_resultClass),
    Records::CollectionEntry("_p_ICollectionT_Veltra__database__CallLogContact_t",
                             "ICollection< Veltra::database::CallLogContact > *", &g_collectionClass),
    B::Entry<CallSnapshot, To<CallResult>, To<CallCollection>, To<ICollectionNotify>, To<CallVector>>(
        "_p_Veltra__SimplePtrQueryResultT_Veltra__database__CallLogContact_t",
        "Veltra::SimplePtrQueryResult< Veltra::database::CallLogContact > *", &g_snapshotClass),
    B::Entry<CallVector>("_p_std__vectorT_Veltra__database__CallLogContact_p_t",
                         "std::vector< Veltra::database::CallLogContact * > *", &g_vectorClass),
    B::Entry<OptionalPoomContact>("_p_corvane__optionalT_Veltra__services__contacts__PoomContact_p_t",
                                  "corvane::optional< Veltra::services::contacts::PoomContact * > *",
                                  &g_optionalContactClass),
    Records::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__database__CallLogContact_t",
                            "nuvex::ItemGeneratorBase< Veltra::database::CallLogContact > *",
                            &g_generatorClass),
    Records::LibraryGeneratorEntry("_p_nuvex__LibraryGeneratorT_Veltra__database__CallLogContact_t",
                                   "nuvex::LibraryGenerator< Veltra::database::CallLogContact > *",
                                   &g_libraryGeneratorClass),
    nuvex::swig::OutParamBoolClass<CallLogModule>::Entry(),
    // Types whose classes come from the core, contacts and engine modules.
    B::Entry<Services::Time::Time>("_p_Veltra__Services__Time", "Veltra::Services::Time *", nullptr),
    B::Entry<corvane::optional<BString>>("_p_corvane__optionalT_Veltra__string_t",
                                         "corvane::optional<Veltra::string > *", nullptr),
    B::Entry<Database::IWhereCondition>("_p_Veltra__database__IWhereCondition",
                                        "Veltra::database::IWhereCondition *", nullptr),
    B::Entry<Database::ISortBy>("_p_Veltra__database__ISortBy", "Veltra::database::ISortBy *", nullptr),
    B::Entry<PoomContact>("_p_Veltra__services__contacts__PoomContact",
                          "Veltra::services::contacts::PoomContact *", nullptr),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

// The length is taken from the array, so a new entry needs no count changed by hand.
const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
// Ends with a null, as this list carries no length.
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

// Only the end marker: the module offers no free functions, and all work goes through the classes.
const swig_lua_method kFunctions[] = {{nullptr, nullptr}};

// Filter values for the third argument of SetCondition, taken from the enum so that script and
// native code agree: CallLogWhereCondition_Missed is 1. The zeroed last row ends the table.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("CallLogWhereCondition_All", CallLogWhereCondition::All),
    SWIG_Lua_IntConstant("CallLogWhereCondition_Missed", CallLogWhereCondition::Missed),
    SWIG_Lua_IntConstant("CallLogWhereCondition_Incoming", CallLogWhereCondition::Incoming),
    SWIG_Lua_IntConstant("CallLogWhereCondition_Outgoing", CallLogWhereCondition::Outgoing),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

// A single definition with static storage, used each time the module is opened on a Lua state.
nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::CallLog::swig

int luaopen_call_log_database_svc(lua_State* L) {
    // The value returned is the number of results left on the Lua stack, as for any Lua C
    // function.
    return nuvex::swig::OpenModule(L, Veltra::Services::CallLog::swig::g_module);
}
