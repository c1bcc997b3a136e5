// Opening a binding module: the state's module chain, the process-wide merge
// of the type tables, the classes the state's modules give their types, and
// what a module puts into the globals.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "RuntimeInternal.h"

namespace nuvex::swig {

namespace {

// The module's sorted type and cast tables, made once per process. They live
// as long as the process: every state that opens the module links to them.
void Prepare(ModuleDefinition& definition) {
    std::vector<const TypeEntry*> entries;
    for (const TypeTable* const* table = definition.tables; table && *table; ++table) {
        for (size_t i = 0; i < (*table)->count; ++i) entries.push_back(&(*table)->entries[i]);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TypeEntry* a, const TypeEntry* b) {
        return std::strcmp(a->mangled, b->mangled) < 0;
    });

    const size_t count = entries.size();
    for (const TypeEntry* entry : entries) {
        *entry->initial = {entry->mangled, entry->readable, nullptr, entry->cls, entry->lifeline};
    }

    swig_module_info& module = definition.module;
    module.size = count;
    module.next = &module;
    module.types = new swig_type_info*[count + 1]();
    module.type_initial = new swig_type_info*[count + 1]();
    module.cast_initial = new swig_cast_info*[count + 1]();
    for (size_t i = 0; i < count; ++i) {
        swig_type_info* type = entries[i]->initial;
        module.type_initial[i] = type;
        // The type itself, then every declared type whose pointers convert to it.
        std::vector<swig_cast_info> casts{{type, nullptr, nullptr, nullptr}};
        for (const TypeEntry* derived : entries) {
            for (size_t c = 0; c < derived->castCount; ++c) {
                if (derived->casts[c].base == type)
                    casts.push_back({derived->initial, derived->casts[c].converter, nullptr, nullptr});
            }
        }
        auto* array = new swig_cast_info[casts.size() + 1]();
        std::copy(casts.begin(), casts.end(), array);
        module.cast_initial[i] = array;
    }
    definition.sorted = new const TypeEntry*[count + 1]();
    std::copy(entries.begin(), entries.end(), definition.sorted);
}

// Binary search of one module's sorted types.
swig_type_info* FindMangled(const swig_module_info* module, const char* name) {
    if (!module->types) return nullptr;
    size_t low = 0;
    size_t high = module->size;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        swig_type_info* type = module->types[middle];
        const int order = type ? std::strcmp(name, type->name) : -1;
        if (order == 0) return type;
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

swig_type_info* MangledTypeQueryModule(swig_module_info* start, swig_module_info* end, const char* name) {
    swig_module_info* module = start;
    do {
        if (swig_type_info* type = FindMangled(module, name)) return type;
        module = module->next;
    } while (module && module != end);
    return nullptr;
}

// True when one of the readable spellings (separated by '|') is name.
bool ReadableNameMatches(const char* readable, const char* name) {
    if (!readable) return false;
    const std::string_view wanted(name);
    std::string_view rest(readable);
    while (true) {
        const size_t bar = rest.find('|');
        if (rest.substr(0, bar) == wanted) return true;
        if (bar == std::string_view::npos) return false;
        rest.remove_prefix(bar + 1);
    }
}

bool HasCastNamed(const swig_type_info* type, const char* name) {
    for (const swig_cast_info* cast = type->cast; cast; cast = cast->next) {
        if (std::strcmp(cast->type->name, name) == 0) return true;
    }
    return false;
}

void PushCastFront(swig_type_info* type, swig_cast_info* cast) {
    cast->prev = nullptr;
    cast->next = type->cast;
    if (type->cast) type->cast->prev = cast;
    type->cast = cast;
}

// Step 2 of an open: the state's chain gets this module after its head.
void LinkModule(lua_State* L, swig_module_info* module) {
    swig_module_info* head = SWIG_Lua_GetModule(L);
    if (!head) {
        lua_pushstring(L, kModuleChainKey);
        lua_pushlightuserdata(L, module);
        lua_rawset(L, LUA_REGISTRYINDEX);
        return;
    }
    swig_module_info* iter = head;
    do {
        if (iter == module) return;
        iter = iter->next;
    } while (iter && iter != head);
    module->next = head->next;
    head->next = module;
}

// Types of the same mangled name become one record across the chain: the
// first module to bring a type keeps its record, later ones adopt it (and
// give it their class when they have one), and their casts join its list.
void MergeTypes(ModuleDefinition& definition) {
    swig_module_info& module = definition.module;
    const bool alone = module.next == &module;
    for (size_t i = 0; i < module.size; ++i) {
        swig_type_info* initial = module.type_initial[i];
        swig_type_info* type = alone ? nullptr : MangledTypeQueryModule(module.next, &module, initial->name);
        if (type) {
            if (initial->clientdata) type->clientdata = initial->clientdata;
            if (!type->lifeline) type->lifeline = initial->lifeline;
        } else {
            type = initial;
        }
        for (swig_cast_info* cast = module.cast_initial[i]; cast->type; ++cast) {
            swig_type_info* existing =
                alone ? nullptr : MangledTypeQueryModule(module.next, &module, cast->type->name);
            if (existing) {
                // A cast already known to the adopted record is not doubled;
                // otherwise the cast names the record every module shares.
                if (type != initial && HasCastNamed(type, cast->type->name)) continue;
                cast->type = existing;
            }
            PushCastFront(type, cast);
        }
        module.types[i] = type;
    }
    module.types[module.size] = nullptr;
    for (size_t i = 0; i < module.size; ++i) *definition.sorted[i]->record = module.types[i];
}

void SetClientData(swig_type_info* type, swig_lua_class* cls) {
    type->clientdata = cls;
    for (swig_cast_info* cast = type->cast; cast; cast = cast->next) {
        if (!cast->converter && cast->type && !cast->type->clientdata) SetClientData(cast->type, cls);
    }
}

// Types that convert without adjustment to a type with a class (equivalent
// types) share its class when they have none of their own.
void PropagateClasses(swig_module_info& module) {
    for (size_t i = 0; i < module.size; ++i) {
        swig_type_info* type = module.types[i];
        if (!type->clientdata) continue;
        for (swig_cast_info* cast = type->cast; cast; cast = cast->next) {
            if (!cast->converter && cast->type && !cast->type->clientdata)
                SetClientData(cast->type, type->clientdata);
        }
    }
}

void RegisterFunctions(lua_State* L, const swig_lua_method* functions) {
    if (!functions) return;
    for (const swig_lua_method* f = functions; f->name; ++f) {
        lua_pushstring(L, f->name);
        lua_pushcfunction(L, f->func);
        lua_rawset(L, -3);
    }
}

void ShareStateClass(lua_State* L, swig_type_info* type, swig_lua_class* cls) {
    for (swig_cast_info* cast = type->cast; cast; cast = cast->next) {
        if (cast->converter || !cast->type || StateClass(L, cast->type)) continue;
        SetStateClass(L, cast->type, cls);
        ShareStateClass(L, cast->type, cls);
    }
}

// The classes of the module's own types in this state, and, as for the merged
// records, equivalent types without a class of their own share one.
void RecordStateClasses(lua_State* L, const ModuleDefinition& definition) {
    const swig_module_info& module = definition.module;
    for (size_t i = 0; i < module.size; ++i) {
        if (swig_lua_class* cls = definition.sorted[i]->cls) SetStateClass(L, module.types[i], cls);
    }
    for (size_t i = 0; i < module.size; ++i) {
        if (swig_lua_class* cls = StateClass(L, module.types[i])) ShareStateClass(L, module.types[i], cls);
    }
}

// Constructors as globals of the class names, base classes resolved by their
// readable names over the whole chain, and script-type slots (the first module
// to open wins).
void RegisterClasses(lua_State* L, swig_module_info& module) {
    for (size_t i = 0; i < module.size; ++i) {
        swig_type_info* type = module.types[i];
        swig_lua_class* cls = StateClass(L, type);
        if (!cls) continue;
        if (cls->constructor) {
            lua_pushstring(L, cls->name);
            lua_pushcfunction(L, cls->constructor);
            lua_rawset(L, -3);
        }
        if (cls->bases && cls->base_names) {
            for (size_t b = 0; cls->base_names[b]; ++b) {
                if (cls->bases[b]) continue;
                swig_type_info* base = SWIG_TypeQueryModule(&module, &module, cls->base_names[b]);
                if (base && base->clientdata) cls->bases[b] = base->clientdata;
            }
        }
        // The class's own record: equivalent types that share the class are
        // met first in name order and must not take its slot.
        swig_type_info* own = cls->type && *cls->type ? *cls->type : type;
        if (cls->script_type && !*cls->script_type) *cls->script_type = own;
    }
}

}  // namespace

int OpenModule(lua_State* L, ModuleDefinition& definition) {
    if (!definition.prepared) {
        Prepare(definition);
        definition.prepared = true;
    }
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    LinkModule(L, &definition.module);
    if (!definition.merged) {
        MergeTypes(definition);
        definition.merged = true;
    }
    if (!definition.propagated) {
        PropagateClasses(definition.module);
        definition.propagated = true;
    }
    SetHelperGlobals(L);
    RegisterFunctions(L, definition.functions);
    RecordStateClasses(L, definition);
    RegisterClasses(L, definition.module);
    SWIG_Lua_InstallConstants(L, definition.constants);
    lua_pop(L, 1);
    return 1;
}

}  // namespace nuvex::swig

swig_type_info* SWIG_TypeQueryModule(swig_module_info* start, swig_module_info* end, const char* name) {
    if (!start || !name) return nullptr;
    if (swig_type_info* type = nuvex::swig::MangledTypeQueryModule(start, end, name)) return type;
    swig_module_info* module = start;
    do {
        for (size_t i = 0; module->types && i < module->size; ++i) {
            if (nuvex::swig::ReadableNameMatches(module->types[i]->str, name)) return module->types[i];
        }
        module = module->next;
    } while (module && module != end);
    return nullptr;
}
