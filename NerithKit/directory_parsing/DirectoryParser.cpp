/*
 * Holds the steps the detectors share and the driver that runs them over a tree. A driver call
 * hands each detector a context with the tree, the callback and the options; the detector picks
 * its files and passes each clip to report(). With attachProxies set, report() first asks the
 * whole detector list for a veto, so a clip found by one detector can be dropped on behalf of
 * another. The list is built once and shared by the driver and the veto.
 */
#include "NerithKit/directory_parsing/DirectoryParser.h"

#include <algorithm>
#include <string>

#include "NerithKit/directory_parsing/AVCHDDirectoryParser.h"
#include "NerithKit/directory_parsing/ArriARISequenceDirectoryParser.h"
#include "NerithKit/directory_parsing/ArriARXSequenceDirectoryParser.h"
#include "NerithKit/directory_parsing/BRAWDirectoryParser.h"
#include "NerithKit/directory_parsing/CRMDirectoryParser.h"
#include "NerithKit/directory_parsing/DVDirectoryParser.h"
#include "NerithKit/directory_parsing/HDVDirectoryParser.h"
#include "NerithKit/directory_parsing/MOVDirectoryParser.h"
#include "NerithKit/directory_parsing/MXFDirectoryParser.h"
#include "NerithKit/directory_parsing/MiscAudioDirectoryParser.h"
#include "NerithKit/directory_parsing/PhantomCineDirectoryParser.h"
#include "NerithKit/directory_parsing/R3DDirectoryParser.h"
#include "NerithKit/utils/LineSink.h"

namespace nerith {
const std::vector<std::string>& DirectoryParser::sidecarFileExtensions() const {
    // Static because a reference to it is returned and must stay valid after the call.
    static const std::vector<std::string> none;
    return none;
}

bool DirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem&, const DirectoryParsingContext&) const {
    return false;
}

// A file is dropped as soon as one enabled exclusion matches it: with ignoreHiddenFiles alone, a
// hidden alias goes but a visible alias stays. With neither option set the predicate accepts
// everything.
std::vector<FileRepresentation> DirectoryParser::filterFileRepsForContextExclusions(
    std::span<const FileRepresentation> reps, const DirectoryParsingContext& ctx) {
    const bool hide = ctx.options.contains(DirectoryParserOptions::ignoreHiddenFiles);
    const bool alias = ctx.options.contains(DirectoryParserOptions::ignoreAliases);
    const auto keep = [hide, alias](const FileRepresentation& f) {
        return !((hide && f.isHidden()) || (alias && f.isAlias()));
    };
    std::vector<FileRepresentation> result;
    for (const FileRepresentation& rep : reps) {
        // Filtering one entry yields a list, possibly an empty one, so the results are appended
        // and keep the order of the input.
        std::vector<FileRepresentation> kept = rep.filter(keep);
        std::move(kept.begin(), kept.end(), std::back_inserter(result));
    }
    return result;
}

std::vector<FileRepresentation> DirectoryParser::supportedFiles(const DirectoryParsingContext& ctx,
                                                               const FileRepresentation::Predicate& also) const {
    const std::vector<std::string>& extensions = supportedFileExtensions();
    const auto accept = [&](const FileRepresentation& rep) {
        // The extension is compared first, so the extra predicate sees just files of this
        // detector; an unset predicate is tested before the call and counts as acceptance.
        return std::find(extensions.begin(), extensions.end(), rep.extension()) != extensions.end() &&
               (!also || also(rep));
    };
    return filterFileRepsForContextExclusions(ctx.fileRepresentation.filter(accept, ExtensionSet(extensions)), ctx);
}

// The veto reads the clip before it is moved into the callback, so the two steps cannot be
// swapped. Without attachProxies no detector is asked, and a sound file that belongs to a frame
// sequence is then not held back here.
void DirectoryParser::report(ClipItem clip, const DirectoryParsingContext& ctx) {
    if (ctx.options.contains(DirectoryParserOptions::attachProxies) &&
        DirectoryParsersFactory::checkParsersBlockingClipItem(clip, ctx)) {
        return;
    }
    ctx.foundClipItemCallback(std::move(clip));
}

// The list is created on the first call, which C++ makes thread-safe for a local static, and lives
// until the program ends, so the returned span stays valid. The order here is the order in which
// clips of different kinds reach the callback.
std::span<const std::unique_ptr<DirectoryParser>> DirectoryParsersFactory::allParsers() {
    static const auto parsers = [] {
        std::vector<std::unique_ptr<DirectoryParser>> list;
        list.push_back(std::make_unique<MOVDirectoryParser>());
        list.push_back(std::make_unique<R3DDirectoryParser>());
        list.push_back(std::make_unique<CRMDirectoryParser>());
        list.push_back(std::make_unique<BRAWDirectoryParser>());
        list.push_back(std::make_unique<PhantomCineDirectoryParser>());
        list.push_back(std::make_unique<ArriARXSequenceDirectoryParser>());
        list.push_back(std::make_unique<ArriARISequenceDirectoryParser>());
        list.push_back(std::make_unique<MXFDirectoryParser>());
        list.push_back(std::make_unique<AVCHDDirectoryParser>());
        list.push_back(std::make_unique<HDVDirectoryParser>());
        list.push_back(std::make_unique<DVDirectoryParser>());
        list.push_back(std::make_unique<MiscAudioDirectoryParser>());
        return list;
    }();
    return parsers;
}

void DirectoryParsersFactory::parseRepresentation(const FileRepresentation& tree, DirectoryParserOptions options,
                                                  const FoundClipItemCallback& foundClipItem) {
    // The detectors run one after another on the calling thread, so each clip reaches the
    // caller as soon as it is found and a card's clips are never all held at once.
    for (const std::unique_ptr<DirectoryParser>& parser : allParsers()) {
        // The context stores the tree and the callback by value, so each detector works on its own
        // context object.
        parser->parseRepresentation({tree, foundClipItem, options});
    }
}

// Climbs from each tree to its topmost ancestor before merging, so trees that share ancestors can
// be joined and a detector sees them in their surrounding folders. For two folders of one card,
// both chains end at the same top.
void DirectoryParsersFactory::parseRepresentations(std::span<const FileRepresentation> trees,
                                                   DirectoryParserOptions options,
                                                   const FoundClipItemCallback& foundClipItem) {
    std::vector<FileRepresentation> tops;
    tops.reserve(trees.size());
    for (const FileRepresentation& tree : trees) {
        // Works on a copy, as the loop below replaces it with its parent until there is none; a
        // tree without a parent is its own top.
        FileRepresentation current = tree;
        while (std::optional<FileRepresentation> parent = current.parentRep()) current = std::move(*parent);
        tops.push_back(std::move(current));
    }
    for (const FileRepresentation& root : FileRepresentation::union_(tops)) {
        parseRepresentation(root, options, foundClipItem);
    }
}

// Stops at the first veto. The detector that found the clip is asked as well, since the clip
// carries no note of who reported it.
bool DirectoryParsersFactory::checkParsersBlockingClipItem(const ClipItem& clip, const DirectoryParsingContext& ctx) {
    for (const auto& parser : allParsers()) {
        if (parser->blockEmittingOfClipItemFromOtherParsers(clip, ctx)) return true;
    }
    return false;
}

}  // namespace nerith
