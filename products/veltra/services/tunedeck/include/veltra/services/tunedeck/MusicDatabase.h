// What the music pages browse the music library with: the current list of
// songs, of group names and of the group tree, the now-playing list with its
// shuffled play order, the album-art runs of the current list and the user
// playlists, handed to scripts as query results over shared records.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "veltra/services/database/IQueryResult.h"

namespace Veltra::Services::Tunedeck {
class Database;
class QueryRecord;
}  // namespace Veltra::Services::Tunedeck

namespace Veltra::Services::Tunedeck {

using Bstrlib::BString;

// Folds and types of a group-tree node.
constexpr int32_t FOLD_NONE = 0;
constexpr int32_t FOLD_COLLAPSED = 1;
constexpr int32_t FOLD_EXPANDED = 2;
constexpr int32_t TYPE_NONE = 0;
constexpr int32_t TYPE_ALLSONGS = 1;
constexpr int32_t TYPE_ARTIST = 2;
constexpr int32_t TYPE_ALBUM = 3;

// One song. Scripts may outlive it: a handle to a song that has gone is stale.
class MusicInfo : public corvane::ScriptTracked {
public:
    const BString& GetArtPath() const { return m_ArtPath; }
    void SetArtPath(const BString& value) { m_ArtPath = value; }
    const BString& GetArtist() const { return m_Artist; }
    void SetArtist(const BString& value) { m_Artist = value; }
    const BString& GetTitle() const { return m_Title; }
    void SetTitle(const BString& value) { m_Title = value; }
    const BString& GetAlbum() const { return m_Album; }
    void SetAlbum(const BString& value) { m_Album = value; }
    const BString& GetGenre() const { return m_Genre; }
    void SetGenre(const BString& value) { m_Genre = value; }
    const BString& GetComposer() const { return m_Composer; }
    void SetComposer(const BString& value) { m_Composer = value; }
    const BString& GetFilePath() const { return m_FilePath; }
    void SetFilePath(const BString& value) { m_FilePath = value; }
    // Status bits: SONG_STATUS_DRM_VALID, SONG_STATUS_DRM_INVALID.
    int GetState() const { return m_State; }
    void SetState(int value) { m_State = value; }
    // Free for the list items that show the song.
    bool GetIsRealized() const { return m_IsRealized; }
    void SetIsRealized(bool value) { m_IsRealized = value; }

private:
    BString m_ArtPath;
    BString m_Artist;
    BString m_Title;
    BString m_Album;
    BString m_Genre;
    BString m_Composer;
    BString m_FilePath;
    int32_t m_State = 0;
    bool m_IsRealized = false;
};

// One node of the group tree. The parent is not owned: once it has gone the
// node has none.
class MusicTreeInfo : public corvane::ScriptTracked {
public:
    MusicTreeInfo() = default;
    MusicTreeInfo(int32_t fold, int32_t level, int32_t type, const BString& title, MusicTreeInfo* parent);
    MusicTreeInfo(const MusicTreeInfo&) = delete;
    MusicTreeInfo& operator=(const MusicTreeInfo&) = delete;

    int GetFold() const { return m_Fold; }
    void SetFold(int value) { m_Fold = value; }
    int GetLevel() const { return m_Level; }
    void SetLevel(int value) { m_Level = value; }
    int GetType() const { return m_Type; }
    void SetType(int value) { m_Type = value; }
    const BString& GetTitle() const { return m_Title; }
    void SetTitle(const BString& value);
    MusicTreeInfo* GetParent() const { return m_Parent.Get(); }

    using Children = std::list<std::shared_ptr<MusicTreeInfo>>;
    Children& GetChildren() { return m_Children; }

private:
    int32_t m_Fold = FOLD_NONE;
    int32_t m_Level = 0;
    int32_t m_Type = TYPE_NONE;
    BString m_Title;
    corvane::ScriptWeakPtr<MusicTreeInfo> m_Parent;
    Children m_Children;
};

// One user playlist; its key is "ID" and its number.
class PlaylistInfo : public corvane::ScriptTracked {
public:
    const BString& GetName() const { return m_Name; }
    void SetName(const BString& value) { m_Name = value; }
    const BString& GetPLPath() const { return m_PLPath; }
    void SetPLPath(const BString& value) { m_PLPath = value; }
    // The playlist's type field is 1.
    bool GetIsWmp() const { return m_IsWmp; }
    void SetIsWmp(bool value) { m_IsWmp = value; }
    const BString& GetUID() const { return m_UID; }
    void SetUID(const BString& value) { m_UID = value; }

private:
    BString m_Name;
    BString m_PLPath;
    bool m_IsWmp = false;
    BString m_UID;
};

// The keys a selection seeks, in order: texts or integers.
class MusicWhereConditions {
public:
    void AddCondition(const BString& text) { m_Conditions.emplace_back(text); }
    void AddIntCondition(int value) { m_Conditions.emplace_back(static_cast<int32_t>(value)); }

