// The things the launcher pages list and start: programs of the registry
// lists, start-menu shortcuts and the shell's own pages. Each kind is filled
// by its source (veltra/services/launcher/Builders.h) and starts itself with Launch.
// UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "corvane/BString.h"

namespace nuvex {
class Image;
class Node;
}  // namespace nuvex

namespace Veltra::Services::Launcher {

struct PagePreview;

// What every item has: a name, its slot in its source (-1 for an item no
// source filled) and an icon made on first use. Copies never take the icon:
// a copy starts without one and an assigned item keeps its own.
class LaunchItem {
public:
    LaunchItem() = default;
    LaunchItem(const LaunchItem& other);
    LaunchItem& operator=(const LaunchItem& other);
    virtual ~LaunchItem();

    // Makes the icon; false when the item has none to make.
    virtual bool LoadIcon();
    // The icon, made by LoadIcon when there is none yet; possibly null.
    nuvex::Image* GetIcon();
    void ClearIcon();

    Bstrlib::BString GetName() const { return m_Name; }
    void SetName(const Bstrlib::BString& name) { m_Name = name; }
    int GetIndex() const { return m_Index; }
    void SetIndex(int index) { m_Index = index; }

protected:
    // Makes icon the item's icon. An icon it replaces is kept for as long as
    // the item lives: a script may still hold it.
    void SetIcon(std::shared_ptr<nuvex::Image> icon);

    std::shared_ptr<nuvex::Image> m_Icon;

private:
    std::vector<std::shared_ptr<nuvex::Image>> m_FormerIcons;
    Bstrlib::BString m_Name;
    int m_Index = -1;
};

// An item that starts a file through the system shell: a program, or a
// start-menu shortcut that names one.
class PathItem : public LaunchItem {
public:
    Bstrlib::BString GetPath() const { return m_Path; }
    void SetPath(const Bstrlib::BString& path) { m_Path = path; }

    // Opens the path through the system shell (a program of the launch table,
    // started with an argument vector, or a shortcut to one); true only when
    // a program started. An empty path starts nothing.
    bool Launch();

private:
    Bstrlib::BString m_Path;
};

// An item of a registry list, which also names an icon file.
class RegistryListItem : public PathItem {
public:
    // The icon file's picture, or without one the shell's icon of the path;
    // false for an item with neither path, and for an icon file that does
    // not load (the item is then left without an icon).
    bool LoadIcon() override;

    Bstrlib::BString GetIconPath() const { return m_IconPath; }
    void SetIconPath(const Bstrlib::BString& path) { m_IconPath = path; }

private:
    Bstrlib::BString m_IconPath;
};

// A program of the fixed program list.
class ProgramItem : public RegistryListItem {
public:
    // The list position the home screen marks as active; -1 until set.
    static int GetActiveIndex();
    static void SetActiveIndex(int index);
};

// A program of the operator's list.
class OperatorItem : public RegistryListItem {};

// One of the user's program-launcher slots; a read-only slot is one the user
// may not change.
class CompositeItem : public RegistryListItem {
public:
    bool GetReadOnly() const { return m_ReadOnly; }
    void SetReadOnly(bool readOnly) { m_ReadOnly = readOnly; }

private:
    bool m_ReadOnly = false;
};

// A file of the start menu; the path is its full device path.
class ProgramFolderItem : public PathItem {
public:
    ProgramFolderItem() = default;
    ProgramFolderItem(const Bstrlib::BString& name, const Bstrlib::BString& path);

    // The shell's icon of the file; false for an empty path. A file the
    // shell has no icon for keeps the icon it had.
    bool LoadIcon() override;
};

// One of the shell's own pages: the name shown is the page's title, and the
// page's preview component is a component of the page's package, whose
// library the shell's root movie references.
class VeltraItem : public LaunchItem {
public:
    Bstrlib::BString GetPageName() const { return m_PageName; }
    void SetPageName(const Bstrlib::BString& name) { m_PageName = name; }
    Bstrlib::BString GetComponentName() const { return m_ComponentName; }
    void SetComponentName(const Bstrlib::BString& name) { m_ComponentName = name; }
    Bstrlib::BString GetLibraryName() const { return m_LibraryName; }
    void SetLibraryName(const Bstrlib::BString& name) { m_LibraryName = name; }

    // Asks the running shell to switch to the page, through the command-line
    // value it watches. Only a plain page name is written: no blanks or
    // quotes, no leading '-', at most kMaxPageName characters; anything else,
    // or a registry failure, answers false.
    bool Launch();
    // Shows the page's preview component in a new component under node;
    // false for a null node, a refused attach or a component the library
    // does not have (the empty component then stays attached).
    bool Attach(nuvex::Node* node);

    // Loads the package at path into the preview: a new movie, whose Lua
    // states get PreloadMachineStatusService, in the user's locale.
    static bool LoadPreviewMovie(PagePreview& preview, const Bstrlib::BString& path);

    static constexpr int kMaxPageName = 235;

private:
    Bstrlib::BString m_PageName;
    Bstrlib::BString m_ComponentName;
    Bstrlib::BString m_LibraryName;
};

// The phone kind, which no source fills; starting one does nothing.
class PhoneItem : public LaunchItem {
public:
    bool Launch() { return true; }
};

}  // namespace Veltra::Services::Launcher
