#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zado {

// Styled text: runs of text, each with its attributes (named values such as a font or a
// colour; what a name means is the reader's business). A run without attributes is unstyled.
// Runs are kept normalised: no empty run, and no two neighbours with equal attributes.
class CCAttributedString {
public:
    using Attributes = std::map<std::string, std::string>;
    struct Run {
        std::string text;
        Attributes attributes;
        friend bool operator==(const Run&, const Run&) = default;
    };

    CCAttributedString() = default;
    explicit CCAttributedString(std::string_view text, Attributes attributes = {});

    const std::vector<Run>& runs() const { return runs_; }
    // The text without its styles.
    std::string string() const;

    void append(const CCAttributedString& other);

    friend bool operator==(const CCAttributedString&, const CCAttributedString&) = default;

private:
    void appendRun(const Run& run);

    std::vector<Run> runs_;
};

}  // namespace zado
