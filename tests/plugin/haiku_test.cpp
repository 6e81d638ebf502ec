// The platform shims, white-box: the formatter's two modes, tool types built
// in the host's pool, and the built-in string block with its lookup.
#include "plugin/haiku.h"

#include "hostplatform/host_control.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// --- NewRawDoFmt ------------------------------------------------------------------

TEST(NewRawDoFmt, MeasuresWithoutWriting) {
    // The starting value is one no measurement gives, so a match proves that the call stored the
    // count. In measuring mode the third argument is an int to fill, not a text buffer.
    int length = -7;
    // 3 + 1 + 5 characters give 9: the count leaves out the closing NUL, so a caller that
    // allocates from it has to add one.
    EXPECT_EQ(NewRawDoFmt("%s=%s", RAWFMT_MEASURE, &length, "KEY", "value"), 9);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(NewRawDoFmt("%s", RAWFMT_MEASURE, &length, ""), 0);
    EXPECT_EQ(length, 0);
}

TEST(NewRawDoFmt, PrintsTheTextAndItsNul) {
    char buffer[16];
    // The filler makes every byte the formatter writes visible, including the NUL, and shows where
    // it stopped.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(NewRawDoFmt("%s-%d", RAWFMT_PRINT, buffer, "ab", 42), 5);
    // Six bytes are compared, five of text and the NUL. The explicit length keeps std::string from
    // stopping at that NUL.
    EXPECT_EQ(std::string(buffer, 6), std::string("ab-42\0", 6));
    EXPECT_EQ(buffer[6], 'x');
}

// Modes 0 and 3 both print. The second, shorter text also has to end itself, or the "k" of the
// first would still show.
TEST(NewRawDoFmt, AnyModeButMeasuringPrints) {
    char buffer[8] = {};
    EXPECT_EQ(NewRawDoFmt("%c%c", 0, buffer, 'o', 'k'), 2);
    EXPECT_STREQ(buffer, "ok");
    EXPECT_EQ(NewRawDoFmt("%c", 3, buffer, 'z'), 1);
    EXPECT_STREQ(buffer, "z");
}

// A null buffer gives -1 when printing, which no length can be mistaken for. Measuring still
// returns its count and just has nowhere to store it.
TEST(NewRawDoFmt, NullBufferInPrintModeWritesNothing) {
    EXPECT_EQ(NewRawDoFmt("%s", RAWFMT_PRINT, nullptr, "text"), -1);
    EXPECT_EQ(NewRawDoFmt("%s", RAWFMT_MEASURE, nullptr, "text"), 4);
}

// --- MakeToolType -------------------------------------------------------------------

class MakeToolTypeTest : public ::testing::Test {
  protected:
    // Each test gets a fresh pool, so block counts start at zero. The texts are blocks of this
    // pool, and the tests free none of them singly.
    void SetUp() override { pool_ = host_pool_create(); }
    void TearDown() override { host_pool_delete(pool_); }
    void* pool_ = nullptr;
};

struct ToolTypeText {
    const char* name;
    // Null and "" differ: null gives the bare name, "" gives the name followed by "=".
    const char* value;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the expected text instead of the
// struct's raw bytes.
void PrintTo(const ToolTypeText& t, std::ostream* out) {
    *out << '"' << t.expected << '"';
}

class MakeToolTypeTextTest : public MakeToolTypeTest,
                             public ::testing::WithParamInterface<ToolTypeText> {};

TEST_P(MakeToolTypeTextTest, FillsItsBlockExactly) {
    char* text = MakeToolType(pool_, GetParam().name, GetParam().value);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, GetParam().expected);
    // The block is the text plus its NUL and nothing more: "KEY=a=b %s %n" has 13 characters, so
    // 14 bytes.
    EXPECT_EQ(host_pool_block_size(pool_, text), std::strlen(GetParam().expected) + 1);
    EXPECT_EQ(host_pool_block_count(pool_), 1u);
}

