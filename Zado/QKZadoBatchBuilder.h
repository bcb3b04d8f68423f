#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FileURL.h"
#include "Zado/QKZadoBatchSettings.h"
#include "Zado/QKZadoFileConverter.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/qkvk/QKMetadataContainer.h"

namespace zado {

class QKZadoOutputFileError;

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

private:
    std::vector<std::shared_ptr<QKZadoSourceClipItem>> sourceClips_;
    QKZadoBatchSettings batchSettings_;
    std::vector<std::shared_ptr<QKZadoOutputFileError>> errorList_;
};

}  // namespace zado
