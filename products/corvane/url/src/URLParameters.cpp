#include "corvane/URLParameters.h"

namespace corvane {

void URLParameters::AddParameter(BString key, BString value) {
    m_Parameters[key] = value;
}

BString URLParameters::GetParameter(BString key) const {
    auto it = m_Parameters.find(key);
    return it == m_Parameters.end() ? BString() : it->second;
}

bool URLParameters::Has(BString key) const {
    return m_Parameters.find(key) != m_Parameters.end();
}

void URLParameters::AppendParameters(const URLParameters& other) {
    // emplace leaves a present name alone, so appending a map to itself is harmless.
    for (const auto& [key, value] : other.m_Parameters) m_Parameters.emplace(key, value);
}

void URLParameters::Clear() {
    m_Parameters.clear();
}

BString URLParameters::ToString() const {
    BString text;
    for (const auto& [key, value] : m_Parameters) {
        text += text.length() == 0 ? u'?' : u'&';
        text += key;
        text += u'=';
        text += value;
    }
    return text;
}

bool URLParameters::operator==(const URLParameters& other) const {
    if (m_Parameters.size() != other.m_Parameters.size()) return false;
    for (const auto& [key, value] : m_Parameters) {
        auto it = other.m_Parameters.find(key);
        if (it == other.m_Parameters.end() || it->second != value) return false;
    }
    return true;
}

}  // namespace corvane
