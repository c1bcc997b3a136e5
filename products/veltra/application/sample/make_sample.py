#!/usr/bin/env python3
"""Writes the sample home screen from this script: the root package
"Veltra.nx", the pages' package "Pages.nx", the dialog's package
"Dialogs.nx", "veltra.xml", the string table and
the pictures ("home.lua", which the tile's script requires, is kept as is). The packages and tables are UTF-16 with a byte-order mark, as
the shell reads them. Run it in this folder after changing it."""
import struct
import zlib

FX = 65536  # one unit in 16.16


def fx(*values):
    return ", ".join(str(int(v * FX)) for v in values)


def attr(text):
    return (text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
            .replace(">", "&gt;").replace("\n", "&#10;"))


def write_utf16(path, text):
    with open(path, "wb") as out:
        out.write(b"\xff\xfe" + text.encode("utf-16-le"))


def prop(name, value, indent):
    return f'{indent}<Property Name="{name}" Value="{attr(value)}"/>\n'


def obj(kind, name, props, indent, children=""):
    text = f'{indent}<Object Type="{kind}">\n' + prop("Instance Name", name, indent + "    ")
    for key, value in props:
        text += prop(key, value, indent + "    ")
    if children:
        text += f"{indent}    <Children>\n{children}{indent}    </Children>\n"
    return text + f"{indent}</Object>\n"


def sprite(name, x, y, w, h, picture, indent, extra=()):
    return obj("GLESSprite2D", name, [("Position", fx(x, -y, 0)), ("Size", fx(w, h)),
                                      ("Texture Path", picture)] + list(extra), indent)


def text(name, x, y, w, h, size, string, color, indent, extra=()):
    return obj("GLESText", name, [("Position", fx(x, -y, 0)), ("Size", fx(w, h)), ("String", string),
                                  ("Font Path", "DejaVuSans.ttf"), ("Font Size", str(size)), ("Color", color),
                                  ("Horizontal Alignment", "1"), ("Vertical Alignment", "4")]
               + list(extra), indent)


def camera(children, indent):
    return obj("2D Camera", "camera", [("Viewport", fx(0, 0, 480, 536)), ("View Right", fx(480)),
                                        ("View Bottom", fx(-536))], indent, children)


TILE_SCRIPT = """-- The tile answers a tap and the Enter key the same way.
local home = require "home"
this.onPress:connect(function(node, handled)
    home.Toggle(lit, label)
    handled.value = true
end)
Keyboard.onKeyDown:connect(function(key)
    if key.Code == home.kEnter then home.Toggle(lit, label) end
end)
"""

TITLE_SCRIPT = 'this.String = Locale:GetString("title")\n'



def root_package():
    i = " " * 16
    children = (sprite("background", 0, 0, 480, 536, "background.png", i)
                + text("title", 0, 40, 480, 60, 34, "Veltra", "240, 240, 255, 255", i,
                       [("Script", TITLE_SCRIPT)])
                + sprite("tile", 160, 188, 160, 160, "tile.png", i, [("Script", TILE_SCRIPT)])
                + sprite("lit", 160, 188, 160, 160, "tile-lit.png", i, [("Visible", "False")])
                + text("label", 40, 380, 400, 50, 22, "Tap the tile or press Enter", "220, 230, 240, 255", i)
                + obj("Group", "GizmoDock", [], i)
                + obj("Group", "ModalDock", [], i))
    return ('<?xml version="1.0" encoding="utf-16"?>\n<Movie>\n'
            + prop("Platform", "GLESPlatform", "    ")
            + '    <Locale>\n        <Directory Value=".\\locales\\"/>\n    </Locale>\n'
            + "    <LibraryManager>\n        <Library/>\n    </LibraryManager>\n"
            + "    <Scene>\n" + prop("Instance Name", "home", "        ")
            + "        <Children>\n" + camera(children, " " * 12) + "        </Children>\n"
            + "    </Scene>\n</Movie>\n")


# The first page shows the sample's dialog on the Space key.
CLOCK_PAGE_SCRIPT = """local kSpace = 32
Keyboard.onKeyDown:connect(function(key)
    local dialogs = _application.DialogManager
    if key.Code == kSpace and not dialogs:CurrentlyShowingDialog() then
        dialogs:GetDialog(URL("About.dlg")):Show()
    end
end)
"""

# The dialog closes on the Back key. Its package is a smart component, so
# that its scripts get a state of their own with the request as "_dialog".
DIALOG_SCRIPT = """local kBack = 27
Keyboard.onKeyDown:connect(function(key)
    if key.Code == kBack then _dialog:Exit(DialogExitType_Cancel) end
end)
"""


def component_package(characters):
    """A package of component characters: (name, children, script) each."""
    text_ = ""
    for library_id, (name, children, script) in enumerate(characters, start=1):
        text_ += ('        <Character Type="ComponentClipCharacter">\n'
                  f'            <Property Name="LibraryID" Value="{library_id}"/>\n'
                  + prop("Name", name, "            ")
                  + '            <Object Type="ComponentClip">\n'
                  + (prop("Script", script, "                ") if script else "")
                  + "                <Children>\n" + children + "                </Children>\n"
                  + "            </Object>\n        </Character>\n")
    return ('<?xml version="1.0" encoding="utf-16"?>\n<Movie>\n'
            + prop("Platform", "GLESPlatform", "    ")
            + "    <LibraryManager>\n        <Library>\n" + text_ + "        </Library>\n"
            + "    </LibraryManager>\n</Movie>\n")


