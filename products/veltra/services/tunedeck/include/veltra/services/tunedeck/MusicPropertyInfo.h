// The properties of the song the music player plays, as it hands them to a
// script: seven texts, and the file name taken from the location.
#pragma once

#include "corvane/BString.h"

namespace Veltra::Services::Tunedeck {

class MusicPropertyInfo {
public:
    const Bstrlib::BString& GetTitle() const { return m_Title; }
    const Bstrlib::BString& GetLength() const { return m_Length; }
    const Bstrlib::BString& GetLocation() const { return m_Location; }
    const Bstrlib::BString& GetArtist() const { return m_Artist; }
    const Bstrlib::BString& GetAlbum() const { return m_Album; }
    const Bstrlib::BString& GetGenre() const { return m_Genre; }
    const Bstrlib::BString& GetComposer() const { return m_Composer; }
    // The location's last part: what follows its last "\" unless that is
    // its first character, else the whole location.
    Bstrlib::BString GetFilename() const;

    void SetTitle(const Bstrlib::BString& value) { m_Title = value; }
    void SetLength(const Bstrlib::BString& value) { m_Length = value; }
    void SetLocation(const Bstrlib::BString& value) { m_Location = value; }
    void SetArtist(const Bstrlib::BString& value) { m_Artist = value; }
    void SetAlbum(const Bstrlib::BString& value) { m_Album = value; }
    void SetGenre(const Bstrlib::BString& value) { m_Genre = value; }
    void SetComposer(const Bstrlib::BString& value) { m_Composer = value; }

private:
    Bstrlib::BString m_Title;
    Bstrlib::BString m_Length;
    Bstrlib::BString m_Location;
    Bstrlib::BString m_Artist;
    Bstrlib::BString m_Album;
    Bstrlib::BString m_Genre;
    Bstrlib::BString m_Composer;
};

}  // namespace Veltra::Services::Tunedeck
