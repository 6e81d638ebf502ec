// The plugin's icon (plugin/vantrel.rdef), read as Haiku's resource compiler
// reads it: one resource, BEOS:ICON of type 'VICN', whose bytes are a
// well-formed vector icon (HVIF) that Haiku can draw: styles, paths on the
// 64 x 64 grid, and shapes that name only styles and paths that exist, with
// no byte left over.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, which both tests turn into a failure of
// their own.
std::string read_rdef() {
    std::ifstream in(VANTREL_ICON_RDEF);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of the $"..." strings inside the resource's array, comments aside.
std::vector<uint8_t> icon_bytes(const std::string& rdef) {
    // Comments go first, so that a quoted string inside one adds no bytes to the icon.
    std::string code = std::regex_replace(rdef, std::regex("//[^\n]*"), "");
    std::vector<uint8_t> bytes;
    // The leading dollar sign is required, which keeps ordinary quoted strings such as the
    // resource's name out of the data.
    std::regex hex("\\$\"([0-9A-Fa-f]*)\"");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), hex);
         it != std::sregex_iterator(); ++it) {
        std::string digits = (*it)[1];
        EXPECT_EQ(digits.size() % 2, 0u) << digits;
        // Two digits make one byte, so "6e63" gives 0x6E and 0x63. A lone last digit is skipped
        // here, having already failed the check above.
        for (size_t i = 0; i + 1 < digits.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

// A reader that fails the test, instead of reading past the end.
class Reader {
  public:
    // Only a reference is kept, so the vector must outlive the reader.
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint8_t byte() {
        if (at_ >= bytes_.size()) {
            // This failure does not stop the test; the caller gets 0 and the position stays at the
            // end.
            ADD_FAILURE() << "the icon ends early";
            return 0;
        }
        return bytes_[at_++];
    }
    // A coordinate: one byte (value + 32), or two with the high bit set.
    float coordinate() {
        // One byte covers -32 to 95: 0x20 gives 0 and 0x60 gives 64, the two edges of the grid.
        uint8_t first = byte();
        if ((first & 0x80) == 0) {
            return static_cast<float>(first) - 32.0f;
        }
        // The flag bit is dropped and the remaining 15 bits are read high byte first: 0xB3 0x00
        // becomes 0x3300 = 13056, and 13056 / 102 - 128 = 0.
        uint16_t value = static_cast<uint16_t>(((first & 0x7F) << 8) | byte());
        return static_cast<float>(value) / 102.0f - 128.0f;
    }
    bool done() const { return at_ == bytes_.size(); }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

constexpr uint8_t STYLE_SOLID_COLOR = 1;
constexpr uint8_t STYLE_SOLID_COLOR_NO_ALPHA = 3;
constexpr uint8_t PATH_CLOSED = 0x02;
constexpr uint8_t PATH_NO_CURVES = 0x08;
constexpr uint8_t SHAPE_PATH_SOURCE = 10;
constexpr float GRID = 64.0f;

TEST(PluginIcon, IsTheOneResourceBeosIconOfTypeVicn) {
    std::string rdef = read_rdef();
    ASSERT_FALSE(rdef.empty()) << VANTREL_ICON_RDEF;
    std::regex resource("resource\\s*\\(([^)]*)\\)\\s*#'([A-Z]{4})'\\s*array");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(rdef, match, resource));
    EXPECT_EQ(match[1].str(), "101, \"BEOS:ICON\"");
    EXPECT_EQ(match[2].str(), "VICN");
    // The search goes on from the end of the first match, so any hit is a further resource.
    std::string rest = match.suffix();
    EXPECT_FALSE(std::regex_search(rest, std::regex("resource\\s*\\("))) << "a second resource";
}

TEST(PluginIcon, IsAWellFormedVectorIcon) {
    std::vector<uint8_t> bytes = icon_bytes(read_rdef());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ncif");
    Reader in(bytes);
    for (int i = 0; i < 4; ++i) {
        in.byte();
    }

    int styles = in.byte();
    EXPECT_GT(styles, 0);
    for (int i = 0; i < styles; ++i) {
        uint8_t type = in.byte();
        // An unknown type must end the test at once: its size would be unknown, and everything
        // after it would be misread. The two accepted types carry four bytes with alpha and three
        // without.
        ASSERT_TRUE(type == STYLE_SOLID_COLOR || type == STYLE_SOLID_COLOR_NO_ALPHA) << i;
        for (int c = 0; c < (type == STYLE_SOLID_COLOR ? 4 : 3); ++c) {
            in.byte();
        }
    }

    int paths = in.byte();
    EXPECT_GT(paths, 0);
    for (int i = 0; i < paths; ++i) {
        SCOPED_TRACE("path " + std::to_string(i));
        uint8_t flags = in.byte();
        // Other flags would mean a different layout of the points, so this check is fatal too.
        ASSERT_EQ(flags, PATH_CLOSED | PATH_NO_CURVES) << "closed polygons only";
        int points = in.byte();
        EXPECT_GE(points, 3);
        for (int p = 0; p < points; ++p) {
            // A braced list is evaluated from left to right, so x is read before y, each taking
            // one or two bytes.
            for (float value : {in.coordinate(), in.coordinate()}) {
                EXPECT_GE(value, 0.0f);
                EXPECT_LE(value, GRID);
            }
        }
    }

    int shapes = in.byte();
    EXPECT_GT(shapes, 0);
    std::vector<bool> drawn(static_cast<size_t>(paths), false);
    for (int i = 0; i < shapes; ++i) {
        SCOPED_TRACE("shape " + std::to_string(i));
        // The reads must follow the order of the format: source type, style index, path count,
        // path indices, flags. Each check reads its byte exactly once.
        EXPECT_EQ(in.byte(), SHAPE_PATH_SOURCE);
        EXPECT_LT(in.byte(), styles);
        int count = in.byte();
        EXPECT_GT(count, 0);
        for (int p = 0; p < count; ++p) {
            int path = in.byte();
            // Fatal because the index is used on the next line to mark the path as drawn.
            ASSERT_LT(path, paths);
            drawn[static_cast<size_t>(path)] = true;
        }
        // Zero flags also mean that no extra data follows, so the next byte starts the next shape.
        EXPECT_EQ(in.byte(), 0) << "no transformation or level of detail";
    }
    EXPECT_TRUE(in.done()) << "bytes after the last shape";
    for (int i = 0; i < paths; ++i) {
        EXPECT_TRUE(drawn[static_cast<size_t>(i)]) << "path " << i << " belongs to no shape";
    }
}

} // namespace
