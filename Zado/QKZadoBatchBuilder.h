#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FileURL.h"
#include "Zado/QKZadoBatchSettings.h"
#include "Zado/QKZadoFileConverter.h"
#include "Zado/QKZadoOutputFileError.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/qkvk/QKMetadataContainer.h"

namespace zado {

// The program that writes output movies, as the version entry of their metadata names it.
struct QKZadoBundleInfo {
    static constexpr const char* executable = "kvox";
    static constexpr const char* shortVersion = "1.0";
    static constexpr const char* version = "1";
};

// The key of the output movie's version entry.
inline constexpr const char* kQKZadoVersionMetadataKey = "com.halvornmedia.trimora.version";

// Turns a batch (source clips and settings) into one file converter per clip: names and
// places each output, computes the output sizes and writes the converters' settings and
// output metadata. Building changes the items: their empty metadata entries are removed and
// a timecode overwrite sets their override timecode.
class QKZadoBatchBuilder {
public:
    const std::vector<std::shared_ptr<QKZadoSourceClipItem>>& sourceClips() const { return sourceClips_; }
    void setSourceClips(std::vector<std::shared_ptr<QKZadoSourceClipItem>> clips) { sourceClips_ = std::move(clips); }
    const QKZadoBatchSettings& batchSettings() const { return batchSettings_; }
    void setBatchSettings(QKZadoBatchSettings settings) { batchSettings_ = std::move(settings); }
    // The problems found by the pre-flight checks.
    const std::vector<std::shared_ptr<QKZadoOutputFileError>>& errorList() const { return errorList_; }
    void setErrorList(std::vector<std::shared_ptr<QKZadoOutputFileError>> errors) { errorList_ = std::move(errors); }

    // One converter per source clip, in list order.
    std::vector<std::shared_ptr<QKZadoFileConverter>> arrayOfFileConverters();

    // A copy of the item's metadata with the private entries "outputDimensions" and
    // "autoincrement" (the item's position among the source clips, zero-padded).
    std::shared_ptr<qkvk::QKMetadataContainer> buildComputedMetadataForSourceClip(
        const QKZadoSourceClipItem& item) const;

    // The naming template expanded over the naming metadata, in the destination folder (or
    // beside the source), below the mirrored source folders, with the output extension.
    // Empty without a folder to put it in.
    std::optional<nerith::FileURL> makeOutputFileURLFromInputURL(const std::optional<nerith::FileURL>& inputURL,
                                                                 const qkvk::QKMetadataContainer& namingMetadata) const;

    // The size scaled to fit the box, keeping its aspect ratio; the computed side is made
    // even when it has a fraction. Zero when the result would not be a finite size.
    static nerith::CGSize scaleSize(nerith::CGSize size, nerith::CGSize box);

    // The pre-flight checks: drops the sources that cannot be loaded, stores the problems
    // with the naming template, the destination, the output names and the sources' metadata
    // in errorList, and is true only when there is none. Reads the file system, writes nothing.
    bool testOutputFiles();
    // The folder is missing, not writable, on a FAT volume or not reachable.
    QKZadoOutputFileErrors testWriteabilityOfFolder(const nerith::FileURL& folder) const;
    // Per item, one warning naming the overlay keys with unresolved conflicting values, or
    // the keys without a value (the timecode aside); none while overlays are off.
    static QKZadoOutputFileErrors missingOverridesForOverlays(
        const std::vector<std::shared_ptr<QKZadoSourceClipItem>>& items, const QKZadoBatchSettings& settings);
    static QKZadoOutputFileErrors insufficientMetadataForOverlays(
        const std::vector<std::shared_ptr<QKZadoSourceClipItem>>& items, const QKZadoBatchSettings& settings);

    // The file system the checks ask; the running system's unless set.
    void setFileSystem(std::shared_ptr<const platform::FileSystem> fileSystem) { fileSystem_ = std::move(fileSystem); }

private:
    const platform::FileSystem& fileSystem() const {
        return fileSystem_ ? *fileSystem_ : platform::FileSystem::local();
    }

    std::vector<std::shared_ptr<QKZadoSourceClipItem>> sourceClips_;
    QKZadoBatchSettings batchSettings_;
    std::vector<std::shared_ptr<QKZadoOutputFileError>> errorList_;
    std::shared_ptr<const platform::FileSystem> fileSystem_;
};

}  // namespace zado