def pages_package():
    i = " " * 20
    return component_package([
        ("ClockPage", text("caption", 0, 240, 480, 60, 30, "Clock", "255, 255, 255, 255", i),
         CLOCK_PAGE_SCRIPT),
        ("MailPage", text("caption", 0, 240, 480, 60, 30, "Mail", "255, 255, 255, 255", i), None),
    ])


def dialogs_package():
    i = " " * 20
    panel = (sprite("panel", 60, 150, 360, 236, "dialog.png", i, [("Script", DIALOG_SCRIPT)])
             + text("heading", 60, 170, 360, 50, 26, "About Veltra", "255, 255, 255, 255", i)
             + text("body", 80, 240, 320, 80, 18, "A sample dialog: press Back to close it.",
                    "220, 230, 240, 255", i))
    return component_package([("AboutDialog", panel, None)])


# The pages' scripts, run once a page's component has loaded, each in the
# Lua state of its own that a smart component gets; what they share is
# "pages.lua" (kept as is).
CLOCK_SCRIPT = """-- The Clock page, the first: its left soft key (F1 on the host's keyboard)
-- goes to the Mail page, its right one hides the shell.
local pages = require "pages"

pages.Show(_request, caption,
    {"Mail", function() pages.GoTo("Veltra://Mail.page") end},
    {"Hide", function() _application.Visibility = false end})
"""

MAIL_SCRIPT = """-- The Mail page, the second: its left soft key (F1 on the host's keyboard)
-- goes back to the page before it, its right one to the Clock page.
local pages = require "pages"

pages.Show(_request, caption,
    {"Back", function() _application.Navigation:NavigateBack() end},
    {"Clock", function() pages.GoTo("Veltra://Clock.page") end})
"""

CONFIGURATION = """<?xml version="1.0" encoding="utf-16"?>
<Application NuvexPath="Veltra.nx">
    <Navigation>
        <PageGroup Name="Home">
            <Page Name="Clock.page" Order="1" Default="true" PackageName="pages" Title="[[clock]]"
                  ExternalScriptPath="clock.lua">
                <ComponentReference Name="page" NuvexPath="Pages.nx" Component="ClockPage"
                                    SmartComponent="true"/>
            </Page>
            <Page Name="Mail.page" Order="2" PackageName="pages" Title="[[mail]]"
                  ExternalScriptPath="mail.lua">
                <ComponentReference Name="page" NuvexPath="Pages.nx" Component="MailPage"
                                    SmartComponent="true"/>
            </Page>
        </PageGroup>
    </Navigation>
    <DialogManager>
        <DialogGroup Name="Dialogs">
            <Dialog Name="About.dlg" PackageName="dialogs">
                <ComponentReference Name="dialogItem" NuvexPath="Dialogs.nx" Component="AboutDialog" SmartComponent="true"/>
            </Dialog>
        </DialogGroup>
    </DialogManager>
    <PreloadImage Path="tile-lit.png"/>
</Application>
"""

STRINGS = {"title": "Veltra", "lit": "Lit", "dark": "Dark", "clock": "Clock", "mail": "Mail"}


def xliff():
    units = "".join(f'<trans-unit id="{k}"><source>{v}</source></trans-unit>\n' for k, v in STRINGS.items())
    return ('<?xml version="1.0" encoding="utf-16"?>\n<xliff version="1.2">\n'
            '<file original="Veltra" source-language="en-us" datatype="plaintext"><body>\n'
            + units + "</body></file></xliff>\n")


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def rounded(size, radius, inside, edge):
    def pixel(x, y):
        cx = min(max(x, radius), size - 1 - radius)
        cy = min(max(y, radius), size - 1 - radius)
        d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
        if d > radius:
            return (0, 0, 0, 0)
        return (edge if d > radius - 3 else inside(x, y)) + (255,)
    return pixel


write_utf16("Veltra.nx", root_package())
write_utf16("Pages.nx", pages_package())
write_utf16("Dialogs.nx", dialogs_package())
write_utf16("veltra.xml", CONFIGURATION)
write_utf16("clock.lua", CLOCK_SCRIPT)
write_utf16("mail.lua", MAIL_SCRIPT)
write_utf16("locales/en-us/Veltra.en-us.xml", xliff())
write_png("background.png", 480, 536, lambda x, y: mix((18, 24, 48), (16, 90, 100), y / 535) + (255,))
write_png("tile.png", 64, 64, rounded(64, 12, lambda x, y: mix((230, 140, 40), (180, 80, 20), y / 63),
                                      (255, 210, 150)))
write_png("dialog.png", 64, 64, rounded(64, 12, lambda x, y: mix((40, 52, 96), (24, 30, 64), y / 63),
                                        (150, 170, 230)))
write_png("tile-lit.png", 64, 64, rounded(64, 12, lambda x, y: mix((120, 240, 140), (30, 170, 90), y / 63),
                                          (230, 255, 230)))
