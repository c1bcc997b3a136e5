// The query parameters of a URL: an ordered map from name to value, kept
// exactly as written in the URL text (nothing is percent-decoded or encoded).
#pragma once

#include <cstddef>
#include <map>

#include "corvane/BString.h"

namespace corvane {

class URLParameters {
public:
    // Names are ordered by BString's code-unit compare, which is the order
    // ToString writes them in.
    using Map = std::map<BString, BString>;

    // Inserts the pair, replacing the value of an existing name.
    void AddParameter(BString key, BString value);
    // The value, or the empty text when the name is absent.
    BString GetParameter(BString key) const;
    bool Has(BString key) const;
    // Inserts every pair of other whose name is absent; present names keep
    // their values.
    void AppendParameters(const URLParameters& other);
    void Clear();
    // "?name=value&..." in name order, or the empty text when there are none.
    BString ToString() const;

    // Same count, and every name of this map present in other with an equal value.
    bool operator==(const URLParameters& other) const;

    size_t Count() const { return m_Parameters.size(); }
    Map::const_iterator begin() const { return m_Parameters.begin(); }
    Map::const_iterator end() const { return m_Parameters.end(); }

private:
    Map m_Parameters;
};

}  // namespace corvane
