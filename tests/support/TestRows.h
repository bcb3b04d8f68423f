#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace testsupport {

// A name GoogleTest accepts for a row of a parameterised suite, made from the row's own words:
// letters and digits kept, each run of anything else one "_" ("sound 3 h ahead, copy" gives
// "sound_3_h_ahead_copy").
std::string rowName(std::string_view words);

// The words of a row: a text itself, or a value's `name`; a combined row's joined by ", ".
template <typename Row>
std::string rowWords(const Row& row) {
    if constexpr (std::is_convertible_v<const Row&, std::string_view>) {
        return std::string(std::string_view(row));
    } else {
        return std::string(row.name);
    }
}

template <typename... Rows>
std::string rowWords(const std::tuple<Rows...>& rows) {
    std::string words;
    std::apply([&](const auto&... row) { ((words += (words.empty() ? "" : ", ") + rowWords(row)), ...); }, rows);
    return words;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for rows of texts, of values with a `name`,
// or of combinations of them (testing::Combine).
struct RowNamed {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return rowName(rowWords(info.param));
    }
};

}  // namespace testsupport
