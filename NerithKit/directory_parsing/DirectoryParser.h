#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "NerithKit/directory_parsing/ClipItem.h"
#include "NerithKit/directory_parsing/FileRepresentation.h"

namespace nerith {

// The discovery option set.
struct DirectoryParserOptions {
    int64_t rawValue = 0;

    static constexpr int64_t combineSpans = 1;
    static constexpr int64_t combineAudioVideoMetadataSidecars = 2;
    static constexpr int64_t allowPartialSpans = 4;
    static constexpr int64_t attachProxies = 8;
    static constexpr int64_t ignoreHiddenFiles = 16;
    static constexpr int64_t ignoreAliases = 32;

    static constexpr DirectoryParserOptions all() { return {63}; }
    static constexpr DirectoryParserOptions none() { return {0}; }

    constexpr bool contains(int64_t member) const { return (rawValue & member) == member; }
    friend constexpr DirectoryParserOptions operator|(DirectoryParserOptions a, int64_t member) {
        return {a.rawValue | member};
    }
    friend constexpr bool operator==(DirectoryParserOptions, DirectoryParserOptions) = default;
};

using FoundClipItemCallback = std::function<void(ClipItem)>;

// What a detector is handed for one run over one tree.
struct DirectoryParsingContext {
    FileRepresentation fileRepresentation;
    FoundClipItemCallback foundClipItemCallback;
    DirectoryParserOptions options;
};

// The interface of every detector. Detectors keep no state beyond their extension lists.
class DirectoryParser {
public:
    virtual ~DirectoryParser() = default;

    virtual const std::vector<std::string>& supportedFileExtensions() const = 0;
    virtual const std::vector<std::string>& sidecarFileExtensions() const;
    // Walks the whole tree of the context and reports each clip through report().
    virtual void parseRepresentation(const DirectoryParsingContext& ctx) const = 0;
    // True when a clip about to be reported (by any detector) must not be.
    virtual bool blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip,
                                                          const DirectoryParsingContext& ctx) const;

    // Hidden files and aliases out of a candidate list, as the options ask; folders keep
    // their shape and disappear when nothing survives below them.
    static std::vector<FileRepresentation> filterFileRepsForContextExclusions(
        std::span<const FileRepresentation> reps, const DirectoryParsingContext& ctx);

    // The context's tree pruned to the files with one of this detector's extensions that `also`
    // accepts (every such file when it is empty), less the files the options exclude.
    std::vector<FileRepresentation> supportedFiles(const DirectoryParsingContext& ctx,
                                                   const FileRepresentation::Predicate& also = {}) const;

    // The reporting step: with attachProxies the combined veto may drop the clip silently;
    // otherwise the clip goes to the context's callback.
    static void report(ClipItem clip, const DirectoryParsingContext& ctx);
};

// The detector list in its fixed order and the two driver entry points.
struct DirectoryParsersFactory {
    static std::span<const std::unique_ptr<DirectoryParser>> allParsers();

    // Runs every detector over the tree exactly as given, one after another in list order on
    // the calling thread; each clip reaches the callback as soon as it is found.
    static void parseRepresentation(const FileRepresentation& tree, DirectoryParserOptions options,
                                    const FoundClipItemCallback& foundClipItem);
    // Places each tree inside its ancestor folders, merges the chains and runs every
    // detector over each merged root.
    static void parseRepresentations(std::span<const FileRepresentation> trees, DirectoryParserOptions options,
                                     const FoundClipItemCallback& foundClipItem);

    static bool checkParsersBlockingClipItem(const ClipItem& clip, const DirectoryParsingContext& ctx);
};

}  // namespace nerith
