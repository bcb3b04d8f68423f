/*
 * Runs the feed request as one libcurl transfer and checks whether a text is a web address. A
 * fetch is queued on the global queue, where transfer() sets up a fresh handle, blocks until curl
 * is done and passes the outcome to the completion on that same thread. Meanwhile appendBody()
 * collects the answer in a Body on transfer()'s stack. libcurl's process-wide set-up is shared,
 * and both public functions see to it before they use the library.
 */
#include "Zado/DesktopServices/QKBellcastFetcher.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/dispatch/Dispatch.h"

namespace zado {
namespace {

constexpr size_t kMaxURLLength = 8192;
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kMaxRedirects = 5;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::string data;
    bool overflowed = false;
};

// Invariant: data never grows past the cap, so the subtraction cannot wrap below zero. With
// 1,048,000 of the 1,048,576 bytes held, a block of 576 still fits, while one of 577 is dropped
// whole and sets the flag.
size_t appendBody(char* bytes, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t length = size * count;
    if (length > kQKBellcastMaxBodyBytes - body->data.size()) {
        body->overflowed = true;
        return 0;  // makes curl end the transfer with a write error
    }
    body->data.append(bytes, length);
    return length;
}

QKBellcastFetchResult transfer(const std::string& url) {
    QKBellcastFetchResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        result.error = "could not start an HTTP transfer";
        return result;
    }
    CURL* curl = handle.get();
    Body body;
    char errorText[CURL_ERROR_SIZE] = {};
    // Every option is checked: a libcurl that refused one (the protocol limits, certificate
    // checks, size cap) must not run the transfer without it.
    const CURLcode setup[] = {
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText),
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"),
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects),
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L),
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds),
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, kQKBellcastTransferTimeoutSeconds),
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kQKBellcastMaxBodyBytes)),
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody),
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body),
    };
    for (const CURLcode refused : setup) {
        if (refused != CURLE_OK) {
            result.error = std::string("could not set up the HTTPS transfer: ") + curl_easy_strerror(refused);
            return result;
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    // Tested before the code, because curl would report this case only as a failed write. An HTTP
    // status such as 404 is no transfer error: it reaches the last branch and is handed on with
    // its body.
    if (body.overflowed) {
        result.error = "the answer is larger than " + std::to_string(kQKBellcastMaxBodyBytes) + " bytes";
    } else if (code != CURLE_OK) {
        result.error = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
    } else {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        result.body = std::move(body.data);
    }
    return result;
}

class HTTPSFetcher final : public QKBellcastFetcher {
public:
    void fetch(const std::string& url, Completion done) override {
        // The block takes its own copy of url, since the caller's string may be gone by the time
        // it runs.
        platform::dispatch::globalQueue().async([url, done = std::move(done)] { done(transfer(url)); });
    }
};

}  // namespace

std::shared_ptr<QKBellcastFetcher> makeHTTPSBellcastFetcher() {
    initialiseCurlOnce();
    return std::make_shared<HTTPSFetcher>();
}

bool isQKBellcastWebURL(std::string_view text, bool allowPlainHTTP) {
    if (text.empty() || text.size() > kMaxURLLength) return false;
    // With a signed char, bytes from 0x80 up would be negative and refused as controls. Refusing
    // zero bytes here also keeps c_str() below from cutting the text short.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    initialiseCurlOnce();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return false;

    // curl allocates each part it returns, so the value is copied and freed. A part that is absent
    // comes back empty, which the checks below refuse.
    auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string copy;
        if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value) copy = value;
        curl_free(value);
        return copy;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    if (scheme != "https" && !(allowPlainHTTP && scheme == "http")) return false;
    // The scheme must be followed by an authority ("https://host"), not a bare path.
    if (text.size() <= scheme.size() + 3 || text.substr(scheme.size(), 3) != "://") return false;
    return !part(CURLUPART_HOST).empty();
}

}  // namespace zado