// The value holding "%s %n" must come through unchanged: it is an argument to be copied, never a
// format. Its own "=" is kept as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, MakeToolTypeTextTest,
    ::testing::Values(ToolTypeText{"USBDRIVEPATH", "/media/stick", "USBDRIVEPATH=/media/stick"},
                      ToolTypeText{"SDCARDDRIVEPATH", nullptr, "SDCARDDRIVEPATH"},
                      ToolTypeText{"SDCARDDRIVEPATH", "", "SDCARDDRIVEPATH="},
                      ToolTypeText{"KEY", "a=b %s %n", "KEY=a=b %s %n"}, ToolTypeText{"", "", "="}),
    [](const auto& info) { return spelled_name(info.param.expected); });

TEST_F(MakeToolTypeTest, LongValueIsMeasuredAndCopiedWhole) {
    std::string value(5000, 'v');
    char* text = MakeToolType(pool_, "K", value.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "K=" + value);
    // The 3 is for "K", "=" and the NUL, so 5003 bytes here.
    EXPECT_EQ(host_pool_block_size(pool_, text), value.size() + 3);
}

TEST_F(MakeToolTypeTest, AnExhaustedPoolGivesNull) {
    // With 0 blocks allowed, the very first allocation is refused.
    host_pool_fail_after(pool_, 0);
    EXPECT_EQ(MakeToolType(pool_, "KEY", "value"), nullptr);
    EXPECT_EQ(MakeToolType(nullptr, "KEY", "value"), nullptr);
    EXPECT_EQ(MakeToolType(pool_, nullptr, "value"), nullptr);
    EXPECT_EQ(host_pool_block_count(pool_), 0u);
}

// --- the string block ---------------------------------------------------------------

const char* const TABLE[] = {
    "Plug Vantrel",
    "Vantrel configuration...",
    "Vantrel",
    "Drives configuration",
    "Micro SD Card:",
    "USB port:",
    "Select the directory to use...",
    "Directory to use to simulate the Micro SD Card connected to the Vantrel.",
    "Directory to use to simulate the USB device connected to the Vantrel.",
};
// Each offset is the previous one plus a 6-byte header plus that entry's length: 0 + 6 + 14 = 20,
// then 20 + 6 + 26 = 52. Changing a text in TABLE can therefore move every later offset.
const size_t OFFSETS[] = {0, 20, 52, 66, 94, 116, 132, 170, 250};
// A length counts the text and its NUL, rounded up to even: "Plug Vantrel" has 12 characters, 13
// with the NUL, stored as 14.
const uint16_t LENGTHS[] = {14, 26, 8, 22, 16, 10, 32, 74, 70};

const char* block_start() {
    return reinterpret_cast<const char*>(CatCompBlock.data());
}

TEST(CatCompBlock, HoldsEachEntryBigEndianAtItsOffset) {
    ASSERT_EQ(CatCompBlock.size(), 327u);
    for (int id = 0; id < STRING_COUNT; ++id) {
        SCOPED_TRACE(id);
        const uint8_t* entry = CatCompBlock.data() + OFFSETS[id];
        // An entry starts with its id in four bytes, high byte first, then its length in two. The
        // ids are small enough to fit the last id byte.
        EXPECT_EQ(entry[0], 0);
        EXPECT_EQ(entry[1], 0);
        EXPECT_EQ(entry[2], 0);
        EXPECT_EQ(entry[3], id);
        EXPECT_EQ((entry[4] << 8) | entry[5], LENGTHS[id]);
        const char* text = reinterpret_cast<const char*>(entry + 6);
        EXPECT_STREQ(text, TABLE[id]);
        // The NUL, then padding zeros up to the even length.
        for (size_t i = std::strlen(TABLE[id]); i < LENGTHS[id]; ++i) {
            EXPECT_EQ(text[i], '\0') << i;
        }
        // Entries follow one another without gaps. The last ends at 250 + 6 + 70 = 326, one short
        // of the block's 327 bytes, which leaves the single zero byte checked below.
        size_t next = id + 1 < STRING_COUNT ? OFFSETS[id + 1] : CatCompBlock.size() - 1;
        EXPECT_EQ(OFFSETS[id] + 6 + LENGTHS[id], next);
    }
    EXPECT_EQ(CatCompBlock.back(), 0);
}

