/*
 * Builds error records whose text is a template, filled in only when it is read. The factory
 * stores the raw text beside the source path and destination, and errorDescription puts these in
 * place of the markers.
 */
#include "Zado/QKZadoOutputFileError.h"

#include <string_view>

namespace zado {

namespace {

// A folder's path as it is shown: without the trailing "/" (the root stays "/").
std::string pathWithoutFolderSlash(const nerith::FileURL& url) {
    std::string path = url.path();
    // The size test keeps "/" whole and also keeps back() from being called on an empty path.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::shared_ptr<QKZadoOutputFileError> QKZadoOutputFileError::errorWithDescription(
    std::string description, std::string domain, bool fatal, std::shared_ptr<QKZadoSourceClipItem> clip,
    std::optional<nerith::FileURL> destination) {
    auto error = std::make_shared<QKZadoOutputFileError>();
    error->description_ = std::move(description);
    error->errorDomain = std::move(domain);
    error->isFatal = fatal;
    // The URL must be read before clip is moved into the error below, which leaves clip null.
    if (clip)
        if (const auto url = clip->clipURL()) error->sourceFile = url->path();
    error->clipItem = std::move(clip);
    error->destination = std::move(destination);
    return error;
}

// Keys "a" and "b" give "Source: %source, Keys: a,b"; the marker stays for errorDescription to
// fill.
std::string QKZadoOutputFileError::keysDescription(const std::vector<std::string>& keys) {
    std::string text = "Source: %source, Keys: ";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) text += ',';
        text += keys[i];
    }
    return text;
}

std::string QKZadoOutputFileError::errorDescription() const {
    static constexpr std::string_view kSource = "%source";
    static constexpr std::string_view kDestination = "%destination";
    const std::string_view text = description_;
    std::string result;
    size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        // A marker without a value is copied literally. Inserted paths are not scanned again, so a
        // marker inside one stays as it is.
        if (sourceFile && rest.starts_with(kSource)) {
            result += *sourceFile;
            pos += kSource.size();
        } else if (destination && rest.starts_with(kDestination)) {
            result += pathWithoutFolderSlash(*destination);
            pos += kDestination.size();
        } else {
            result += text[pos++];
        }
    }
    return result;
}

}  // namespace zado
