#include <gtest/gtest.h>

#include <vector>

#include "Zado/CocoaTemplateEngine/CCTemplate.h"

using zado::CCTemplate;

TEST(CCTemplate, Expansion) {
    struct Case { const char* text; const char* expanded; std::vector<std::string> keys; };
    const Case cases[] = {
        {"", "", {}},
        {"clip_{{ name }}_v1", "clip_<name>_v1", {"name"}},
        {"{{a}}{{b}}", "<a><b>", {"a", "b"}},
        {"x{{a", "x{{a", {}},
        {"{{a{{b}}", "<a{{b>", {"a{{b"}},
        {"a}}b", "a}}b", {}},
        {"{{}}", "<>", {""}},
        {"{{\n k\t}} and {{", "<k> and {{", {"k"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys;
        std::string out = CCTemplate().buildStringFromTemplate(c.text, [&](const std::string& key) {
            keys.push_back(key);
            return "<" + key + ">";
        });
        EXPECT_EQ(out, c.expanded) << c.text;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

TEST(CCTemplate, PassThroughSeesEveryLiteralRun) {
    std::vector<std::string> runs;
    CCTemplate().buildStringFromTemplate("a{{k}}b{{c", [](const std::string&) { return "K"; },
                                         [&](std::string_view run) {
                                             runs.emplace_back(run);
                                             return std::string(run);
                                         });
    EXPECT_EQ(runs, (std::vector<std::string>{"a", "b", "{{c"}));
}
