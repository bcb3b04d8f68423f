#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// The frame files of one folder level, in name order, with the level's sound files.
struct ArriFrameSequence {
    std::vector<FileURL> frames;
    std::vector<FileURL> sounds;
};

// The clip of one frame sequence, of the detector's own kind.
using ArriClipTypeMaker = std::function<ClipItemType(ArriFrameSequence)>;

// Reports one clip for every folder level of the context's tree that directly holds files
// with the frame extension; the level's "wav" files ride along as the clip's sound.
void reportArriFrameSequences(const DirectoryParsingContext& ctx, const std::vector<std::string>& supportedExtensions,
                              std::string_view frameExtension, const ArriClipTypeMaker& makeType);

// True for the audio-file clip of a "wav" file whose folder holds, at any depth, a frame
// file whose name begins with the sound file's name up to its first ".".
bool isSoundOfArriFrameSequence(const ClipItem& clip, const DirectoryParsingContext& ctx,
                                std::string_view frameExtension);

// A frame or sound file name up to its first "." ("A001C001.0000001" gives "A001C001");
// the whole name when it holds nothing but dots.
std::string_view arriClipNamePrefix(std::string_view name);

}  // namespace nerith
