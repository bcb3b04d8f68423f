/*
 * Exercises the parser for .cube tables, from single header lines up to whole files on disk.
 * Parsing and validation are separate steps: parse reads the title, comments, size and rows
 * without comparing the row count with the size, and validate makes that comparison afterwards.
 * Failures are told apart by the case of the thrown LUTParsingErrors, except for a file that
 * cannot be read, which raises a system error.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "NerithKit/lut_parsing/LUTParserCube3D.h"
#include "support/TempTree.h"

using namespace nerith;

namespace {

// Writes a 3D header and the given number of rows. Only the row count matters to the callers, so
// the values form no real table, and the third one grows well beyond 1.
std::string identityTable(int size, int lines) {
    std::ostringstream text;
    text << "LUT_3D_SIZE " << size << "\n";
    for (int i = 0; i < lines; ++i) text << "0.5 0.25 " << i << "\n";
    return text.str();
}

// Returns the error case that parsing the text raises. If nothing is thrown, the test is marked as
// failed, and the value returned after that differs from the parserError the caller expects.
// Exceptions of other types pass through.
LUTParsingErrors::Case errorOf(std::string_view text) {
    try {
        LUTParserCube3D::parse(text);
    } catch (const LUTParsingErrors& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "parsed: " << text;
    return LUTParsingErrors::Case::unsupportedType;
}

}  // namespace

TEST(LUTParserCube3D, Grammar) {
    struct Case {
        const char* label;
        const char* text;
        std::optional<std::string> title;
        std::optional<std::string> comments;
        LUTSize size;
        size_t entries;
    };
    // A 3D table of size 2 needs 2 x 2 x 2 = 8 rows, but these cases parse with 0, 1 or 2, as
    // counting is left to validate. Numbers are read three at a time whatever the line breaks, so
    // six on one line make two entries. In the number forms case a tab and a no-break space also
    // separate values.
    const Case cases[] = {
        {"quoted title", "TITLE \"My LUT\"\nLUT_3D_SIZE 2\n0 0 0\n", "My LUT", std::nullopt, {LUTDimensions::LUT_3D_SIZE, 2}, 1},
        {"bare title", "TITLE My LUT\nLUT_3D_SIZE 2\n", "My LUT", std::nullopt, {LUTDimensions::LUT_3D_SIZE, 2}, 0},
        {"alternative title keyword", "BMD_TITLE \"x\"\nLUT_1D_SIZE 3\n1 2 3\n4 5 6\n", "x", std::nullopt,
         {LUTDimensions::LUT_1D_SIZE, 3}, 2},
        {"comments joined", "# a\n#b\nLUT_3D_SIZE 2\n", std::nullopt, "a\nb", {LUTDimensions::LUT_3D_SIZE, 2}, 0},
        {"Windows line ends", "TITLE \"w\"\r\nLUT_3D_SIZE 2\r\n0 0 0\r\n1 1 1\r\n", "w", std::nullopt,
         {LUTDimensions::LUT_3D_SIZE, 2}, 2},
        {"unknown keyword and blank line skipped", "DOMAIN_MIN 0 0 0\n\nLUT_3D_SIZE 2\n0 0 0\n", std::nullopt,
         std::nullopt, {LUTDimensions::LUT_3D_SIZE, 2}, 1},
        {"number forms", "LUT_3D_SIZE 2\n-1 +2.5e-1 0x1p1\n.5\t1.\u00A02\n", std::nullopt, std::nullopt,
         {LUTDimensions::LUT_3D_SIZE, 2}, 2},
        {"last size wins", "LUT_1D_SIZE 4\nLUT_3D_SIZE 2\n", std::nullopt, std::nullopt, {LUTDimensions::LUT_3D_SIZE, 2}, 0},
        {"two entries on one line", "LUT_3D_SIZE 2\n0 0 0 1 1 1", std::nullopt, std::nullopt,
         {LUTDimensions::LUT_3D_SIZE, 2}, 2},
    };
    for (const Case& c : cases) {
        LUT lut = LUTParserCube3D::parse(c.text);
        EXPECT_EQ(lut.title, c.title) << c.label;
        EXPECT_EQ(lut.comments, c.comments) << c.label;
        EXPECT_EQ(lut.type, c.size) << c.label;
        EXPECT_EQ(lut.lutContents.size(), c.entries) << c.label;
    }
    // Checks the values and not only their count: +2.5e-1 is 0.25, and the hexadecimal 0x1p1 is 1
    // times 2 to the power 1, so 2.
    LUT numbers = LUTParserCube3D::parse("LUT_3D_SIZE 2\n-1 +2.5e-1 0x1p1\n");
    EXPECT_EQ(numbers.lutContents[0], (RGBTuple{-1, 0.25, 2}));
}

TEST(LUTParserCube3D, RefusedTexts) {
    const char* refused[] = {
        "",                                        // no size line
        "0 0 0\n",                                 // data without a size
        "   LUT_3D_SIZE 2\n0 0 0\n",               // an indented size line is an unknown line
        "LUT_3D_SIZE 2\n0 0 0\nTITLE late\n",      // header after data
        "LUT_3D_SIZE 2\n0 0\n",                    // two numbers
        "LUT_3D_SIZE 2\n0 nan 0\n",                // non-finite values
        "LUT_3D_SIZE 2\ninf 0 0\n",
        "LUT_3D_SIZE 2\n1e999 0 0\n",
        "LUT_3D_SIZE 257\n",                       // above the size cap
        "LUT_3D_SIZE 99999999999999999999\n",
    };
    // The texts fail for different reasons but share one error case, so the offending text is
    // printed to identify the row.
    for (const char* text : refused) EXPECT_EQ(errorOf(text), LUTParsingErrors::Case::parserError) << text;
}

TEST(LUTParserCube3D, Validation) {
    // 33 x 33 x 33 = 35937 rows fill the table exactly; the next check leaves out one row and must
    // fail with badSize.
    EXPECT_NO_THROW(LUTParserCube3D::parse(identityTable(33, 35937)).validate());
    try {
        LUTParserCube3D::parse(identityTable(33, 35936)).validate();
        FAIL();
    } catch (const LUTParsingErrors& error) {
        EXPECT_EQ(error.errorCase(), LUTParsingErrors::Case::badSize);
        EXPECT_STREQ(error.what(), "Error parsing LUT: Bad LUT size.");
    }
    // A 1D table needs as many rows as its size, 1024 here, and not the cube of it.
    std::ostringstream oneD;
    oneD << "LUT_1D_SIZE 1024\n";
    for (int i = 0; i < 1024; ++i) oneD << "0 0 0\n";
    EXPECT_NO_THROW(LUTParserCube3D::parse(oneD.str()).validate());
}

TEST(LUTParserCube3D, Files) {
    testsupport::TempTree tree;
    auto url = [&](const char* name) { return FileURL::fromAbsolutePath(tree.path(name).string()); };
    tree.writeFile("grade.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    tree.writeFile("named.cube", "TITLE \"Named\"\nLUT_3D_SIZE 2\n");
    // Where the file system ignores case, this replaces grade.cube. Neither text has a title, so
    // the checks below hold either way.
    tree.writeFile("GRADE.CUBE", "LUT_3D_SIZE 2\n");
    // A file without a title line takes its file name, extension included; a title in the text
    // wins over it.
    EXPECT_EQ(LUTParserCube3D::parse(url("grade.cube")).title, "grade.cube");
    EXPECT_EQ(LUTParserCube3D::parse(url("named.cube")).title, "Named");
    try {
        // The extension is matched by case, so the upper-case name is refused although its content
        // would parse.
        LUTParserCube3D::parse(url("GRADE.CUBE"));
        FAIL();
    } catch (const LUTParsingErrors& error) {
        EXPECT_EQ(error.errorCase(), LUTParsingErrors::Case::unsupportedType);
        EXPECT_STREQ(error.what(), "Error parsing LUT: Unsuppoorted type.");
    }
    EXPECT_THROW(LUTParserCube3D::parse(url("missing.cube")), std::system_error);
}
