#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "platform/observing/KeyValueObservable.h"
#include "platform/qkvk/QKVKError.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace qkvk {

class QKVKMovieReader;

// A clip object: the media files of one clip and how they play. The plain class stands for
// an ordinary movie; one subclass per camera format tells the reader how to combine the
// files. Objects are shared; the setters are for the one who makes the object. Observers of
// "error" are told of its changes.
class QKVKClipItem : public platform::KeyValueObservable, public std::enable_shared_from_this<QKVKClipItem> {
public:
    // An ordinary movie at the URL; empty for an empty URL.
    static std::shared_ptr<QKVKClipItem> clipItemWithURL(const nerith::FileURL& url);
    virtual ~QKVKClipItem() = default;

    virtual std::optional<nerith::FileURL> clipURL() const { return clipURL_; }
    const std::string& clipName() const { return clipName_; }
    void setClipName(std::string name) { clipName_ = std::move(name); }
    const std::optional<nerith::FileURL>& userSourceURL() const { return userSourceURL_; }
    void setUserSourceURL(std::optional<nerith::FileURL> url) { userSourceURL_ = std::move(url); }
    // Further files that continue the clip, in playing order.
    const std::vector<nerith::FileURL>& joinURLs() const { return joinURLs_; }
    void setJoinURLs(std::vector<nerith::FileURL> urls) { joinURLs_ = std::move(urls); }
    // Separate audio files whose tracks belong to the clip.
    const std::vector<nerith::FileURL>& sidecarURLs() const { return sidecarURLs_; }
    void setSidecarURLs(std::vector<nerith::FileURL> urls) { sidecarURLs_ = std::move(urls); }
    // The frame files of a frame sequence, in order.
    const std::vector<nerith::FileURL>& orderedFiles() const { return orderedFiles_; }
    void setOrderedFiles(std::vector<nerith::FileURL> urls) { orderedFiles_ = std::move(urls); }

    // The error that makes the clip unusable (domain kQKZadoClipFatal), or another.
    std::optional<QKVKError> error() const;
    // Tells the observers of "error" on the calling thread.
    void setError(std::optional<QKVKError> error);

    // Opens the clip's movie: the clip file and its join files back to back, then the audio
    // tracks of the sidecar files. Empty when a file of the movie cannot be opened; the clip
    // then carries the error. A sidecar file that cannot be opened is left out.
    virtual std::shared_ptr<QKVKMovieReader> openMovieReader(QKVKReadingUse use);

protected:
    QKVKClipItem() = default;
    explicit QKVKClipItem(nerith::FileURL url);
    template <typename T>
    static std::shared_ptr<T> make(const nerith::FileURL& url) {
        if (url.empty()) return nullptr;
        return std::shared_ptr<T>(new T(url));
    }

private:
    std::optional<nerith::FileURL> clipURL_;
    std::string clipName_;
    std::optional<nerith::FileURL> userSourceURL_;
    std::vector<nerith::FileURL> joinURLs_;
    std::vector<nerith::FileURL> sidecarURLs_;
    std::vector<nerith::FileURL> orderedFiles_;
    mutable std::mutex errorMutex_;
    std::optional<QKVKError> error_;
};

#define QKVK_CLIP_CLASS(Name)                                                                                \
    class Name : public QKVKClipItem {                                                                       \
    public:                                                                                                  \
        static std::shared_ptr<Name> clipItemWithURL(const nerith::FileURL& url) { return make<Name>(url); } \
                                                                                                             \
    protected:                                                                                               \
        friend class QKVKClipItem;                                                                           \
        using QKVKClipItem::QKVKClipItem;                                                                    \
    };

// Camera RAW essence that needs a vendor's decoder: the reader has no tracks.
class QKVKRAWClipItem : public QKVKClipItem {
public:
    std::shared_ptr<QKVKMovieReader> openMovieReader(QKVKReadingUse use) override;

protected:
    using QKVKClipItem::QKVKClipItem;
};

#define QKVK_RAW_CLIP_CLASS(Name)                                                                            \
    class Name : public QKVKRAWClipItem {                                                                    \
    public:                                                                                                  \
        static std::shared_ptr<Name> clipItemWithURL(const nerith::FileURL& url) { return make<Name>(url); } \
                                                                                                             \
    protected:                                                                                               \
        friend class QKVKClipItem;                                                                           \
        using QKVKRAWClipItem::QKVKRAWClipItem;                                                              \
    };

QKVK_CLIP_CLASS(QKVKM2TClipItem)          // HDV transport stream, spans as join URLs
QKVK_CLIP_CLASS(QKVKMTSClipItem)          // AVCHD transport stream, spans as join URLs
QKVK_CLIP_CLASS(QKVKMXFClipItem)          // MXF; OP-Atom audio as sidecar URLs
QKVK_CLIP_CLASS(QKVKPhantomCineClipItem)  // high-speed camera Cine file
QKVK_CLIP_CLASS(QKVKAudioClipItem)        // an audio file
QKVK_CLIP_CLASS(QKVKMuxedClipItem)        // a movie continued by join URLs
QKVK_CLIP_CLASS(QKVKDVClipItem)           // a DV stream file
QKVK_RAW_CLIP_CLASS(QKVKCRAWClipItem)
QKVK_RAW_CLIP_CLASS(QKVKR3DClipItem)
QKVK_RAW_CLIP_CLASS(QKVKBRAWClipItem)
QKVK_RAW_CLIP_CLASS(QKVKArriRAWClipItem)  // frame files as ordered files

#undef QKVK_CLIP_CLASS
#undef QKVK_RAW_CLIP_CLASS

// Member clips played in order as one movie, optionally restricted by trims. Made empty.
class QKVKTimelineClipItem : public QKVKClipItem {
public:
    static std::shared_ptr<QKVKTimelineClipItem> make() {
        return std::shared_ptr<QKVKTimelineClipItem>(new QKVKTimelineClipItem());
    }

    // The first member's URL.
    std::optional<nerith::FileURL> clipURL() const override;
    void addSourceClipToTimeline(std::shared_ptr<QKVKClipItem> clip);
    const std::vector<std::shared_ptr<QKVKClipItem>>& sourceClips() const { return sourceClips_; }

    // A trim counts when it is numeric.
    const QKVKMediaTime& trimStart() const { return trimStart_; }
    void setTrimStart(QKVKMediaTime time) { trimStart_ = time; }
    const QKVKMediaTime& trimEnd() const { return trimEnd_; }
    void setTrimEnd(QKVKMediaTime time) { trimEnd_ = time; }

    // The members' movies back to back, then the trims. Empty (with the member's error) when
    // a member cannot be opened or there is no member.
    std::shared_ptr<QKVKMovieReader> openMovieReader(QKVKReadingUse use) override;

private:
    QKVKTimelineClipItem() = default;
    std::vector<std::shared_ptr<QKVKClipItem>> sourceClips_;
    QKVKMediaTime trimStart_;
    QKVKMediaTime trimEnd_;
};

}  // namespace qkvk
