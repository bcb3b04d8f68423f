/*
 * Tests how Panasonic clip files are read and how their links become lists of clip names. The
 * tests follow the steps of the parser: XML text to an element tree, the tree to the top, next,
 * current and previous names of one clip, and many such records to one ordered list per span. The
 * last tests run all of it over real folders on disk. Damaged input is covered throughout, as a
 * card may hold files that are cut short, oversized or not XML.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "NerithKit/directory_parsing/PanasonicXMLSpanParser.h"
#include "support/TempTree.h"

using nerith::FileRepresentation;
using nerith::FileURL;
using Parser = nerith::PanasonicXMLSpanParser;
using SpanData = Parser::PanasonicXMLSpanData;
using ErrorCase = Parser::XMLParseError::Case;
using Spans = std::vector<std::vector<std::string>>;

namespace {

// A clip file with the given Connection content; no Relation at all without one.
std::string clipXML(const std::string& name, const std::optional<std::string>& connection) {
    // The name is inserted as raw markup, which lets a case pass entity references through it. The
    // default namespace on P2Main must not get in the way of finding elements by their plain
    // names.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main xmlns=\"urn:p2\">\n <ClipContent>\n"
                      "  <ClipName>" + name + "</ClipName>\n  <Duration>300</Duration>\n";
    // An empty string still writes a Connection element and so makes the clip a span of its own.
    // Only nullopt leaves out the Relation.
    if (connection) xml += "  <Relation><OffsetInShot>0</OffsetInShot><Connection>" + *connection +
                           "</Connection></Relation>\n";
    return xml + " </ClipContent>\n</P2Main>\n";
}

// The GlobalClipID beside the ClipName is extra content that the parser has to pass over.
std::string linked(const char* element, const std::string& name) {
    return "<" + std::string(element) + "><ClipName>" + name + "</ClipName><GlobalClipID>0A</GlobalClipID></" +
           element + ">";
}

// The arguments follow the order top, next, current, previous, which is easy to mix up since all
// four are strings.
SpanData spanData(std::string top, std::optional<std::string> next, std::string current,
                  std::optional<std::string> previous) {
    return {std::move(top), std::move(next), std::move(current), std::move(previous)};
}

// Wraps the temporary folder as the single root of the scan. The root is passed as a pointer and a
// count, so it has to stay alive until the call returns.
Spans scan(const testsupport::TempTree& tree) {
    const FileRepresentation root = FileRepresentation::wrapFileURL(*FileURL::fromUserPath(tree.root().string()));
    return Parser::parsePanasonicCLIPFolder({&root, 1});
}

}  // namespace

TEST(PanasonicXMLSpanParser, ReadsTheLinksOfOneClipFile) {
    struct Case {
        const char* label;
        std::string xml;
        std::optional<SpanData> expected;
    };
    // A clip without a Connection gives nullopt and is no part of a span. With a Connection but no
    // usable Top, the clip's own name serves as top, so B linked to C yields top B, next C,
    // current B. Names are taken exactly as written, white space included. For broken XML the
    // result rests on what was read before the break: the cut-off document still yields 0006 and
    // its next clip 0007, but no previous.
    const Case cases[] = {
        {"top and next", clipXML("0001AB", linked("Top", "0001AB") + linked("Next", "0002CD")),
         spanData("0001AB", "0002CD", "0001AB", std::nullopt)},
        {"top and previous", clipXML("0002CD", linked("Top", "0001AB") + linked("Previous", "0001AB")),
         spanData("0001AB", std::nullopt, "0002CD", "0001AB")},
        {"no Relation", clipXML("0003EF", std::nullopt), std::nullopt},
        {"Relation without Connection",
         "<P2Main><ClipContent><ClipName>X</ClipName><Relation><Other/></Relation></ClipContent></P2Main>",
         std::nullopt},
        {"Connection without Top: the clip is its own top", clipXML("B", linked("Next", "C")),
         spanData("B", "C", "B", std::nullopt)},
        {"Top without ClipName", clipXML("B", "<Top><GlobalClipID>1</GlobalClipID></Top>"),
         spanData("B", std::nullopt, "B", std::nullopt)},
        {"white space around names is kept", clipXML(" 0004\n", linked("Next", "\t0005 ")),
         spanData(" 0004\n", "\t0005 ", " 0004\n", std::nullopt)},
        {"the later of two Next elements counts", clipXML("A", linked("Next", "B") + linked("Next", "C")),
         spanData("A", "C", "A", std::nullopt)},
        {"entities and character references are resolved", clipXML("A&amp;&#x42;", ""),
         spanData("A&B", std::nullopt, "A&B", std::nullopt)},
        {"a declared encoding other than UTF-8 is ignored",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P2Main><ClipContent><ClipName>\xC3\xA9</ClipName>"
         "<Relation><Connection/></Relation></ClipContent></P2Main>",
         spanData("\xC3\xA9", std::nullopt, "\xC3\xA9", std::nullopt)},
        {"a document cut short is read as far as it goes",
         "<P2Main><ClipContent><ClipName>0006</ClipName><Relation><Connection><Next><ClipName>0007</ClipName>"
         "</Next><Previous><Clip",
         spanData("0006", "0007", "0006", std::nullopt)},
        {"a character XML forbids stops the parse, the tree so far stays",
         "<P2Main><ClipContent><ClipName>0008</ClipName><Relation><Connection/>\x01</Relation></ClipContent>"
         "</P2Main>",
         spanData("0008", std::nullopt, "0008", std::nullopt)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parser::parsePanasonicMXF(c.xml), c.expected) << c.label;
    }
}

// The name and the Connection stand before the 100000 unclosed elements, so they must be in the
// result even though the parse ends early. Code that recursed once per level without a limit, in
// parsing or in freeing the tree, could exhaust the stack here.
TEST(PanasonicXMLSpanParser, DeepNestingEndsTheParseWithoutHarm) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    const std::string xml = "<P2Main><ClipContent><ClipName>0009</ClipName><Relation><Connection/></Relation>" + deep;
    EXPECT_EQ(Parser::parsePanasonicMXF(xml), spanData("0009", std::nullopt, "0009", std::nullopt));
}

TEST(PanasonicXMLSpanParser, RefusesFilesWithoutAClipName) {
    struct Case {
        const char* label;
        std::string xml;
        ErrorCase error;
    };
    // Malformed XML alone doesn't lead to invalidXML, because the parser keeps the tree built so
    // far; what is then reported is the missing name. Only the bytes that aren't UTF-8 give
    // invalidXML. The documents with a DOCTYPE must fail as a whole, without their entities being
    // expanded or loaded.
    const Case cases[] = {
        {"empty text", "", ErrorCase::cantFindClipName},
        {"not XML", "P2Main ClipContent ClipName", ErrorCase::cantFindClipName},
        {"no ClipName", "<P2Main><ClipContent><Duration>1</Duration></ClipContent></P2Main>",
         ErrorCase::cantFindClipName},
        {"names match case exactly", "<p2main><ClipContent><ClipName>A</ClipName></ClipContent></p2main>",
         ErrorCase::cantFindClipName},
        {"ClipContent not under P2Main", "<Other><ClipContent><ClipName>A</ClipName></ClipContent></Other>",
         ErrorCase::cantFindClipName},
        {"a document type declaration is refused",
         "<!DOCTYPE P2Main [<!ENTITY n \"A\">]><P2Main><ClipContent><ClipName>&n;</ClipName></ClipContent></P2Main>",
         ErrorCase::cantFindClipName},
        {"an external entity is never loaded",
         "<!DOCTYPE P2Main [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
         "<P2Main><ClipContent><ClipName>&x;</ClipName></ClipContent></P2Main>",
         ErrorCase::cantFindClipName},
        {"not UTF-8", "<P2Main><ClipContent><ClipName>\xFF\xFE</ClipName></ClipContent></P2Main>",
         ErrorCase::invalidXML},
    };
    for (const Case& c : cases) {
        try {
            Parser::parsePanasonicMXF(c.xml);
            // Reached only if the call above returned normally. An exception of another type isn't
            // caught here and fails the test as well.
            ADD_FAILURE() << c.label << ": no error";
        } catch (const Parser::XMLParseError& e) {
            EXPECT_EQ(e, Parser::XMLParseError(c.error)) << c.label;
        }
    }
}

TEST(PanasonicXMLSpanParser, ElementTreeKeepsTextAndOneChildPerName) {
    // The second item replaces the first, so the attribute k reads second. An element's text is
    // joined from the pieces around its children, which makes "t<b/>wo" into "two" and leaves the
    // white space between the items as the text of doc. CDATA content is left out.
    const auto root = Parser::XmlElement::fromData(
        "<doc a=\"1\">\n <item k=\"first\">one</item>\n <item k=\"second\">t<b/>wo</item><c><![CDATA[hidden]]>shown</c>"
        "</doc>");
    // The tree starts with a nameless wrapper that has the document element as its only child, so
    // lookups begin one level above doc.
    EXPECT_EQ(root->name, "unnamed");
    EXPECT_EQ(root->parent, nullptr);
    ASSERT_EQ(root->children.size(), 1u);
    // This pointer and those taken from it below point into the tree that root owns and are valid
    // only as long as root lives.
    const auto* doc = root->child("doc");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->parent, root.get());
    EXPECT_EQ(doc->attributeDict, (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_EQ(doc->text, "\n \n ");
    const auto* item = doc->child("item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->attributeDict.at("k"), "second");
    EXPECT_EQ(item->text, "two");
    EXPECT_NE(item->child("b"), nullptr);
    EXPECT_EQ(doc->child("c")->text, "shown");
}

TEST(PanasonicXMLSpanParser, AssemblesSpansFromLinks) {
    const SpanData a = spanData("A", "B", "A", std::nullopt);
    const SpanData b = spanData("A", "C", "B", "A");
    const SpanData c = spanData("A", std::nullopt, "C", "B");
    const SpanData lone = spanData("L", std::nullopt, "L", std::nullopt);
    struct Case {
        const char* label;
        std::vector<SpanData> clips;
        Spans expected;
    };
    // A record brings in its neighbours as well as itself: b read first gives A, B, C, although
    // the file of A is missing. When c comes first the list starts as B, C, and A is added only by
    // its own record, so {c, b} stays at B, C. Records group by top, and each name enters a list
    // once, which also ends circular links: the first record there has previous C, current A and
    // next B, giving C, A, B. Equivalent spellings of a top share a list, which keeps the spelling
    // seen first.
    const Case cases[] = {
        {"forward order", {a, b, c}, {{"A", "B", "C"}}},
        {"backward order", {c, b, a}, {{"A", "B", "C"}}},
        {"middle first", {b, c, a}, {{"A", "B", "C"}}},
        {"first file missing, B read first", {b, c}, {{"A", "B", "C"}}},
        {"first file missing, C read first", {c, b}, {{"B", "C"}}},
        {"two copies of one card", {a, b, c, a, b, c}, {{"A", "B", "C"}}},
        {"connection with only a top", {lone}, {{"L"}}},
        {"one list per top, in order of appearance", {lone, a, c}, {{"L"}, {"A", "B", "C"}}},
        {"tops compare under canonical equivalence",
         {spanData("e\xCC\x81", "Y", "e\xCC\x81", std::nullopt), spanData("\xC3\xA9", std::nullopt, "Y", "\xC3\xA9")},
         {{"e\xCC\x81", "Y"}}},
        {"links in a circle end, each name once",
         {spanData("A", "B", "A", "C"), spanData("A", "C", "B", "A"), spanData("A", "A", "C", "B")},
         {{"C", "A", "B"}}},
        {"a clip linked to itself", {spanData("S", "S", "S", "S")}, {{"S"}}},
        {"nothing", {}, {}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Parser::walkSpansAndAssembleList(k.clips), k.expected) << k.label;
    }
}

TEST(PanasonicXMLSpanParser, ScansTheClipFoldersOfATree) {
    testsupport::TempTree tree;
    // The first two files make up the one linked span. The second has a lower-case extension and a
    // UTF-8 byte-order mark, neither of which may exclude it.
    tree.writeFile("CARD/CONTENTS/CLIP/0001AB.XML",
                   clipXML("0001AB", linked("Top", "0001AB") + linked("Next", "0002CD")));
    tree.writeFile("CARD/CONTENTS/CLIP/0002CD.xml",
                   "\xEF\xBB\xBF" + clipXML("0002CD", linked("Top", "0001AB") + linked("Previous", "0001AB")));
    // From here to the oversized file, nothing may add a span or stop the scan: no Relation,
    // empty, not XML, a folder, a wrong extension, and a folder named clip in lower case.
    tree.writeFile("CARD/CONTENTS/CLIP/0003EF.XML", clipXML("0003EF", std::nullopt));
    tree.writeFile("CARD/CONTENTS/CLIP/EMPTY.XML");
    tree.writeFile("CARD/CONTENTS/CLIP/JUNK.XML", "\x01\x02 not xml");
    tree.makeFolder("CARD/CONTENTS/CLIP/FOLDER.XML");
    tree.writeFile("CARD/CONTENTS/CLIP/0004GH.MXF", clipXML("0004GH", ""));
    tree.writeFile("CARD/CONTENTS/clip/0005IJ.XML", clipXML("0005IJ", ""));
    // The XML is valid and would make a span. The padding alone is as long as the size limit, so
    // the whole file exceeds it and must be skipped.
    tree.writeFile("CARD/CONTENTS/CLIP/0006KL.XML", clipXML("0006KL", "") + std::string(Parser::maxClipFileBytes, ' '));
    // UTF-16 with a byte-order mark, little-endian.
    std::string utf16 = "\xFF\xFE";
    // Adding a zero byte after each character is enough for UTF-16 because the text is plain
    // ASCII.
    for (char ch : clipXML("0007MN", "")) utf16 += std::string{ch, '\0'};
    tree.writeFile("OTHER/CLIP/0007MN.XML", utf16);
    // A pipe named like a clip file must not block the scan.
    ASSERT_EQ(::mkfifo(tree.path("OTHER/CLIP/PIPE.XML").c_str(), 0600), 0);

    Spans spans = scan(tree);
    // Sorted before the comparison, so the test doesn't depend on the order in which the folders
    // are scanned.
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (Spans{{"0001AB", "0002CD"}, {"0007MN"}}));
}

TEST(PanasonicXMLSpanParser, ReadsHiddenAndLinkedClipFiles) {
    testsupport::TempTree tree;
    // The scan has no options to leave out hidden files, so a leading dot doesn't exclude a clip
    // file.
    tree.writeFile("CLIP/.0001AB.XML", clipXML("0001AB", ""));
    const auto target = tree.writeFile("elsewhere.txt", clipXML("0002CD", ""));
    // The .XML extension is on the link, while its target is a .txt file. The name inside the
    // folder decides, and the content is read through the link.
    tree.makeSymlink("CLIP/0002CD.XML", target);

    Spans spans = scan(tree);
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (Spans{{"0001AB"}, {"0002CD"}}));
}
