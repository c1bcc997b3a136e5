/*
 * Supplies the working parts of animated properties: reading typed values from package nodes,
 * finding values between two keys, and loading script and file path values. A key-frame table
 * calls ReadPropertyValue for each key it loads and later the Interpolate of its step type; the
 * eased step sends each component through Ease, the linear step uses 64-bit integer arithmetic. A
 * script property is loaded first and compiled onto a Lua stack afterwards, while
 * CallInterpolationCallback runs a Lua function directly.
 */
#include "nuvex/Property.h"

#include <string>

#include "corvane/PathUtils.h"
#include "nuvex/Debug.h"
#include "nuvex/Interpolate.h"
#include "platform/lua_runtime.h"

namespace nuvex {

namespace {

using Bstrlib::BString;
using corvane::fixed;

// The node formats that tell source text from precompiled chunks.
constexpr int kXmlFormat = 1;
constexpr int kBinaryFormat = 16;

constexpr char kScriptChunkName[] = "nuvexScript";

fixed EaseFixed(int t, int d, fixed from, fixed to, int curve) {
    // Ease takes the change, not the end value. Halfway from 2 to 5 on the linear curve this gives
    // 2 + 3 * 0.5 = 3.5. Frame counts above 32767 do not fit in 16.16.
    return Ease(corvane::FixedFromInt(t), from, to - from, corvane::FixedFromInt(d), curve);
}

int32_t Wrap(int64_t value) {
    return static_cast<int32_t>(value);
}

// The product fits in 64 bits: |to - from| < 2^32 and |t| <= 2^31.
int64_t LinearValue(int t, int d, int64_t from, int64_t to) {
    if (d == 0) return to;
    // Multiplying first keeps the fraction until the end: 0 to 10 at frame 1 of 3 gives 10 / 3 =
    // 3, where dividing first would give 0.
    return from + (to - from) * t / d;
}

}  // namespace

bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, fixed& out) {
    // The node holds the raw 16.16 word as an integer, so 98304 is read as 1.5.
    int word = 0;
    if (!node.GetInt(key, word)) return false;
    out = fixed::FromRaw(word);
    return true;
}

