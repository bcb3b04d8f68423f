#pragma once

#include "NerithKit/utils/FileURL.h"

struct AVCodecParameters;
struct AVFormatContext;

namespace qkvk {

// Sound without a sample rate or channel count: it cannot be decoded into anything or written.
bool lacksSoundParameters(const AVCodecParameters& codec);

// Sound that starts long after the picture (a transport stream whose sound was switched on
// late) has no packet within the bounded analysis, which leaves it without a sample rate or
// channel count. This looks for those streams' first packets at the end of the file (such sound
// runs to the end), reading at most the last kLateSoundTailBytes and stopping as soon as every
// such stream has its parameters; a stream that has none there (a sound PID that carries
// nothing) keeps lacking them. `context` is the analysed file, opened from `url`; its streams
// are matched to the further read's by id and by order among streams of that id.
void findLateSoundParameters(AVFormatContext& context, const nerith::FileURL& url);

// About 1.3 s of 25 Mb/s video: a transport stream's sound comes every few tenths of a second.
inline constexpr int64_t kLateSoundTailBytes = 4 << 20;
// What the further open probes: a transport stream's program tables come several times a second.
inline constexpr int64_t kLateSoundOpenBytes = 1 << 20;

}  // namespace qkvk
