/*
 * Checks how CCTemplate replaces {{key}} tokens, both in plain strings and in strings with styles.
 * The caller's lookup receives the trimmed key and returns the replacement; text outside tokens is
 * copied, or in the styled form may pass through a second block. The lookups here wrap the key in
 * angle brackets, so the result shows exactly which key was asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Zado/CocoaTemplateEngine/CCTemplate.h"

using zado::CCTemplate;

TEST(CCTemplate, Expansion) {
    struct Case { const char* text; const char* expanded; std::vector<std::string> keys; };
    // An opening pair runs to the next closing pair, so {{a{{b}} has the single key a{{b. Without
    // a closing pair the rest stays literal, and an empty key is still looked up.
    const Case cases[] = {
        {"", "", {}},
        {"clip_{{ name }}_v1", "clip_<name>_v1", {"name"}},
        {"{{a}}{{b}}", "<a><b>", {"a", "b"}},
        {"x{{a", "x{{a", {}},
        {"{{a{{b}}", "<a{{b>", {"a{{b"}},
        {"a}}b", "a}}b", {}},
        {"{{}}", "<>", {""}},
        {"{{\n k\t}} and {{", "<k> and {{", {"k"}},
        // Unicode white space and line breaks are trimmed too (no-break, ideographic, line
        // separator), but nothing inside the key.
        {"{{\u00A0name\u3000}}", "<name>", {"name"}},
        {"{{\u2028a\u00A0b\u0085}}", "<a\u00A0b>", {"a\u00A0b"}},
        {"{{\u3000}}", "<>", {""}},
    };
    for (const Case& c : cases) {
        // Collecting the keys proves the order of the lookups and that an unclosed token causes
        // none.
        std::vector<std::string> keys;
        std::string out = CCTemplate().buildStringFromTemplate(c.text, [&](const std::string& key) {
            keys.push_back(key);
            return "<" + key + ">";
        });
        EXPECT_EQ(out, c.expanded) << c.text;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

TEST(CCTemplate, StyledExpansionKeepsTheLookupsStyles) {
    using Run = zado::CCAttributedString::Run;
    const zado::CCAttributedString::Attributes bold{{"font", "Helvetica-Bold"}}, red{{"color", "#ff0000"}};
    const auto styled = [&](const std::string& key) { return zado::CCAttributedString("<" + key + ">", bold); };

    const auto plain = CCTemplate().buildAttributedStringFromTemplate("clip_{{ name }}_v1{{x", styled);
    // The unclosed {{x joins the literal text before it and forms one unstyled run with it.
    EXPECT_EQ(plain.runs(), (std::vector<Run>{{"clip_", {}}, {"<name>", bold}, {"_v1{{x", {}}}));
    // The styled and plain forms must agree on the text, whatever the styles are.
    EXPECT_EQ(plain.string(), CCTemplate().buildStringFromTemplate("clip_{{ name }}_v1{{x", [](const std::string& key) {
        return "<" + key + ">";
    }));
    // Neighbouring runs of one style are one run; empty runs vanish.
    EXPECT_EQ(CCTemplate().buildAttributedStringFromTemplate("{{a}}{{b}}", styled).runs(), (std::vector<Run>{{"<a><b>", bold}}));
    EXPECT_TRUE(CCTemplate().buildAttributedStringFromTemplate("", styled).runs().empty());

    // Every literal run passes through the block, an unclosed token included.
    std::vector<std::string> literals;
    const auto passed = CCTemplate().buildAttributedStringFromTemplate("a{{k}}b{{c", styled, [&](std::string_view run) {
        literals.emplace_back(run);
        return zado::CCAttributedString(run, red);
    });
    EXPECT_EQ(literals, (std::vector<std::string>{"a", "b", "{{c"}));
    EXPECT_EQ(passed.runs(), (std::vector<Run>{{"a", red}, {"<k>", bold}, {"b{{c", red}}));

    // Empty literal runs (before, between and after tokens) never reach the block.
    literals.clear();
    // The block adds brackets on purpose: a call with an empty run would leave [] in the result,
    // even if the recorded list were overlooked.
    const auto tokensOnly = CCTemplate().buildAttributedStringFromTemplate("{{a}}{{b}}", styled, [&](std::string_view run) {
        literals.emplace_back(run);
        return zado::CCAttributedString("[" + std::string(run) + "]", red);
    });
    EXPECT_TRUE(literals.empty());
    EXPECT_EQ(tokensOnly.string(), "<a><b>");
}
