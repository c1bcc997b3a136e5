// FunctionHolder: a copyable callable with value semantics whose target is a
// plain function or a function bound to one object pointer. Converters,
// unconverters and setters of registry-backed values are passed as holders.
#pragma once

#include <functional>
#include <memory>

template <class Signature>
class FunctionHolder;

template <class R, class... A>
class FunctionHolder<R(A...)> {
public:
    static constexpr int kPlainFunction = 0;
    static constexpr int kBoundFunction = 1;

    FunctionHolder() = default;
    // A plain function, called with the holder's arguments.
    FunctionHolder(R (*function)(A...)) {
        if (function) m_target = std::make_unique<Plain>(function);
    }
    // A function bound to one object, called with that pointer alone.
    template <class T>
    FunctionHolder(R (*function)(T*), T* object) {
        if (function) m_target = std::make_unique<Bound<T>>(function, object);
    }
    FunctionHolder(const FunctionHolder& other)
        : m_target(other.m_target ? other.m_target->Clone() : nullptr) {}
    FunctionHolder(FunctionHolder&&) noexcept = default;
    FunctionHolder& operator=(const FunctionHolder& other) {
        if (this != &other) m_target.reset(other.m_target ? other.m_target->Clone() : nullptr);
        return *this;
    }
    FunctionHolder& operator=(FunctionHolder&&) noexcept = default;

    // Throws std::bad_function_call when the holder is empty.
    R operator()(A... args) const {
        if (!m_target) throw std::bad_function_call();
        return m_target->Invoke(std::forward<A>(args)...);
    }

    explicit operator bool() const { return m_target != nullptr; }
    // kPlainFunction or kBoundFunction; -1 when empty.
    int Kind() const { return m_target ? m_target->Kind() : -1; }
    // Equal kinds and functions, and for bound targets the same object.
    bool operator==(const FunctionHolder& other) const {
        if (!m_target || !other.m_target) return !m_target && !other.m_target;
        return m_target->Equals(*other.m_target);
    }

private:
    struct Target {
        virtual ~Target() = default;
        virtual R Invoke(A... args) = 0;
        virtual Target* Clone() const = 0;
        virtual int Kind() const = 0;
        virtual bool Equals(const Target& other) const = 0;
    };

    struct Plain : Target {
        explicit Plain(R (*f)(A...)) : function(f) {}
        R Invoke(A... args) override { return function(std::forward<A>(args)...); }
        Target* Clone() const override { return new Plain(function); }
        int Kind() const override { return kPlainFunction; }
        bool Equals(const Target& other) const override {
            const auto* same = dynamic_cast<const Plain*>(&other);
            return same && same->function == function;
        }
        R (*function)(A...);
    };

    template <class T>
    struct Bound : Target {
        Bound(R (*f)(T*), T* o) : function(f), object(o) {}
        R Invoke(A...) override { return function(object); }
        Target* Clone() const override { return new Bound(function, object); }
        int Kind() const override { return kBoundFunction; }
        bool Equals(const Target& other) const override {
            const auto* same = dynamic_cast<const Bound*>(&other);
            return same && same->function == function && same->object == object;
        }
        R (*function)(T*);
        T* object;
    };

    std::unique_ptr<Target> m_target;
};
