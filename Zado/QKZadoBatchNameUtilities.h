#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "Zado/QKZadoBatchSettings.h"
#include "Zado/QKZadoOutputFileError.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/qkvk/QKMetadataContainer.h"

namespace zado {

using QKZadoSourceClips = std::vector<std::shared_ptr<QKZadoSourceClipItem>>;

// Source clips as map keys: by identity (internalHash), as items compare.
struct QKZadoSourceClipHash {
    size_t operator()(const std::shared_ptr<QKZadoSourceClipItem>& item) const {
        return std::hash<QKZadoSourceClipItem>{}(*item);
    }
};
struct QKZadoSourceClipEqual {
    bool operator()(const std::shared_ptr<QKZadoSourceClipItem>& a,
                    const std::shared_ptr<QKZadoSourceClipItem>& b) const {
        return *a == *b;
    }
};
using QKZadoOutputPaths =
    std::unordered_map<std::shared_ptr<QKZadoSourceClipItem>, nerith::FileURL, QKZadoSourceClipHash,
                       QKZadoSourceClipEqual>;

// Output file names from the naming template over a clip's naming metadata, and the checks
// of a batch's output names. The checks take the items whose metadata is their naming
// metadata; items without a clip URL have no output and are passed over. Nothing here writes.
class QKZadoBatchNameUtilities {
public:
    // The name the template gives: each key becomes the text of its best entry in any key
    // space, made safe as part of one path component, or "{{undefined-<key>}}" without one.
    static std::string outputNameFromTemplate(std::string_view fileNameTemplate,
                                              const qkvk::QKMetadataContainer& namingMetadata);

    // A metadata text that cannot leave the output folder: "/" and NUL become "_", and a
    // text that is "." or ".." as a whole becomes "_".
    static std::string safeNameValue(std::string text);

    // The output file named `name` in the folder, with the extension when there is one. An
    // empty name leaves the folder itself, which then takes the extension.
    static nerith::FileURL outputFileURL(const nerith::FileURL& folder, std::string_view name,
                                         const std::optional<std::string>& extension);

    // The trimmed keys of the template's tokens, in order, repeats included.
    static std::vector<std::string> keysOfTemplate(std::string_view fileNameTemplate);
    // The display text of a metadata key from the lookup table; the key itself without one.
    static std::string displayTextForKey(const std::string& key);

    // Whether a key of an item's metadata is to be reported.
    using KeyFilter = std::function<bool(const qkvk::QKMetadataContainer& metadata, const std::string& key)>;
    // For each item with at least one reported key, a warning with the domain whose detail
    // names those keys by their display texts, in order, repeats included.
    static QKZadoOutputFileErrors keyProblems(const QKZadoSourceClips& items, const std::vector<std::string>& keys,
                                              const char* domain, const KeyFilter& reported);

    // Fatal: the output matches the source's URL ignoring case, "*" and "?" in the source's
    // URL acting as wildcards.
    static QKZadoOutputFileErrors outputWillOverwriteSourceForFiles(const QKZadoSourceClips& items,
                                                                    std::string_view namingString,
                                                                    const QKZadoBatchSettings& settings);
    // Fatal: the expanded name has more than 255 UTF-16 units, or with its extension more
    // bytes than the file system allows in a name (255).
    static QKZadoOutputFileErrors outputWillExceedMaxLengthForFiles(
        const QKZadoSourceClips& items, std::string_view namingString,
        const std::optional<nerith::FileURL>& destination);
    // A warning for each item whose output an earlier item already has.
    static QKZadoOutputFileErrors nonUniqueOutputForFiles(const QKZadoSourceClips& items,
                                                          std::string_view namingString,
                                                          const QKZadoBatchSettings& settings);
    // A warning for each item that lacks a value for some key of the template.
    static QKZadoOutputFileErrors insufficientMetadataForFiles(const QKZadoSourceClips& items,
                                                               std::string_view namingString);
    // A warning for each item with unresolved conflicting values for some key of the template.
    static QKZadoOutputFileErrors missingOverrides(const QKZadoSourceClips& items, std::string_view namingString);
    // A warning for each output that already exists.
    static QKZadoOutputFileErrors outputWillOverwriteForFiles(
        const QKZadoSourceClips& items, std::string_view namingString, const QKZadoBatchSettings& settings,
        const platform::FileSystem& fileSystem = platform::FileSystem::local());
    // A warning for each item whose output size ("outputDimensions") and frame rate (the
    // override when it is set, else the item's) has no data rate for the codec.
    static QKZadoOutputFileErrors filesNotCompatibleWithDNxHD(const QKZadoSourceClips& items, uint32_t codec,
                                                              uint32_t overrideFramerate);

    // The drive's free space covers the sizes of all source files.
    static bool spaceForFiles(const QKZadoSourceClips& items, const nerith::FileURL& drive,
                              const platform::FileSystem& fileSystem = platform::FileSystem::local());
    // The number of decimal digits of the item count.
    static int decimalPlacesForSourceItems(const QKZadoSourceClips& items);
    // Each item's output in the destination (or beside the source) with the extension "mov".
    static QKZadoOutputPaths dictionaryOfOutputPathsForSourceClips(const QKZadoSourceClips& items,
                                                                   std::string_view namingString,
                                                                   const std::optional<nerith::FileURL>& destination);
};

}  // namespace zado
