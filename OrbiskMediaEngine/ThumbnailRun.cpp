/*
 * Makes JPEG thumbnails for each discovered clip and writes them to the destination folder.
 * startThumbGeneration reads the LUT once, then opens the clips one after another, trims them if
 * an offset is given, and starts a generator for each. The generator hands its images to
 * writeImage, which numbers, encodes, writes and reports them through a ClipContext shared by one
 * clip's images. The group workInflight is entered before a generator starts and left in its
 * completion callback, so a wait on the group also covers callbacks that come after
 * startThumbGeneration has returned.
 */
#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <system_error>

#include "NerithKit/lut_parsing/LUTParserCube3D.h"
#include "OrbiskMediaEngine/ClipOpening.h"
#include "OrbiskMediaEngine/KVOX.h"
#include "OrbiskMediaEngine/ReportLines.h"
#include "OrbiskMediaEngine/ThumbnailFile.h"
#include "Server/JSONClipPreparseCoderWrapper.h"
#include "Server/NRTTime+CMTime.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/thumbnails/QKVKJPEGEncoder.h"
#include "platform/qkvk/thumbnails/QKVKMovieThumbnailGenerator.h"

namespace kvox {
namespace {

using zado::QKZadoSourceClipItem;

// The -a LUT, read once for the run: the table, or why it cannot be used.
struct RunLUT {
    std::optional<nerith::LUT> lut;
    std::optional<std::string> problem;
};

// Gives both fields empty when no LUT was asked for, and otherwise just one of them set. A parse
// or validation failure becomes text here instead of ending the run, so the clips still get their
// thumbnails, without the LUT.
RunLUT loadLUT(const std::optional<nerith::FileURL>& url) {
    if (!url) return {};
    try {
        nerith::LUT lut = nerith::LUTParserCube3D::parse(*url);
        lut.validate();
        if (lut.type.type != nerith::LUTDimensions::LUT_3D_SIZE) {
            throw nerith::LUTParsingErrors(nerith::LUTParsingErrors::Case::unsupportedType);
        }
        return {std::move(lut), std::nullopt};
    } catch (const std::exception& error) {
        return {std::nullopt, std::string(error.what())};
    }
}

// "0.25", "1.0", "0.33333334": the shortest text of a single-precision number, with a point.
std::string progressText(float progress) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, progress);
    std::string text(buffer, result.ptr);
    // to_chars writes a whole number without a point, so 1 becomes "1.0" here. Text with an
    // exponent stays as it is: 1 of 100000 gives "1e-05".
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// What the image handlers of one clip share.
struct ClipContext {
    nerith::FileURL destination;
    std::string clipName;
    std::string clipText;
    // Atomic, so that handlers running at the same time still draw different numbers.
    std::atomic<int64_t> counter{0};
    int64_t requested = 1;
};

void writeImage(ClipContext& context, const std::optional<qkvk::QKVKImage>& image) {
    // An absent image returns before a number is drawn, so it leaves no gap in the file names, but
    // the last progress then stays below 1.0: three images of four end at 0.75.
    if (!image) return;
    const int64_t index = context.counter.fetch_add(1);
    std::optional<std::vector<uint8_t>> jpeg = qkvk::encodeJPEG(*image, qkvk::kThumbnailJPEGQuality);
    // The number is already drawn, so a failed encoding does leave a gap in the names.
    if (!jpeg) {
        report::thumbnailWarning(context.clipText, "the image could not be encoded as JPEG");
        return;
    }
    try {
        const nerith::FileURL file = writeThumbnailFile(context.destination, context.clipName, index, *jpeg);
        const float progress = static_cast<float>(index + 1) / static_cast<float>(context.requested);
        report::thumbnailStatus(context.clipText, file.absoluteString(), progressText(progress));
    } catch (const std::system_error& error) {
        report::thumbnailWarning(context.clipText, std::string("could not write ") + error.what());
    }
}

}  // namespace

void KVOX::startThumbGeneration() const {
    if (!destinationURL) return;
    const RunLUT lut = loadLUT(applyLUT);
    const auto clips = JSONClipPreparseCoderWrapper::cliplistForURLs(sourceURLs);

    for (const auto& clip : clips) {
        // Thumbnails need only the picture.
        std::optional<OpenedClip> opened = openClip(clip, qkvk::QKVKReadingUse::pictureOnly);
        if (!opened) continue;
        const std::shared_ptr<QKZadoSourceClipItem> item = opened->item;
        std::shared_ptr<qkvk::QKVKMovieReader> reader = opened->reader;
        const std::string& clipText = opened->clipText;
        takeReaderBasics(*item, *reader);

        if (thumbOffset && *thumbOffset > 0) {
            const nerith::NRTTime duration = nrtTimeWithCMTime(item->movieDuration());
            const nerith::NRTTime offset =
                nerith::NRTTime::withSeconds(static_cast<double>(*thumbOffset), item->movieDuration().timescale);
            const nerith::NRTTime end = duration - offset;
            // The offset is cut from both ends: 10 s with an offset of 2 keeps 2 to 8. An offset
            // of half the duration or more leaves nothing (5 gives start 5 and end 5), so the clip
            // gets a warning and is used in full.
            if (offset.isValid() && end.isValid() && offset < end) {
                item->setTrimStart(asCMTime(offset));
                item->setTrimEnd(asCMTime(end));
                // The reader opened above was made for the untrimmed clip, so the trimmed item
                // needs its own.
                reader = qkvk::QKVKMovieReader::movieReaderForSourceClip(item->trimmedClipItem(),
                                                                         qkvk::QKVKReadingUse::pictureOnly);
                if (!reader || reader->tracks().empty()) {
                    report::error(clipText, "no tracks found");
                    continue;
                }
            } else {
                report::trimWarning(clipText);
            }
        }

        // Every clip object has a name, though maybe an empty one: the file name then
        // falls back to "clip".
        const std::string name = item->clipitem()->clipName();
        auto generator = qkvk::QKVKMovieThumbnailGenerator::initWithMovieReader(reader, item->trimmedClipItem());
        if (!generator) {
            report::error(clipText, "Cannot create thumbnails");
            continue;
        }
        if (thumbSize) generator->setMaxThumbDimension(*thumbSize);
        if (rec709Thumbs) {
            generator->setColorPrimaries(1);
            generator->setColorTransfer(1);
            generator->setColorMatrix(1);
        }
        if (lut.lut) generator->setLut(lut.lut);
        if (lut.problem) report::thumbnailWarning(clipText, *lut.problem);

        auto context = std::make_shared<ClipContext>();
        context->destination = *destinationURL;
        context->clipName = name;
        context->clipText = clipText;
        context->requested = thumbCount.value_or(1);

        const auto group = workInflight;
        // The text is captured by value: clipText refers into opened, which ends with this
        // iteration, while the callback may come later.
        generator->setThumbsComplete([group, clipText](std::optional<qkvk::QKVKError> error) {
            if (error) report::thumbnailWarning(clipText, error->localizedDescription);
            group->leave();
        });
        // Entered before generation starts, because the completion callback may leave the group at
        // once.
        group->enter();
        auto handler = [context](std::optional<qkvk::QKVKImage> image) { writeImage(*context, image); };
        if (thumbCount) {
            generator->generateImagesWithTotalCoverageCount(*thumbCount, handler);
        } else {
            generator->generateImageForTime(qkvk::QKVKMediaTime::zero(), handler);
        }
    }
}

}  // namespace kvox
