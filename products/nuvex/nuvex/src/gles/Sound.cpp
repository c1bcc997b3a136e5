/*
 * Keeps one open sound handle tied to the node's load state. Loading opens and plays the path held
 * in the property and then listens for changes to it. Each change goes through the same
 * replace-and-play step, and unloading disconnects the listener before it closes the handle.
 */
#include "nuvex/Sound.h"

#include "corvane/NameHash.h"
#include "nuvex/Platform.h"

namespace nuvex {

using Bstrlib::BString;

void* Sound::s_pvSwigType = nullptr;

namespace {

// Every platform asks for sounds among its common types, right after
// behaviours.
void RegisterSoundPlugin(Platform& platform) {
    platform.AddAssetPlugin(std::make_unique<AssetPlugin<Sound>>(Sound::GetTypeName()));
}

[[maybe_unused]] const bool g_bRegistered = (Platform::AddCommonRegistration(&RegisterSoundPlugin), true);

}  // namespace

Sound::Sound() : m_Volume(corvane::FixedFromInt(100)) {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    PropertyList& list = GetPropertyList();
    list.Add(NameHash(u"Sound File"), &m_SoundFile);
    list.Add(NameHash(u"Volume"), &m_Volume);
    list.Add(NameHash(u"Balance"), &m_Balance);
}

Sound::~Sound() {
    // Once Node's destructor runs, the Sound part is gone and its OnUnload can no longer be
    // reached, so a node that is still loaded has to give up its handler and handle here.
    if (IsLoaded()) {
        OnUnload();
        SetLoaded(false);
    }
}

corvane::SwigScriptObject Sound::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

bool Sound::Play() {
    return m_hSound && SUCCEEDED(SndPlayAsync(m_hSound, 0));
}

bool Sound::Stop() {
    return m_hSound && SUCCEEDED(SndStop(SND_SCOPE_PROCESS, nullptr));
}

void Sound::PlayFile(const BString& path) {
    if (path.length() == 0 || !GetVisible()) return;
    if (m_hSound) {
        SndClose(m_hSound);
        m_hSound = nullptr;
    }
    HSOUND opened = nullptr;
    // The old handle is already closed, so a file that fails to open leaves none, and Play() then
    // returns false.
    SndOpen(path, &opened);
    if (opened) {
        m_hSound = opened;
        SndPlayAsync(m_hSound, 0);
    }
}

void Sound::OnSoundFileChanged(BString path) {
    PlayFile(path);
}

void Sound::OnLoad() {
    Node::OnLoad();
    PlayFile(m_SoundFile.Get());
    // A second OnLoad without an unload between must not connect the handler twice.
    if (!m_bHandlers) {
        m_SoundFile.GetChangeEvent().Connect(this, &Sound::OnSoundFileChanged);
        m_bHandlers = true;
    }
}

void Sound::OnUnload() {
    if (m_bHandlers) {
        m_SoundFile.GetChangeEvent().Disconnect(this, &Sound::OnSoundFileChanged);
        m_bHandlers = false;
    }
    if (m_hSound) {
        const HRESULT closed = SndClose(m_hSound);
        m_hSound = nullptr;
        if (closed == S_OK) SndStop(SND_SCOPE_PROCESS, nullptr);
    }
    Node::OnUnload();
}

}  // namespace nuvex
