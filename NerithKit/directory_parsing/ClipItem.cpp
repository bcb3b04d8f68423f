/*
 * Answers questions about a clip by switching on its case tag and reading the backing that goes
 * with it. The tag and the payload type must agree, since std::get throws std::bad_variant_access
 * on a mismatch. Timelines are answered through their members, recursively, so a timeline nested
 * in another one works too.
 */
#include "NerithKit/directory_parsing/ClipItem.h"

#include <set>

#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

// Guards the list-based kinds, as front() on an empty vector is undefined behaviour.
std::optional<FileURL> firstOf(const std::vector<FileURL>& urls) {
    if (urls.empty()) return std::nullopt;
    return urls.front();
}

}  // namespace

ClipItemType::ClipItemType(Case c, Payload payload) : case_(c), payload_(std::move(payload)) {}

ClipItemType ClipItemType::timeline(std::vector<ClipItem> members) {
    return {Case::timeline, std::make_shared<const std::vector<ClipItem>>(std::move(members))};
}

std::optional<FileURL> ClipItemType::primaryURL() const {
    switch (case_) {
    case Case::mov: return backing<MOVFileBacking>().url;
    case Case::m2t: return firstOf(backing<M2TFileBacking>().urls);
    case Case::mts: return firstOf(backing<MTSFileBacking>().urls);
    case Case::mxf:
    case Case::arriMXF:
    case Case::xocnMXF: return backing<MXFFileBacking>().primaryUrl;
    case Case::crm: return backing<CRMFileBacking>().url;
    case Case::braw: return backing<BRAWFileBacking>().url;
    case Case::r3d: return firstOf(backing<R3DFileBacking>().urls);
    case Case::arriARI: return firstOf(backing<ARIFileBacking>().urls);
    case Case::arriARX: return firstOf(backing<ARXFileBacking>().urls);
    case Case::phantomCine: return backing<CineRawFileBacking>().url;
    case Case::dv: return backing<DVStreamFileBacking>().url;
    case Case::timeline:
        if (members().empty()) return std::nullopt;
        // The first member decides alone: if it has no main file, the later members are not tried.
        return members().front().type.primaryURL();
    case Case::audioFile: return fileURL();
    case Case::nonVideo: return std::nullopt;
    }
    return std::nullopt;
}

std::string ClipItemType::formatDescriptionName() const {
    switch (case_) {
    case Case::mov: {
        // Lowercasing makes "MP4" and "mp4" give the same label.
        std::string ext = text::lowercased(backing<MOVFileBacking>().url.pathExtension());
        return ext == "mp4" || ext == "m4v" ? "MPEG-4" : "MOV";
    }
    case Case::m2t: return "M2T";
    case Case::mts: return "MTS";
    case Case::mxf:
    case Case::arriMXF:
    case Case::xocnMXF: return "MXF";
    case Case::crm: return "CanonRAW";
    case Case::r3d: return "REDCODE";
    case Case::braw: return "BRAW";
    case Case::arriARI:
    case Case::arriARX: return "ARRIRAW";
    case Case::phantomCine: return "PhantomCine";
    case Case::dv: return "DV";
    case Case::timeline: {
        // The set collapses equal labels: two MOV members leave one entry and give "MOV", while
        // MOV with MPEG-4 leaves two and gives "Span". An empty timeline leaves none and gives
        // "Span" as well.
        std::set<std::string> labels;
        for (const ClipItem& member : members()) labels.insert(member.type.formatDescriptionName());
        return labels.size() == 1 ? *labels.begin() : "Span";
    }
    case Case::audioFile: return "Audio";
    case Case::nonVideo: return "<Unknown>";
    }
    return "<Unknown>";
}

}  // namespace nerith
