// A value that may be absent: a presence flag and the value, which holds a
// default value when absent. The parse helpers and attribute getters return it.
#pragma once

#include <utility>

namespace corvane {

template <class T>
class optional {
public:
    optional() : m_has_value(false), m_value() {}
    optional(const T& value) : m_has_value(true), m_value(value) {}
    optional(T&& value) : m_has_value(true), m_value(std::move(value)) {}

    bool has_value() const { return m_has_value; }
    explicit operator bool() const { return m_has_value; }

    // Meaningful only when has_value() is set.
    const T& value() const { return m_value; }
    T& value() { return m_value; }
    const T& operator*() const { return m_value; }
    T& operator*() { return m_value; }
    const T* operator->() const { return &m_value; }
    T* operator->() { return &m_value; }

    T value_or(const T& fallback) const { return m_has_value ? m_value : fallback; }

    void reset() {
        m_has_value = false;
        m_value = T();
    }

    bool operator==(const optional& o) const {
        return m_has_value == o.m_has_value && (!m_has_value || m_value == o.m_value);
    }

private:
    bool m_has_value;
    T m_value;
};

}  // namespace corvane