    size_t GetCount() const { return m_Conditions.size(); }
    // Null when there is no such condition or it is of the other kind.
    const BString* GetText(size_t index) const;
    const int32_t* GetInteger(size_t index) const;

private:
    std::vector<std::variant<BString, int32_t>> m_Conditions;
};

// The number of a playlist key ("ID7" gives 7): the decimal number after its
// first two characters, 0 for a key shorter than that.
int32_t PlaylistNumberFromKey(const char16_t* key);

// A query result of the music database: a fixed list of records shared with
// whoever else holds them. It never changes and fires no event.
template <class T>
class MusicQueryResult : public Services::Database::IQueryResult<T> {
public:
    using Items = std::vector<std::shared_ptr<T>>;

    MusicQueryResult() = default;
    explicit MusicQueryResult(Items items) : m_Items(std::move(items)) {}

    int GetCount() override { return static_cast<int>(m_Items.size()); }
    T* GetItem(int index) override {
        return index >= 0 && static_cast<size_t>(index) < m_Items.size() ? m_Items[index].get() : nullptr;
    }

private:
    Items m_Items;
};

template <class T>
using QueryResultPtr = boost::intrusive_ptr<Services::Database::IQueryResult<T>>;

class MusicDatabase {
public:
    // The music program's words for missing names, 259 characters at most.
    struct UnknownTexts {
        std::u16string artist;
        std::u16string album;
        std::u16string genre;
        std::u16string composer;
    };

    MusicDatabase();
    MusicDatabase(const MusicDatabase&) = delete;
    MusicDatabase& operator=(const MusicDatabase&) = delete;

    // Replaces the current list with the songs of the view. Throws
    // std::runtime_error "parameter error." when the conditions do not fit
    // the view; false when the query failed (the lists stay).
    bool Select(int viewId, const MusicWhereConditions* conditions);
    // Replaces the group list with the first field of each record, the
    // unknown name last.
    bool SelectGroup(int viewId, int fieldMask, const MusicWhereConditions* conditions);
    // Builds the top level of the group tree (no parent) or expands or
    // collapses a node of levels 0 and 1. The first condition is the group
    // view that the tree shows; a second names the group of a level-1 node.
    bool SelectTreeGroup(int viewId, int fieldMask, const MusicWhereConditions* conditions,
                         MusicTreeInfo* parent);
    // Reads the now-playing list into the current list.
    bool SelectPlayingList();
    // Writes the current list as the now-playing list.
    bool SetPlayingList();
    // The album-art run that holds the song; -1 when none does.
    int GetAlbumArtIndex(int index);
    // The songs of the view; the current list stays as it is. Empty when the
    // conditions do not fit or the query failed.
    QueryResultPtr<MusicInfo> GetList(int viewId, const MusicWhereConditions* conditions);
    // Shuffles the play order so that the song plays first, and writes the
    // list. False for a song outside the list.
    bool ShuffleNowPlayingList(int index);
    // Puts every song of the current list back at its own play position.
    void ResetShufflePositions();
    // The song's shuffle position; -1 for a song outside the list.
    int GetIndexForShuffle(int index);
    // At least one song file of the album-art run exists.
    bool CheckGroupMusics(int run);
    // Fills info with the playlist of the key; false when none has it.
    bool GetPlaylistInfo(const BString& key, PlaylistInfo* info);

    int GetListCount() const { return static_cast<int>(m_CurrentList.size()); }
    int GetNowPlayingCount() const { return m_NowPlayingCount; }
    QueryResultPtr<MusicInfo> GetCurMusicList();
    QueryResultPtr<MusicInfo> GetCurGroupList();
    QueryResultPtr<MusicTreeInfo> GetCurTreeGroupList();
    // One song per album-art run of the play order.
    QueryResultPtr<MusicInfo> GetCurAlbumArtList();
    QueryResultPtr<PlaylistInfo> GetAllPlaylists();

    bool GetShuffle() const { return m_Shuffle; }
    void SetShuffle(bool on) { m_Shuffle = on; }
    // May be called from another thread while a selection runs.
    void SetUnknownTexts(const UnknownTexts& texts);
    UnknownTexts GetUnknownTexts() const;

private:
    using Songs = std::vector<std::shared_ptr<MusicInfo>>;
    struct Run {
        int32_t first;
        int32_t last;
    };

    // The music library, mounted when it was not.
    Services::Tunedeck::Database& Library();
    // Runs a song query; false when it failed.
    bool QuerySongs(Services::Tunedeck::QueryRecord& query, Songs& songs);
    // The names of a group or tree query, without the unknown text that the
    // view names (excluded), which met reports. False when the query failed.
    bool QueryNames(int viewId, int fieldMask, const char16_t* parameter, const std::u16string* excluded,
                    std::vector<BString>& names, bool& met);
    void ExpandTopNode(MusicTreeInfo& node, int32_t groupView);
    void ExpandGroupNode(MusicTreeInfo& node, int viewId, int fieldMask, const BString& group);
    void SetCurrentList(Songs songs, std::vector<int32_t> positions);
    int32_t PlayPosition(size_t song) const;
    // The song of each play position.
    std::vector<size_t> SongsByPlayPosition() const;

    Songs m_CurrentList;
    std::vector<BString> m_GroupList;
    std::vector<Run> m_AlbumArtRuns;
    MusicTreeInfo::Children m_TreeRoots;
    std::vector<int32_t> m_ShufflePositions;
    bool m_Shuffle = false;
    int32_t m_NowPlayingCount = 0;
    mutable std::mutex m_UnknownLock;
    UnknownTexts m_Unknown;
};

}  // namespace Veltra::Services::Tunedeck
