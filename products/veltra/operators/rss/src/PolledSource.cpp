/*
 * Sets the pace of the polled sources and holds the small conversions the tickers share. Attaching
 * an item also applies the "Timer" value when there is one, and from then on each tick reaches the
 * derived class's Poll. Intervals from the constructor, the setting and the item itself pass
 * through one conversion, so the same limits hold for all three. The last function hands an item
 * to script together with its owner's lifeline.
 */
#include <algorithm>
#include <cstdint>

#include "veltra/operators/rss/RSSReader.h"

namespace Veltra::Operators::RSS {

const char16_t kTickerSettingsKey[] = u"Software\\NTQ\\Tickwise";

void* RSSInfo::s_pvSwigType = nullptr;

namespace {

// The shortest pause between polls: a "Timer" of 0 would poll without one.
constexpr unsigned int kShortestPollSeconds = 1;

// Seconds as the timer's 16.16 interval, kept within its range.
int SecondsToInterval(unsigned int seconds) {
    seconds = std::max(seconds, kShortestPollSeconds);
    // The product is formed in 64 bits so that it cannot overflow before the cap. 3 seconds become
    // 196608; 32768 seconds would be 2147483648 and are held at INT32_MAX.
    return static_cast<int>(std::min<int64_t>(int64_t{seconds} * 65536, INT32_MAX));
}

}  // namespace

bool IsEnabled(const unsigned int& raw) {
    return raw != 0;
}

int ScrollTimeForSpeed(int speed) {
    // Rounds up for a positive remainder: 200 gives 2, 250 gives 2 + 1 = 3.
    return speed / 100 + (speed % 100 != 0 ? 1 : 0);
}

Bstrlib::BString StripTags(const Bstrlib::BString& text) {
    std::u16string rest(text.View());
    for (size_t open = rest.find(u'<'); open != std::u16string::npos; open = rest.find(u'<')) {
        const size_t close = rest.find(u'>', open + 1);
        // In "a<b>c" open is 1 and close is 3, so three units go and "ac" is left; "a<b" becomes
        // "a". Each pass shortens the text, which ends the loop.
        rest.erase(open, close == std::u16string::npos ? std::u16string::npos : close - open + 1);
    }
    return Bstrlib::BString(std::u16string_view(rest));
}

PolledSource::PolledSource(int seconds)
    : m_settingsKey(new RegistryKey(HKEY_CURRENT_USER, kTickerSettingsKey)),
      m_timer(SecondsToInterval(static_cast<unsigned int>(seconds))),
      m_timerSetting(m_settingsKey, u"Timer") {}

PolledSource::~PolledSource() = default;

void PolledSource::Attach(RSSInfo* info) {
    m_info = info;
    // The value is followed only if it exists at this moment; one created later is not picked up
    // by this connection.
    if (m_timerSetting.GetExists()) {
        m_timerSetting.OnValueChanged.Connect(this, &PolledSource::OnTimerSettingChanged);
        SetPollSeconds(m_timerSetting.GetValue());
    }
}

void PolledSource::StartPolling() {
    m_timer.Connect(this, &PolledSource::OnTick);
    m_timer.Start();
}

void PolledSource::Stop() {
    m_timer.Stop();
    m_timer.Disconnect(this, &PolledSource::OnTick);
}

int PolledSource::GetPollSeconds() const {
    return m_timer.GetInterval() / 65536;
}

void PolledSource::SetPollSeconds(unsigned int seconds) {
    m_timer.SetInterval(SecondsToInterval(seconds));
}

// Before a successful Init there is no item to fill and no library to ask.
void PolledSource::OnTick(corvane::timer*, corvane::LuaObjectRef) {
    if (m_info) Poll();
}

void PolledSource::OnTimerSettingChanged() {
    SetPollSeconds(m_timerSetting.GetValue());
}

}  // namespace Veltra::Operators::RSS

void corvane::LuaEventArg<Veltra::Operators::RSS::RSSInfo*>::Push(const LuaStateData& d,
                                                                  Veltra::Operators::RSS::RSSInfo* value) {
    SwigScriptObject{Veltra::Operators::RSS::RSSInfo::s_pvSwigType, value, 0,
                     ScriptLifelineRef(value ? value->GetScriptLifeline() : nullptr)}
        .Push(d.L);
}
