// Key-frame tables: the values a package gives a property at chosen frames of
// its movie clip, and the step that fills the frames between two keys. The
// step is fixed per value type: eased numbers, linear integers and colours,
// or values that hold until the next key.
#pragma once

#include <cstdint>
#include <new>

#include "corvane/BString.h"
#include "corvane/Color.h"
#include "corvane/NameHash.h"
#include "corvane/Rect.h"
#include "corvane/Vector2.h"
#include "corvane/Vector3.h"
#include "corvane/fixed.h"
#include "nuvex/Binary.h"
#include "nuvex/List.h"
#include "nuvex/Size.h"

namespace nuvex {

// Reads the value named by key with the package getter of its type; false,
// out unchanged, when the node has none.
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, corvane::fixed& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, int& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Vector2& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Size& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Vector3& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, RectF& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Rect& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Color& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, bool& out);
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Bstrlib::BString& out);

// The value at t frames of d between from and to. Every step takes the
// easing curve; only the eased one uses it.

// 16.16 numbers (each component of a vector, size or rectangle) follow the
// curve; whole-number rectangles are eased as 16.16 and keep the integer part.
struct EasedStep {
    static void Interpolate(int t, int d, corvane::fixed from, corvane::fixed to, int curve,
                            corvane::fixed& out);
    static void Interpolate(int t, int d, const Vector2& from, const Vector2& to, int curve, Vector2& out);
    static void Interpolate(int t, int d, const Size& from, const Size& to, int curve, Size& out);
    static void Interpolate(int t, int d, const Vector3& from, const Vector3& to, int curve, Vector3& out);
    static void Interpolate(int t, int d, const RectF& from, const RectF& to, int curve, RectF& out);
    static void Interpolate(int t, int d, const Rect& from, const Rect& to, int curve, Rect& out);
};

// from + (to - from) * t / d, truncated, per integer or colour channel. A
// duration of 0 gives to.
struct LinearStep {
    static void Interpolate(int t, int d, int from, int to, int curve, int& out);
    static void Interpolate(int t, int d, const Color& from, const Color& to, int curve, Color& out);
};

// The earlier value holds until the next key.
struct HeldStep {
    template <class T>
    static void Interpolate(int, int, const T& from, const T&, int, T& out) {
        out = from;
    }
};

template <class T>
struct Keyframe {
    Keyframe(int32_t keyFrame, const T& keyValue) : frame(keyFrame), value(keyValue) {}
    virtual ~Keyframe() = default;

    int32_t frame;
    T value;
};

// The keys of one property, sorted by frame, at most one per frame. The table
// owns its keys.
template <class T, class Step>
class KeyframeTable : public List<Keyframe<T>*> {
public:
    // Key frames always ease linearly.
    static constexpr int kKeyframeCurve = 0;

    KeyframeTable() = default;
    ~KeyframeTable() override {
        for (Keyframe<T>* key : *this) delete key;
        this->Free();
    }

    virtual void Interpolate(int t, int d, const T& from, const T& to, int curve, T& out) const {
        Step::Interpolate(t, d, from, to, curve, out);
    }

    // The value at frame: a key's own value on its frame, the first or last
    // key's value before or after them, the step between two keys. False, out
    // unchanged, when there are no keys.
    virtual bool GetValueAt(int frame, T& out) const {
        const int count = this->GetSize();
        if (count == 0) return false;
        const List<Keyframe<T>*>& keys = *this;
        if (frame <= keys[0]->frame) {
            out = keys[0]->value;
            return true;
        }
        for (int i = 1; i < count; ++i) {
            const Keyframe<T>* later = keys[i];
            if (frame == later->frame) {
                out = later->value;
                return true;
            }
            if (frame < later->frame) {
                const Keyframe<T>* earlier = keys[i - 1];
                Interpolate(Span(frame, earlier->frame), Span(later->frame, earlier->frame), earlier->value,
                            later->value, kKeyframeCurve, out);
                return true;
            }
        }
        out = keys[count - 1]->value;
        return true;
    }

    // Replaces the value of the key at frame, or adds a key there; false when
    // the key cannot be added.
    virtual bool SetKey(int frame, const T& value) {
        for (Keyframe<T>* key : *this) {
            if (key->frame == frame) {
                key->value = value;
                return true;
            }
        }
        Keyframe<T>* key = new (std::nothrow) Keyframe<T>(frame, value);
        if (!key) return false;
        if (!this->Add(key)) {
            delete key;
            return false;
        }
        this->Sort(&CompareFrames);
        return true;
    }

    // Adds the keys of the "Keyframes" child of a "Property" node. False when
    // that child is missing or a key has no value; keys read before a failure
    // stay. A key without "Frame" is at frame 0.
    virtual bool LoadKeyframes(const IDeserializerNode& node) {
        static constexpr uint32_t kKeyframes = NameHash(u"Keyframes");
        static constexpr uint32_t kKeyframe = NameHash(u"Keyframe");
        static constexpr uint32_t kFrame = NameHash(u"Frame");
        static constexpr uint32_t kValue = NameHash(u"Value");
        DeserializerNodePtr keyframes;
        if (!node.GetNode(kKeyframes, keyframes) || !keyframes) return false;
        DeserializerNodeList keys;
        if (!keyframes->GetNodes(kKeyframe, keys)) return false;
        for (const DeserializerNodePtr& key : keys) {
            int frame = 0;
            key->GetInt(kFrame, frame);
            T value{};
            if (!ReadPropertyValue(*key, kValue, value)) return false;
            if (!SetKey(frame, value)) return false;
        }
        return true;
    }

private:
    // Frames far apart wrap rather than overflow.
    static int Span(int later, int earlier) { return static_cast<int32_t>(int64_t{later} - earlier); }

    static int CompareFrames(Keyframe<T>* const& a, Keyframe<T>* const& b) {
        return (a->frame > b->frame) - (a->frame < b->frame);
    }
};

}  // namespace nuvex
