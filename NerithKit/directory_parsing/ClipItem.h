#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

// The files of one clip of each kind.
struct MOVFileBacking {
    FileURL url;
    friend bool operator==(const MOVFileBacking&, const MOVFileBacking&) = default;
};

struct M2TFileBacking {
    std::vector<FileURL> urls;  // segments in recording order, the first being the main file
    friend bool operator==(const M2TFileBacking&, const M2TFileBacking&) = default;
};

struct MTSFileBacking {
    std::vector<FileURL> urls;
    friend bool operator==(const MTSFileBacking&, const MTSFileBacking&) = default;
};

struct MXFFileBacking {
    FileURL primaryUrl;
    std::vector<FileURL> audioUrls = {};
    friend bool operator==(const MXFFileBacking&, const MXFFileBacking&) = default;
};

struct CRMFileBacking {
    FileURL url;
    std::optional<FileURL> sidecar = {};
    friend bool operator==(const CRMFileBacking&, const CRMFileBacking&) = default;
};

struct BRAWFileBacking {
    FileURL url;
    std::optional<FileURL> sidecar = {};
    friend bool operator==(const BRAWFileBacking&, const BRAWFileBacking&) = default;
};

struct R3DFileBacking {
    struct ProxyType {
        std::variant<MOVFileBacking, MXFFileBacking> backing;
        friend bool operator==(const ProxyType&, const ProxyType&) = default;
    };
    std::vector<FileURL> urls;
    std::optional<FileURL> sidecar = {};
    std::optional<ProxyType> proxy = {};
    friend bool operator==(const R3DFileBacking&, const R3DFileBacking&) = default;
};

struct ARIFileBacking {
    std::vector<FileURL> urls;  // frame files
    std::optional<FileURL> sidecar = {};
    std::vector<FileURL> audioUrls = {};
    friend bool operator==(const ARIFileBacking&, const ARIFileBacking&) = default;
};

struct ARXFileBacking {
    std::vector<FileURL> urls;
    std::optional<FileURL> sidecar = {};
    std::vector<FileURL> audioUrls = {};
    friend bool operator==(const ARXFileBacking&, const ARXFileBacking&) = default;
};

struct CineRawFileBacking {
    FileURL url;
    friend bool operator==(const CineRawFileBacking&, const CineRawFileBacking&) = default;
};

struct DVStreamFileBacking {
    FileURL url;
    friend bool operator==(const DVStreamFileBacking&, const DVStreamFileBacking&) = default;
};

struct ClipItem;

// The kind of a clip with the files behind it. The case is the tag; several cases share a
// backing type (mxf, arriMXF and xocnMXF all hold an MXFFileBacking).
class ClipItemType {
public:
    enum class Case {
        mov, m2t, mts, mxf, crm, r3d, braw, arriMXF, arriARI, arriARX, xocnMXF, phantomCine, dv,
        timeline, audioFile, nonVideo,
    };

    static ClipItemType mov(MOVFileBacking b) { return {Case::mov, std::move(b)}; }
    static ClipItemType m2t(M2TFileBacking b) { return {Case::m2t, std::move(b)}; }
    static ClipItemType mts(MTSFileBacking b) { return {Case::mts, std::move(b)}; }
    static ClipItemType mxf(MXFFileBacking b) { return {Case::mxf, std::move(b)}; }
    static ClipItemType crm(CRMFileBacking b) { return {Case::crm, std::move(b)}; }
    static ClipItemType r3d(R3DFileBacking b) { return {Case::r3d, std::move(b)}; }
    static ClipItemType braw(BRAWFileBacking b) { return {Case::braw, std::move(b)}; }
    static ClipItemType arriMXF(MXFFileBacking b) { return {Case::arriMXF, std::move(b)}; }
    static ClipItemType arriARI(ARIFileBacking b) { return {Case::arriARI, std::move(b)}; }
    static ClipItemType arriARX(ARXFileBacking b) { return {Case::arriARX, std::move(b)}; }
    static ClipItemType xocnMXF(MXFFileBacking b) { return {Case::xocnMXF, std::move(b)}; }
    static ClipItemType phantomCine(CineRawFileBacking b) { return {Case::phantomCine, std::move(b)}; }
    static ClipItemType dv(DVStreamFileBacking b) { return {Case::dv, std::move(b)}; }
    static ClipItemType timeline(std::vector<ClipItem> members);
    static ClipItemType audioFile(FileURL url) { return {Case::audioFile, std::move(url)}; }
    static ClipItemType nonVideo(FileURL url) { return {Case::nonVideo, std::move(url)}; }

    Case kind() const { return case_; }

    // The payload of the case; the caller names the backing type that goes with the case.
    template <typename Backing>
    const Backing& backing() const { return std::get<Backing>(payload_); }
    const std::vector<ClipItem>& members() const { return *std::get<Members>(payload_); }
    // The URL of an audioFile or nonVideo clip.
    const FileURL& fileURL() const { return std::get<FileURL>(payload_); }

    // The clip's main file; empty for an empty list, an empty timeline and nonVideo.
    std::optional<FileURL> primaryURL() const;
    // The format label: "MOV", "MPEG-4", "M2T", "MTS", "MXF", ... "Span" for mixed timelines.
    std::string formatDescriptionName() const;

private:
    // A timeline's members are immutable and shared by copies, which also lets the union
    // hold a list of the still incomplete ClipItem.
    using Members = std::shared_ptr<const std::vector<ClipItem>>;
    using Payload = std::variant<MOVFileBacking, M2TFileBacking, MTSFileBacking, MXFFileBacking, CRMFileBacking,
                                 R3DFileBacking, BRAWFileBacking, ARIFileBacking, ARXFileBacking, CineRawFileBacking,
                                 DVStreamFileBacking, Members, FileURL>;
    ClipItemType(Case c, Payload payload);

    Case case_;
    Payload payload_;
};

// One discovered clip: its name as the detector chose it and its kind with its files.
struct ClipItem {
    std::string clipName;
    ClipItemType type;

    static ClipItem MOVClipItem(std::string name, FileURL fileURL) {
        return {std::move(name), ClipItemType::mov({std::move(fileURL)})};
    }
    std::optional<FileURL> primaryURL() const { return type.primaryURL(); }
};

}  // namespace nerith