TEST(GetString, WithoutCatalogGivesTheTableTextsFromTheBlock) {
    for (int id = 0; id < STRING_COUNT; ++id) {
        SCOPED_TRACE(id);
        const char* text = GetString(id);
        EXPECT_STREQ(text, TABLE[id]);
        // The walk lands at the entry's text, 6 bytes past its start.
        EXPECT_EQ(text - block_start(), static_cast<ptrdiff_t>(OFFSETS[id] + 6));
        EXPECT_EQ(GetString(id), text);
    }
    // Every id was looked up twice, yet one request is counted: the catalog is not asked for again
    // on each call.
    EXPECT_EQ(host_catalog_request_count(), 1u);
}

TEST(GetString, IdsOutsideTheBlockGiveAnEmptyTextOutsideIt) {
    // 9 is the first id past the table. 0x10000 has zero in its low 16 bits, so a lookup that cut
    // ids to 16 bits would wrongly find entry 0.
    for (int id : {-1, 9, 10, 255, 0x10000, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(id);
        const char* text = GetString(id);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        const char* start = block_start();
        // The block holds zero bytes that would also read as "", so the address is checked too:
        // the empty text must not be a pointer into padding or the final byte.
        EXPECT_TRUE(text < start || text >= start + CatCompBlock.size());
    }
}

class LookupWithCatalog : public ::testing::Test {
  protected:
    void SetUp() override { catalog_ = host_catalog_create(); }
    void TearDown() override { host_catalog_delete(catalog_); }
    BCatalog* catalog_ = nullptr;
};

TEST_F(LookupWithCatalog, TranslatedTextReplacesTheBuiltInOne) {
    host_catalog_set_text(catalog_, STRING_BOX_LABEL, "Laufwerke");
    // Here the contents are compared; the fallback below is compared by address, which proves that
    // the text is the block's own and not a copy.
    EXPECT_STREQ(haiku_lookup_string(catalog_, STRING_BOX_LABEL), "Laufwerke");
    // Other ids the catalog lacks come from the block.
    EXPECT_EQ(haiku_lookup_string(catalog_, STRING_NAME), block_start() + OFFSETS[STRING_NAME] + 6);
}

TEST_F(LookupWithCatalog, EmptyOrMissingTranslationFallsBackToEnglish) {
    host_catalog_set_text(catalog_, STRING_BOX_LABEL, "");
    EXPECT_STREQ(haiku_lookup_string(catalog_, STRING_BOX_LABEL), "Drives configuration");
    // A catalog answers "" for an id it lacks.
    EXPECT_STREQ(catalog_->GetString(STRING_SD_LABEL), "");
    EXPECT_EQ(haiku_lookup_string(catalog_, STRING_SD_LABEL),
              block_start() + OFFSETS[STRING_SD_LABEL] + 6);
}

// What a catalog answers, as the lookup takes it: null and "" alike mean
// that it has no text, whichever of the two a platform's catalog gives.
TEST(ChooseText, NullAndEmptyMeanNoTranslation) {
    // The pointer is named because the cases are compared by address: the answer must come back as
    // the same pointer, and two equal literals need not share one.
    const char* const translated = "Laufwerke";
    struct Case {
        const char* answer;
        const char* expected;
    };
    // The fallback for this label is the text at 66 + 6 = 72 bytes into the block.
    const Case cases[] = {
        {nullptr, block_start() + OFFSETS[STRING_BOX_LABEL] + 6},
        {"", block_start() + OFFSETS[STRING_BOX_LABEL] + 6},
        {translated, translated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer != nullptr ? c.answer : "(null)");
        EXPECT_EQ(haiku_choose_text(c.answer, STRING_BOX_LABEL), c.expected);
    }
    // With neither a translation nor an entry for the id, the result is still a readable empty
    // text, not null.
    EXPECT_STREQ(haiku_choose_text(nullptr, 43), "");
}

TEST_F(LookupWithCatalog, OutOfRangeIdsMayBeTranslatedButNeverReadPastTheBlock) {
    // The catalog's answer counts even for an id the block lacks. Only without one does the id go
    // to the block's lookup, which gives "" for 43, with a catalog or with none.
    host_catalog_set_text(catalog_, 42, "extra");
    EXPECT_STREQ(haiku_lookup_string(catalog_, 42), "extra");
    EXPECT_STREQ(haiku_lookup_string(catalog_, 43), "");
    EXPECT_STREQ(haiku_lookup_string(nullptr, 43), "");
}

} // namespace
