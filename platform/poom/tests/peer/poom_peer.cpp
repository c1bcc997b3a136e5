// A second process that changes the contact store. Commands (the root comes
// from VELTRA_DEVICE_ROOT); a property is <id>=<value>, the id in hex, the
// value text for text properties and a number for the others:
//   add <property>...          adds a contact and prints its identifier
//   set <oid> <property>...    changes a contact
//   delete <oid>               deletes a contact
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/poom.h"
#include "platform/utf.h"

namespace {

bool ParseProperty(const char* argument, platform::poom::Property* property) {
    const char* equals = std::strchr(argument, '=');
    if (!equals) return false;
    const CEPROPID id = static_cast<CEPROPID>(std::strtoul(argument, nullptr, 16));
    const std::string value(equals + 1);
    if (TypeFromPropID(id) == CEVT_LPWSTR)
        *property = platform::poom::Text(id, platform::Utf8ToUtf16(value));
    else
        *property = platform::poom::Number(id, std::strtoull(value.c_str(), nullptr, 0));
    return true;
}

bool ParseProperties(int argc, char** argv, int first, std::vector<platform::poom::Property>* properties) {
    for (int i = first; i < argc; ++i) {
        platform::poom::Property property;
        if (!ParseProperty(argv[i], &property)) return false;
        properties->push_back(std::move(property));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    std::vector<platform::poom::Property> properties;
    if (command == "add") {
        if (!ParseProperties(argc, argv, 2, &properties)) return 2;
        const CEOID oid = platform::poom::AddContact(properties);
        if (!oid) return 1;
        std::printf("%u\n", static_cast<unsigned>(oid));
        return 0;
    }
    if (argc < 3) return 2;
    const CEOID oid = static_cast<CEOID>(std::strtoul(argv[2], nullptr, 10));
    if (command == "set") {
        if (!ParseProperties(argc, argv, 3, &properties)) return 2;
        return platform::poom::SetContactProperties(oid, properties) ? 0 : 1;
    }
    if (command == "delete") return platform::poom::DeleteContact(oid) ? 0 : 1;
    return 2;
}