// KeyframeTable::LoadKeyframes picks among these overloads by its value type, so a new value type
// needs an overload as well.
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, int& out) {
    return node.GetInt(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Vector2& out) {
    return node.GetVector2(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Size& out) {
    return node.GetSize(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Vector3& out) {
    return node.GetVector3(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, RectF& out) {
    return node.GetRectF(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Rect& out) {
    return node.GetRect(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, Color& out) {
    return node.GetColor(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, bool& out) {
    return node.GetBool(key, out);
}
bool ReadPropertyValue(const IDeserializerNode& node, uint32_t key, BString& out) {
    return node.GetString(key, out);
}

void EasedStep::Interpolate(int t, int d, fixed from, fixed to, int curve, fixed& out) {
    out = EaseFixed(t, d, from, to, curve);
}

void EasedStep::Interpolate(int t, int d, const Vector2& from, const Vector2& to, int curve, Vector2& out) {
    // The result is complete before it is assigned, so out may be the same object as from or to.
    out = Vector2(EaseFixed(t, d, from.x, to.x, curve), EaseFixed(t, d, from.y, to.y, curve));
}

void EasedStep::Interpolate(int t, int d, const Size& from, const Size& to, int curve, Size& out) {
    out = Size(EaseFixed(t, d, from.width, to.width, curve), EaseFixed(t, d, from.height, to.height, curve));
}

void EasedStep::Interpolate(int t, int d, const Vector3& from, const Vector3& to, int curve, Vector3& out) {
    out = Vector3(EaseFixed(t, d, from.GetX(), to.GetX(), curve),
                  EaseFixed(t, d, from.GetY(), to.GetY(), curve),
                  EaseFixed(t, d, from.GetZ(), to.GetZ(), curve));
}

void EasedStep::Interpolate(int t, int d, const RectF& from, const RectF& to, int curve, RectF& out) {
    out = RectF(EaseFixed(t, d, from.x, to.x, curve), EaseFixed(t, d, from.y, to.y, curve),
                EaseFixed(t, d, from.width, to.width, curve), EaseFixed(t, d, from.height, to.height, curve));
}

void EasedStep::Interpolate(int t, int d, const Rect& from, const Rect& to, int curve, Rect& out) {
    const auto ease = [&](int32_t a, int32_t b) {
        return corvane::FixedToInt(
            EaseFixed(t, d, corvane::FixedFromInt(a), corvane::FixedFromInt(b), curve));
    };
    out = Rect(ease(from.x, to.x), ease(from.y, to.y), ease(from.width, to.width),
               ease(from.height, to.height));
}

void LinearStep::Interpolate(int t, int d, int from, int to, int, int& out) {
    out = Wrap(LinearValue(t, d, from, to));
}

void LinearStep::Interpolate(int t, int d, const Color& from, const Color& to, int, Color& out) {
    // The difference is taken in 64 bits and may be negative: 200 to 100 at frame 1 of 4 gives 200
    // - 25 = 175.
    const auto channel = [&](uint8_t a, uint8_t b) { return static_cast<uint8_t>(LinearValue(t, d, a, b)); };
    out = Color(channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue),
                channel(from.alpha, to.alpha));
}

void CallInterpolationCallback(const corvane::LuaObjectRef& callback, const corvane::LuaObjectRef& argument) {
    lua_State* const owner = callback.GetState();
    if (!owner) return;
    corvane::LuaStateData fallback;
    fallback.L = owner;
    const corvane::LuaStateData* record = corvane::LuaStateData::Get(owner);
    // PushRef and PCall are called on a record, so a state without a usable one gets a temporary
    // record that holds just the state.
    if (!record || !record->L) record = &fallback;
    lua_State* const L = record->L;
    const int top = lua_gettop(L);
    record->PushRef(callback);
    record->PushRef(argument);
    // The error function has reported a failure; its value goes.
    if (record->PCall(1, 0) != 0) lua_settop(L, top);
}

// The sum is formed in 64 bits and then cut to 32, so 2147483647 + 1 becomes -2147483648.
IntProperty::IntProperty(const IntProperty& other, int amount)
    : AnimatedProperty(Wrap(int64_t{other.m_value} + amount)) {
    FireChange();
}

bool ScriptProperty::Load(const DeserializerNodePtr& node) {
    if (!node) return false;
    switch (node->GetFormat()) {
        case kXmlFormat:
            if (!node->GetString(detail::kValueKey, m_value)) return false;
            break;
        case kBinaryFormat:
            if (!node->GetBlob(detail::kValueKey, m_blob)) return false;
            break;
        // Any other format counts as loaded, but the value stays as it was and no change is fired.
        default:
            return true;
    }
    FireChange();
    return true;
}

bool ScriptProperty::HasChunk() const noexcept {
    return m_blob.GetSize() > 0 || m_value.length() > 0;
}

// On success the compiled function stays on the Lua stack for the caller and is not run here; on
// failure the message is popped again.
bool ScriptProperty::Compile(lua_State* L) const {
    int status;
    if (m_blob.GetSize() > 0) {
        // The explicit length keeps zero bytes, which precompiled chunks can contain.
        const std::string bytes(reinterpret_cast<const char*>(m_blob.GetData()), m_blob.GetSize());
        status = platform::LoadScriptBuffer(L, bytes, kScriptChunkName);
    } else {
        status = luaL_loadstring(L, m_value.ToUtf8().c_str());
    }
    if (status == 0) return true;
    // The text belongs to the Lua value, so it has to be traced before the pop. It is null when
    // the error value is neither a string nor a number.
    const char* message = lua_tostring(L, -1);
    Debug::Trace("Lua Compile Error: %s\n", message ? message : "");
    lua_pop(L, 1);
    return false;
}

bool FilepathProperty::Load(const DeserializerNodePtr& node) {
    if (!node) return false;
    BString path;
    if (!node->GetString(detail::kValueKey, path)) return false;
    SetAndFire(path);
    m_relativePath = path;
    BString joined;
    // The joined path is stored after SetAndFire has run and does not go through it again. If
    // joining fails, the value stays as SetAndFire left it.
    if (PathJoin(node->GetDirectory(), path, joined)) m_value = joined;
    return true;
}

}  // namespace nuvex
