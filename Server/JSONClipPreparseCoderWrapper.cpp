/*
 * Finds the clips under the user's sources and turns each into the media framework's object for
 * its kind. cliplistForURLs wraps the sources as file trees, hands them to the directory parser in
 * one call and receives the clips through a callback. asQKVKClipItem builds each object with
 * makeObject and adds its name and source URL; for a timeline the two functions call each other,
 * so members are built the same way as single clips. Clips that give no object are dropped.
 */
#include "Server/JSONClipPreparseCoderWrapper.h"

#include "NerithKit/directory_parsing/DirectoryParser.h"
#include "NerithKit/directory_parsing/FileRepresentation.h"
#include "platform/defaults/UserDefaults.h"

namespace kvox {
namespace {

using nerith::ClipItem;
using nerith::ClipItemType;
using nerith::FileURL;
using Case = ClipItemType::Case;

// Leaves out the first URL, which is the one the clip object is made from; a clip of a single file
// gives an empty list.
std::vector<FileURL> tail(const std::vector<FileURL>& urls) {
    if (urls.empty()) return {};
    return {urls.begin() + 1, urls.end()};
}

// Picks the class by the clip's kind. backing<T>() has to name the type that belongs to the kind,
// so cases that share a body but not a backing type test the kind again. Null means no object: a
// non-video clip, an empty file list, or a refusal by the framework.
std::shared_ptr<qkvk::QKVKClipItem> makeObject(const ClipItem& clip) {
    const ClipItemType& type = clip.type;
    switch (type.kind()) {
    case Case::mov: return qkvk::QKVKClipItem::clipItemWithURL(type.backing<nerith::MOVFileBacking>().url);
    case Case::m2t:
    case Case::mts: {
        const std::vector<FileURL>& urls = type.kind() == Case::m2t ? type.backing<nerith::M2TFileBacking>().urls
                                                                    : type.backing<nerith::MTSFileBacking>().urls;
        if (urls.empty()) return nullptr;
        std::shared_ptr<qkvk::QKVKClipItem> object =
            type.kind() == Case::m2t ? std::shared_ptr<qkvk::QKVKClipItem>(qkvk::QKVKM2TClipItem::clipItemWithURL(urls[0]))
                                     : qkvk::QKVKMTSClipItem::clipItemWithURL(urls[0]);
        // urls[0] is already the clip's own file, so only the rest are joined to it: of a, b and
        // c, a opens the clip and b and c follow.
        if (object) object->setJoinURLs(tail(urls));
        return object;
    }
    case Case::mxf:
    case Case::arriMXF:
    case Case::xocnMXF: {
        const nerith::MXFFileBacking& backing = type.backing<nerith::MXFFileBacking>();
        auto object = qkvk::QKVKMXFClipItem::clipItemWithURL(backing.primaryUrl);
        if (object) object->setSidecarURLs(backing.audioUrls);
        return object;
    }
    case Case::crm: return qkvk::QKVKCRAWClipItem::clipItemWithURL(type.backing<nerith::CRMFileBacking>().url);
    case Case::r3d: {
        const std::vector<FileURL>& urls = type.backing<nerith::R3DFileBacking>().urls;
        return urls.empty() ? nullptr : qkvk::QKVKR3DClipItem::clipItemWithURL(urls[0]);
    }
    case Case::braw: return qkvk::QKVKBRAWClipItem::clipItemWithURL(type.backing<nerith::BRAWFileBacking>().url);
    case Case::arriARI:
    case Case::arriARX: {
        const std::vector<FileURL>& urls = type.kind() == Case::arriARI ? type.backing<nerith::ARIFileBacking>().urls
                                                                        : type.backing<nerith::ARXFileBacking>().urls;
        if (urls.empty()) return nullptr;
        auto object = qkvk::QKVKArriRAWClipItem::clipItemWithURL(urls[0]);
        // Unlike the join list above, this list keeps the first file too.
        if (object) object->setOrderedFiles(urls);
        return object;
    }
    case Case::phantomCine:
        return qkvk::QKVKPhantomCineClipItem::clipItemWithURL(type.backing<nerith::CineRawFileBacking>().url);
    case Case::timeline: {
        auto timeline = qkvk::QKVKTimelineClipItem::make();
        for (const ClipItem& member : type.members()) {
            // A member that gives no object is left out, and the timeline is returned even when no
            // member remains.
            if (auto object = asQKVKClipItem(member)) timeline->addSourceClipToTimeline(std::move(object));
        }
        return timeline;
    }
    case Case::audioFile: return qkvk::QKVKAudioClipItem::clipItemWithURL(type.fileURL());
    // FFmpeg reads DV streams: they are described and thumbnailed like any movie.
    case Case::dv: return qkvk::QKVKDVClipItem::clipItemWithURL(type.backing<nerith::DVStreamFileBacking>().url);
    case Case::nonVideo: return nullptr;
    }
    // Each case above returns, so only a kind without a case gets here.
    return nullptr;
}

// The URL's path as the platform spells a folder's: without its trailing "/".
std::string_view pathWithoutTrailingSlash(const FileURL& url) {
    // The result is a view, not a copy, so it is good only while the URL lives. "/Volumes/A/"
    // becomes "/Volumes/A", while "/" alone is kept whole.
    std::string_view path = url.path();
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::vector<nerith::FileRepresentation> wrapAll(const std::vector<FileURL>& sources) {
    std::vector<nerith::FileRepresentation> trees;
    trees.reserve(sources.size());
    for (const FileURL& source : sources) trees.push_back(nerith::FileRepresentation::wrapFileURL(source));
    return trees;
}

}  // namespace

std::shared_ptr<qkvk::QKVKClipItem> asQKVKClipItem(const ClipItem& clip) {
    std::shared_ptr<qkvk::QKVKClipItem> object = makeObject(clip);
    if (!object) return nullptr;
    object->setClipName(clip.clipName);
    // Provisional for a clip that goes into the list, where cliplistForURLs sets it again; the
    // members of a timeline keep this value.
    object->setUserSourceURL(clip.primaryURL());
    return object;
}

std::vector<std::shared_ptr<qkvk::QKVKClipItem>> JSONClipPreparseCoderWrapper::cliplistForURLs(
    const std::vector<FileURL>& sources) {
    return cliplistForURLs(sources, !platform::UserDefaults::standard().boolForKey("disableSpanDetection"));
}

std::vector<std::shared_ptr<qkvk::QKVKClipItem>> JSONClipPreparseCoderWrapper::cliplistForURLs(
    const std::vector<FileURL>& sources, bool findSpans) {
    const nerith::DirectoryParserOptions options =
        findSpans ? nerith::DirectoryParserOptions::all() : nerith::DirectoryParserOptions::none();
    std::vector<std::shared_ptr<qkvk::QKVKClipItem>> objects;
    // The callback holds references to objects and sources, and objects is returned right
    // afterwards, so this relies on the parser making its last call before it returns.
    nerith::DirectoryParsersFactory::parseRepresentations(wrapAll(sources), options, [&](const ClipItem& clip) {
        std::shared_ptr<qkvk::QKVKClipItem> object = asQKVKClipItem(clip);
        if (!object) return;
        std::optional<FileURL> clipURL = object->clipURL();
        std::optional<FileURL> userSource = clipURL;
        if (clipURL) {
            for (const FileURL& source : sources) {
                // Compared as text: each source's path, without its trailing "/", against the
                // start of the clip's path; the first source in the user's order that matches is
                // taken. Every clip found under a source matches it. No folder boundary is
                // checked, so /Volumes/A also claims /Volumes/AB/x when it comes first: sources
                // that are text prefixes of one another are rare, and this keeps one plain rule.
                if (clipURL->path().starts_with(pathWithoutTrailingSlash(source))) {
                    userSource = source;
                    break;
                }
            }
        }
        object->setUserSourceURL(userSource);
        objects.push_back(std::move(object));
    });
    return objects;
}

}  // namespace kvox
