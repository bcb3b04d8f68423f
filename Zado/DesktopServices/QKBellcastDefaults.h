#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zado {

// The announcement check's user defaults, read from the defaults file each time (so that a
// change by another process is seen) and written back whole.
namespace bellcast_defaults {

inline constexpr const char* kFeedURLKey = "QKBellcastURL";
inline constexpr const char* kDismissedUUIDsKey = "BellcastDismissedUUIDs";

// The user's override of the feed's base address; none when the default is absent or not a
// text.
std::optional<std::string> feedURL();

// The dismissed identifiers in the order dismissed; entries that are not texts are skipped.
std::vector<std::string> dismissedUUIDs();

// Appends one identifier to the stored list and writes the defaults file back, keeping every
// other key. A defaults file that exists but cannot be read as a JSON object is left alone
// (false), so that the user's other settings are never overwritten.
bool appendDismissedUUID(const std::string& uuid);

}  // namespace bellcast_defaults
}  // namespace zado
