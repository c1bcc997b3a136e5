// Writes the seed corpora of the fuzz targets that read files: packages in
// both forms (from the test package writer), XML documents, XLIFF tables and
// QTC1 textures. Run once with the corpus folder; the files it writes are
// kept in the tree.
//
//     build/fuzz/fuzz/fuzz_make_seeds fuzz/corpus
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "nuvex/testing/PackageWriter.h"

namespace {

namespace fs = std::filesystem;
using nuvex::testing::PackageWriter;

// The folder comes first because ofstream does not create one. Binary mode keeps a 0A byte from
// becoming 0D 0A on Windows; an existing file is replaced.
void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Little-endian with a byte order mark: U+00FC goes out as FC 00, after the leading FF FE.
std::string Utf16(std::u16string_view text) {
    std::string out = "\xff\xfe";
    for (char16_t unit : text) {
        out.push_back(char(unit & 0xff));
        out.push_back(char(unit >> 8));
    }
    return out;
}

// Low byte first whatever the host's order: 21 becomes 15 00 00 00.
void Word(std::string& out, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((word >> shift) & 0xff));
}

// A QTC1 buffer of the levels {width, height, format}, each with exactly the
// bytes it needs.
std::string Qtc(std::initializer_list<std::array<uint32_t, 3>> levels, uint32_t bytesPerPixel) {
    std::string out = "QTC1";
    Word(out, uint32_t(levels.size()));
    for (const auto& [width, height, format] : levels) {
        // Rows are padded to a multiple of 4 bytes: 3 pixels of 3 bytes take 9, padded to 12.
        const uint32_t row = (width * bytesPerPixel + 3) / 4 * 4;
        // Formats from 20 up are sized in 4 x 4 blocks, with partial blocks counted whole: 5 x 3
        // in format 20 is 2 * 1 * 16 = 32 bytes. Other formats leave the last row unpadded, so 3 x
        // 5 at 3 bytes per pixel is 12 * 4 + 9 = 57. The height must be at least 1, or the
        // unsigned height - 1 wraps.
        const uint32_t size = format >= 20 ? ((width + 3) / 4) * ((height + 3) / 4) * (format == 21 ? 8 : 16)
                                           : row * (height - 1) + width * bytesPerPixel;
        for (uint32_t word : {width, height, format, 0u, size, 0u}) Word(out, word);
        out.append(size, '\x7f');
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path corpus(argv[1]);

    // One tree is written in both forms, so the binary and the XML seed describe the same package.
    PackageWriter movie;
    auto& root = movie.Child(u"Movie");
    root.Value(u"Name", u"Home").Value(u"Width", 480).Value(u"Visible", true);
    auto& children = root.Child(u"Children");
    auto& asset = children.Child(u"Asset");
    asset.Value(u"Name", u"icon").Value(u"Type", u"Sprite2D").Value(u"Color", nuvex::Color(255, 128, 0, 255));
    asset.Value(u"Rect", nuvex::Rect(0, 0, 64, 64))
        .Value(u"Size", nuvex::Size(corvane::fixed::FromRaw(65536), corvane::fixed::FromRaw(131072)));
    // Just the eight signature bytes of a PNG, with no picture after them.
    asset.Blob(u"Image", std::string("\x89PNG\r\n\x1a\n", 8));
    auto& property = asset.Child(u"Property");
    property.Value(u"Name", u"Position").Value(u"Animated", true);
    auto& keyframes = property.Child(u"Keyframes");
    keyframes.Child(u"Keyframe").Value(u"Frame", 1).Value(u"Value", nuvex::Vector3(0, 0, 0));
    keyframes.Child(u"Keyframe").Value(u"Frame", 10).Value(u"Value", nuvex::Vector3(65536, -65536, 0));
    Write(corpus / "package_binary" / "movie.nuvex", movie.Binary());
    Write(corpus / "package_xml" / "movie.nx", movie.Xml());

    // The name holds accented letters and a character beyond U+FFFF, which takes a surrogate pair
    // in UTF-16. The trailer is asked for before either form is written; the first package has
    // none.
    PackageWriter small;
    small.Child(u"Movie")
        .Value(u"Name", u"\u00e9t\u00e9 \U0001f600")
        .Child(u"Scene")
        .Value(u"UV", nuvex::RectF());
    small.WithRootTrailer();
    Write(corpus / "package_binary" / "trailer.nuvex", small.Binary());
    Write(corpus / "package_xml" / "small.nx", small.Xml());

    // The declared encoding matches the bytes Utf16 writes. The body mixes attributes, an empty
    // element, a named and a numeric reference, a comment and a CDATA section.
    Write(corpus / "xml_document" / "config.xml",
          Utf16(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<config version=\"2\" debug=\"TRUE\">\n"
                u"  <item name=\"a\">one</item><item name=\"b\"/><item>three &amp; &#x41;</item>\n"
                u"  <!-- comment --><group><_count/><![CDATA[<raw>]]></group>\n</config>\n"));
    Write(corpus / "xml_document" / "nested.xml", Utf16(u"<a><b><c><d x='1' y=\"2\">t</d></c></b></a>"));

    // The ids include a duplicate, an empty one and two outside ASCII. U+8078 has the low byte 78,
    // which is "x", so a reader that kept only low bytes would confuse it with the units named x.
    Write(corpus / "xliff" / "strings.xml",
          Utf16(u"<?xml version=\"1.0\"?>\n<xliff version=\"1.2\"><file source-language=\"en\"><body>\n"
                u"<trans-unit id=\"hello\"><source>Hello</source><target>Hallo</target></trans-unit>\n"
                u"<trans-unit id=\"x\"><source>first</source></trans-unit>\n"
                u"<trans-unit id=\"x\"><source>second &lt;b&gt;</source></trans-unit>\n"
                u"<trans-unit id=\"\"><source>no id</source></trans-unit>\n"
                u"<trans-unit id=\"\u00fcber\"><source>\u00dcber [[hello]]</source></trans-unit>\n"
                u"<trans-unit id=\"\u8078\"><source>far from x</source></trans-unit>\n"
                u"</body></file></xliff>\n"));

    // Three levels, each half the side of the one before: 64, 16 and 4 bytes of data.
    Write(corpus / "qtc" / "rgba.qtc", Qtc({{4, 4, 1}, {2, 2, 1}, {1, 1, 1}}, 4));
    Write(corpus / "qtc" / "rgb.qtc", Qtc({{3, 5, 2}}, 3));
    // Block formats ignore the bytes per pixel, hence the 0; these levels take 32 and 8 bytes.
    Write(corpus / "qtc" / "atc.qtc", Qtc({{8, 8, 21}, {4, 4, 21}}, 0));
    Write(corpus / "qtc" / "alpha.qtc", Qtc({{5, 3, 20}}, 0));
    return 0;
}
