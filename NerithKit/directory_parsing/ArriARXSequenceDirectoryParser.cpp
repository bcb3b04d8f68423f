/*
 * Binds the shared ARRI grouping code to "arx" frames, for reporting clips and for vetoing sounds
 * alike, so both sides must be given the same frame extension.
 */
#include "NerithKit/directory_parsing/ArriARXSequenceDirectoryParser.h"

#include "NerithKit/directory_parsing/ArriSequenceGrouping.h"

namespace nerith {
namespace {

constexpr std::string_view kFrameExtension = "arx";

}  // namespace

void ArriARXSequenceDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    reportArriFrameSequences(ctx, supportedFileExtensions_, kFrameExtension, [](ArriFrameSequence sequence) {
        // The empty middle field is the sidecar; frames and sounds are moved because the sequence
        // is handed over by value.
        return ClipItemType::arriARX({std::move(sequence.frames), {}, std::move(sequence.sounds)});
    });
}

bool ArriARXSequenceDirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip,
                                                                           const DirectoryParsingContext& ctx) const {
    return isSoundOfArriFrameSequence(clip, ctx, kFrameExtension);
}

}  // namespace nerith
