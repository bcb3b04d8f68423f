#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "Zado/QKZadoSourceClipItem.h"

namespace zado {

// The headlines of the problems the pre-flight checks find: "⚠️" marks a warning, "❗️" a
// problem that stops the batch.
namespace problem {
inline constexpr const char* SourceNotLoadable = "⚠️Source file could not be loaded and will be ignored.";
inline constexpr const char* InvalidFilename = "❗️Invalid destination filename.";
inline constexpr const char* FolderMissing = "❗️Cannot find destination folder.";
inline constexpr const char* FolderNotWritable = "❗️Cannot write to destination folder.";
inline constexpr const char* FolderIsFAT32 =
    "⚠️Destination is formatted FAT32. Files larger than 2 gigabytes cannot be saved to this volume.";
inline constexpr const char* FreeSpace = "⚠️Destination may not have enough free space.";
inline constexpr const char* EmptyNamingScheme = "❗️Empty output file naming scheme.";
inline constexpr const char* OverlayKeysInConflict = "⚠️Conflicting metadata keys in overlay text.";
inline constexpr const char* OverlayKeysMissing = "⚠️Insufficient metadata to complete overlay text.";
inline constexpr const char* SourceOverwritten = "❗️Source file will be overwritten.";
inline constexpr const char* SameOutput =
    "⚠️Destination file has the same name and folder as other active conversions.";
inline constexpr const char* NameKeysMissing = "⚠️Insufficient metadata to satisfy naming scheme.";
inline constexpr const char* NameKeysInConflict = "⚠️Conflicting metadata keys in file name.";
inline constexpr const char* DNxHDFormat = "⚠️DNxHD only supports HD framesizes and standard framerates.";
inline constexpr const char* OutputExists = "⚠️Destination file will be overwritten.";
}  // namespace problem

// The details of those problems; "%source" and "%destination" are filled in when read.
namespace problemdetail {
inline constexpr const char* Source = "Source: %source";
inline constexpr const char* TemplateHasDotDot = "Destination filename cannot contain '..'.";
inline constexpr const char* TemplateHasColon = "Destination filename cannot contain colons (:).";
inline constexpr const char* TemplateEndsWithSlash = "Destination filename cannot end with backslash (/).";
inline constexpr const char* TemplateEmpty = "Destination filename cannot be empty.";
inline constexpr const char* FolderMissing = "The destination folder (%destination) is missing or is not writeable.";
inline constexpr const char* Destination = "Destination: %destination";
inline constexpr const char* EmptyNamingScheme =
    "The output naming scheme is currently empty. Please select an output naming scheme and try again.";
inline constexpr const char* NameTooLong = "The file (%destination) will exceed the maximum supported filename length.";
inline constexpr const char* DNxHDFormat = "This file may fail to convert: %source";
}  // namespace problemdetail

// One problem found by the pre-flight checks of a batch: a headline, a detail and whether it
// stops the batch, with the clip and the folder or output file it concerns.
class QKZadoOutputFileError {
public:
    // With a clip, sourceFile is the path of the clip's URL.
    static std::shared_ptr<QKZadoOutputFileError> errorWithDescription(
        std::string description, std::string domain, bool fatal, std::shared_ptr<QKZadoSourceClipItem> clip,
        std::optional<nerith::FileURL> destination);

    // The detail of a problem with metadata keys: "Source: %source, Keys: " and the keys
    // joined by ",".
    static std::string keysDescription(const std::vector<std::string>& keys);

    // The detail with each "%source" replaced by sourceFile and each "%destination" by the
    // destination's path, where those are set; text that comes from them is not searched again.
    std::string errorDescription() const;

    std::optional<std::string> sourceFile;
    std::string errorDomain;
    std::shared_ptr<QKZadoSourceClipItem> clipItem;
    std::optional<nerith::FileURL> destination;
    bool isFatal = false;

private:
    std::string description_;
};

using QKZadoOutputFileErrors = std::vector<std::shared_ptr<QKZadoOutputFileError>>;

}  // namespace zado
