/*
 * Expands a naming template over a clip's metadata into an output path, and checks such paths and
 * the metadata behind them before a batch runs. The path checks choose a folder, build the name
 * and join the two, then compare the result with the source, the other outputs or the file system.
 * Checks that return a list report one problem per failing clip and leave the list empty when
 * nothing is wrong. Null items are passed over, and a clip with no folder to write to drops out of
 * the path checks.
 */
#include "Zado/QKZadoBatchNameUtilities.h"

#include <charconv>
#include <climits>
#include <unordered_set>

#include "NerithKit/metadata_parsing/MetadataLookupHelper.h"
#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/UnicodeText.h"
#include "Zado/CocoaTemplateEngine/CCTemplate.h"
#include "platform/qkvk/QKVKDNXFormatMatrix.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace zado {

using nerith::FileURL;
using qkvk::QKVKVideoFormatMatrix;

namespace {

constexpr size_t kMaximumNameLength = 255;  // UTF-16 units
// The bytes a Linux file system allows in one name, extension included.
constexpr size_t kMaximumNameBytes = NAME_MAX;
// Every output extension ("mov", "mxf", "mp4") takes a dot and three bytes.
constexpr size_t kExtensionBytes = 4;

// The fallback is static because a reference is returned. All clips without metadata share it, so
// it must stay unmodified.
const qkvk::QKMetadataContainer& metadataOf(const QKZadoSourceClipItem& item) {
    static const std::shared_ptr<qkvk::QKMetadataContainer> empty = qkvk::makeMetadataContainer();
    return item.metadata() ? *item.metadata() : *empty;
}

// A destination that is absent or empty falls back to the source's own folder, so /a/b.mov gives
// /a. The result is null only when the clip has no usable URL either, and callers then skip the
// clip.
std::optional<FileURL> outputFolder(const QKZadoSourceClipItem& item, const std::optional<FileURL>& destination) {
    if (destination && !destination->empty()) return destination;
    const auto source = item.clipURL();
    if (!source || source->empty()) return std::nullopt;
    return source->deletingLastPathComponent();
}

// The output a check looks at: the expanded name in the destination or beside the source,
// with the given extension; no mirroring.
std::optional<FileURL> checkedOutputURL(const QKZadoSourceClipItem& item, std::string_view namingString,
                                        const std::optional<FileURL>& destination,
                                        const std::optional<std::string>& extension) {
    const auto folder = outputFolder(item, destination);
    if (!folder) return std::nullopt;
    const std::string name = QKZadoBatchNameUtilities::outputNameFromTemplate(namingString, metadataOf(item));
    return QKZadoBatchNameUtilities::outputFileURL(*folder, name, extension);
}

// The index just past the UTF-8 character that starts at `at`.
size_t nextCharacter(std::string_view text, size_t at) {
    // Continuation bytes have the form 10xxxxxx, so the loop stops at the next lead byte or at the
    // end: for a two-byte character at 0 the result is 2. The first step is taken unconditionally,
    // so `at` must lie inside the text.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// The whole text matches the pattern, in which "*" stands for any run of characters and
// "?" for one character. Linear backtracking to the last "*" only.
bool likeMatch(std::string_view text, std::string_view pattern) {
    // `t` and `p` walk the text and the pattern, `star` is the last "*" seen and `resume` is where
    // the text it has swallowed ends. With "abcbd" against "a*bd", the star first takes nothing
    // and "b" matches, but "c" is not "d"; the star then grows to "b" and to "bc", after which
    // "bd" matches and both walks end together.
    size_t t = 0, p = 0;
    std::optional<size_t> star;
    size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out standing for no characters; each later mismatch makes it take
            // one more.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t = nextCharacter(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            // Growing by a whole character keeps the retry from starting in the middle of a UTF-8
            // sequence.
            resume = nextCharacter(text, resume);
            t = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end can stand for nothing; any other pattern character still unread means
    // the text ran out first.
    return p == pattern.size();
}

// UTF-16 units of a UTF-8 text: characters beyond the basic plane take two.
size_t utf16Length(std::string_view text) {
    size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;
        // Lead bytes from F0 up begin four-byte characters, which need a surrogate pair in UTF-16.
        // A two-byte "é" therefore adds 1 and an emoji adds 2.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The two numbers of a "<width>x<height>" text; 0 for a side that is not a number.
std::pair<int64_t, int64_t> dimensions(const std::string& text) {
    const auto number = [](std::string_view digits) {
        int64_t value = 0;
        // Parsing stops at the first character that is not a digit, so "1080p" still gives 1080.
        // Empty text and a number too large for 64 bits report an error and give 0.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() ? value : 0;
    };
    const size_t x = text.find('x');
    // "1920x1080" gives 1920 and 1080; a text without "x" is read as a width alone, with height 0.
    if (x == std::string::npos) return {number(text), 0};
    return {number(std::string_view(text).substr(0, x)), number(std::string_view(text).substr(x + 1))};
}

// The frame rate a conversion runs at: the settings' rate when set (a frame-rate code, or a
// whole frame count), else the clip's own.
nerith::FourCharCode conversionFrameRate(uint32_t overrideFramerate, uint32_t itemFramerate) {
    if (overrideFramerate < 1) return itemFramerate;
    // Codes and frame counts arrive in the same number, so the code is tried first and passed on
    // unchanged; only a value the matrix does not know as a code is looked up as a count.
    if (QKVKVideoFormatMatrix::frameRate(overrideFramerate)) return overrideFramerate;
    return QKVKVideoFormatMatrix::frameRateForFrameCount(overrideFramerate);
}

}  // namespace

std::string QKZadoBatchNameUtilities::outputNameFromTemplate(std::string_view fileNameTemplate,
                                                             const qkvk::QKMetadataContainer& namingMetadata) {
    // Values go through safeNameValue before they enter the name. A key without a value leaves a
    // visible mark instead of vanishing: "reel" becomes "{{undefined-reel}}".
    return CCTemplate().buildStringFromTemplate(fileNameTemplate, [&](const std::string& key) {
        if (auto best = namingMetadata.getBestValueForCommonKey(key)) return safeNameValue(best->valueAsString());
        return "{{undefined-" + key + "}}";
    });
}

std::string QKZadoBatchNameUtilities::safeNameValue(std::string text) {
    // As a whole path component these two would mean a folder, not a file. Elsewhere a slash in a
    // value would start a new folder, so "A/B" becomes "A_B". Going byte by byte is fine for
    // UTF-8, since multi-byte characters contain no ASCII bytes.
    if (text == "." || text == "..") return "_";
    for (char& c : text)
        if (c == '/' || c == '\0') c = '_';
    return text;
}

FileURL QKZadoBatchNameUtilities::outputFileURL(const FileURL& folder, std::string_view name,
                                               const std::optional<std::string>& extension) {
    std::string path = folder.path();
    // Adds the separator only when the folder path lacks one, so "/out" and "/out/" lead to the
    // same output. Slashes at the end of the joined path are then removed, except for a lone root
    // slash.
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // This has to follow the removal of trailing slashes: a name "clip/" gives "clip.mov", where
    // the other order would give "clip/.mov".
    if (extension) path += "." + *extension;
    return FileURL::fromAbsolutePath(std::move(path));
}

std::vector<std::string> QKZadoBatchNameUtilities::keysOfTemplate(std::string_view fileNameTemplate) {
    std::vector<std::string> keys;
    // Runs the expansion only for its callbacks and drops the text, so the keys found here are
    // those the real expansion asks for.
    CCTemplate().buildStringFromTemplate(fileNameTemplate, [&keys](const std::string& key) {
        keys.push_back(key);
        return std::string();
    });
    return keys;
}

std::string QKZadoBatchNameUtilities::displayTextForKey(const std::string& key) {
    // Looked up once and kept for later calls. A key the helper has no display text for is shown
    // as it is.
    static const std::shared_ptr<const nerith::MetadataLookupHelper> helper = nerith::MetadataLookupHelper::shared();
    return helper->displayString(key).value_or(key);
}

// Shared body of the missing-value and conflict checks, which differ only in the filter and the
// domain. The failing keys of a clip are gathered into a single problem, so three bad keys in one
// clip give one entry.
QKZadoOutputFileErrors QKZadoBatchNameUtilities::keyProblems(const QKZadoSourceClips& items,
                                                             const std::vector<std::string>& keys,
                                                             const char* domain, const KeyFilter& reported) {
    QKZadoOutputFileErrors problems;
    for (const auto& item : items) {
        if (!item) continue;
        std::vector<std::string> collected;
        for (const std::string& key : keys)
            if (reported(metadataOf(*item), key)) collected.push_back(displayTextForKey(key));
        if (!collected.empty())
            problems.push_back(QKZadoOutputFileError::errorWithDescription(
                QKZadoOutputFileError::keysDescription(collected), domain, false, item, std::nullopt));
    }
    return problems;
}

QKZadoOutputFileErrors QKZadoBatchNameUtilities::outputWillOverwriteSourceForFiles(
    const QKZadoSourceClips& items, std::string_view namingString, const QKZadoBatchSettings& settings) {
    QKZadoOutputFileErrors problems;
    for (const auto& item : items) {
        if (!item) continue;
        const auto source = item->clipURL();
        const auto output =
            checkedOutputURL(*item, namingString, settings.destinationFolderURL, settings.outputExtension());
        if (!source || !output) continue;
        // Lowercasing both sides makes paths that differ only in case count as the same file, as
        // with /a/Clip.MOV and /a/clip.mov.
        if (likeMatch(nerith::text::lowercased(output->path()), nerith::text::lowercased(source->path())))
            problems.push_back(QKZadoOutputFileError::errorWithDescription(
                problemdetail::Source, problem::SourceOverwritten, true, item, settings.destinationFolderURL));
    }
    return problems;
}

QKZadoOutputFileErrors QKZadoBatchNameUtilities::outputWillExceedMaxLengthForFiles(
    const QKZadoSourceClips& items, std::string_view namingString, const std::optional<FileURL>& destination) {
    QKZadoOutputFileErrors problems;
    for (const auto& item : items) {
        if (!item) continue;
        const auto folder = outputFolder(*item, destination);
        const std::string name = outputNameFromTemplate(namingString, metadataOf(*item));
        if (!folder) continue;
        // Both limits are needed, because 200 times "é" is only 200 UTF-16 units but 400 bytes.
        // The name has no extension yet, so its bytes are reserved here: with a limit of 255, 251
        // ASCII letters pass and 252 do not.
        if (utf16Length(name) <= kMaximumNameLength && name.size() + kExtensionBytes <= kMaximumNameBytes) continue;
        problems.push_back(QKZadoOutputFileError::errorWithDescription(problemdetail::NameTooLong,
                                                                       problem::InvalidFilename, true, item,
                                                                       outputFileURL(*folder, name, "mov")));
    }
    return problems;
}

QKZadoOutputFileErrors QKZadoBatchNameUtilities::nonUniqueOutputForFiles(const QKZadoSourceClips& items,
                                                                         std::string_view namingString,
                                                                         const QKZadoBatchSettings& settings) {
    QKZadoOutputFileErrors problems;
    std::unordered_set<FileURL> outputs;
    for (const auto& item : items) {
        if (!item) continue;
        auto output = checkedOutputURL(*item, namingString, settings.destinationFolderURL, settings.outputExtension());
        if (!output) continue;
        // The insertion fails when an earlier clip already has this path. That first clip is not
        // reported, so three clips sharing one output give two problems. The set holds its own
        // copy, which leaves `output` free to be moved into the problem.
        if (!outputs.insert(*output).second)
            problems.push_back(QKZadoOutputFileError::errorWithDescription(
                problemdetail::Destination, problem::SameOutput, false, item, std::move(output)));
    }
    return problems;
}

QKZadoOutputFileErrors QKZadoBatchNameUtilities::insufficientMetadataForFiles(const QKZadoSourceClips& items,
                                                                              std::string_view namingString) {
    return keyProblems(items, keysOfTemplate(namingString), problem::NameKeysMissing,
                       [](const qkvk::QKMetadataContainer& metadata, const std::string& key) {
                           // This is the same lookup outputNameFromTemplate makes, so the keys
                           // reported are the ones that would end up as "undefined" marks in the
                           // name.
                           return !metadata.getBestValueForCommonKey(key);
                       });
}

QKZadoOutputFileErrors QKZadoBatchNameUtilities::missingOverrides(const QKZadoSourceClips& items,
                                                                  std::string_view namingString) {
    return keyProblems(items, keysOfTemplate(namingString), problem::NameKeysInConflict,
                       [](const qkvk::QKMetadataContainer& metadata, const std::string& key) {
                           const auto collection = metadata.getCollectionForCommonKey(key);
                           // A conflict that an override key has settled is not reported. A key
                           // without any collection is passed over here too.
                           return collection && collection->inConflict() && !collection->overrideKey;
                       });
}

QKZadoOutputFileErrors QKZadoBatchNameUtilities::outputWillOverwriteForFiles(const QKZadoSourceClips& items,
                                                                             std::string_view namingString,
                                                                             const QKZadoBatchSettings& settings,
                                                                             const platform::FileSystem& fileSystem) {
    QKZadoOutputFileErrors problems;
    for (const auto& item : items) {
        if (!item) continue;
        auto output = checkedOutputURL(*item, namingString, settings.destinationFolderURL, settings.outputExtension());
        // Asks the file system at the time of the call, so the answer can be outdated by the time
        // the output is written.
        if (output && fileSystem.isReachable(output->path()))
            problems.push_back(QKZadoOutputFileError::errorWithDescription(
                problemdetail::Destination, problem::OutputExists, false, item, std::move(output)));
    }
    return problems;
}

QKZadoOutputFileErrors QKZadoBatchNameUtilities::filesNotCompatibleWithDNxHD(const QKZadoSourceClips& items,
                                                                             uint32_t codec,
                                                                             uint32_t overrideFramerate) {
    QKZadoOutputFileErrors problems;
    // Bit depth and 4:4:4 sampling depend on the codec alone, so they are worked out once for all
    // clips.
    const int64_t bitDepth = QKVKVideoFormatMatrix::getBitDepthForCodec(codec);
    const bool is444 = qkvk::QKVKDNXFormatMatrix::isCodec444(codec);
    for (const auto& item : items) {
        if (!item) continue;
        const auto entry = metadataOf(*item).getBestValueForCommonKey("outputDimensions", "private");
        // Without the entry the text is empty and both sides become 0.
        const auto [width, height] = dimensions(entry ? entry->valueAsString() : std::string());
        const auto frameFormat = QKVKVideoFormatMatrix::getFrameFormatForWidth(width, height, width, height);
        const auto frameRate = conversionFrameRate(overrideFramerate, item->framerate);
        // A bitrate of 0 is taken to mean that the codec does not support this frame format and
        // rate.
        if (qkvk::QKVKDNXFormatMatrix::bitrateForCodec(codec, frameFormat, frameRate, bitDepth, is444) == 0)
            problems.push_back(QKZadoOutputFileError::errorWithDescription(
                problemdetail::DNxHDFormat, problem::DNxHDFormat, false, item, std::nullopt));
    }
    return problems;
}

bool QKZadoBatchNameUtilities::spaceForFiles(const QKZadoSourceClips& items, const FileURL& drive,
                                             const platform::FileSystem& fileSystem) {
    const auto free = fileSystem.freeBytes(drive.path());
    // Free space that cannot be determined counts as not enough.
    if (!free) return false;
    int64_t needed = 0;
    for (const auto& item : items) {
        const auto source = item ? item->clipURL() : std::nullopt;
        if (!source) continue;
        // The source sizes serve as the estimate of the space needed. A size that cannot be read
        // adds 0, while a sum that overflows ends the check with false.
        const auto sum = nerith::checked::add(needed, fileSystem.fileSize(source->path()).value_or(0));
        if (!sum) return false;
        needed = *sum;
    }
    return *free >= needed;
}

int QKZadoBatchNameUtilities::decimalPlacesForSourceItems(const QKZadoSourceClips& items) {
    int places = 1;
    // Counts the decimal digits of the number of clips: 250 goes to 25 and then 2, giving 3
    // places. An empty list and up to 9 clips give 1.
    for (size_t rest = items.size(); rest >= 10; rest /= 10) ++places;
    return places;
}

QKZadoOutputPaths QKZadoBatchNameUtilities::dictionaryOfOutputPathsForSourceClips(
    const QKZadoSourceClips& items, std::string_view namingString, const std::optional<FileURL>& destination) {
    QKZadoOutputPaths paths;
    for (const auto& item : items) {
        if (!item) continue;
        // The extension is "mov" whatever the batch settings say. A clip without a folder gets no
        // entry, so a caller cannot count on finding every clip, and a clip listed twice has one
        // entry.
        if (auto output = checkedOutputURL(*item, namingString, destination, "mov"))
            paths.insert_or_assign(item, std::move(*output));
    }
    return paths;
}

}  // namespace zado
