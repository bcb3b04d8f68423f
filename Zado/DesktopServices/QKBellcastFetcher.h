#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zado {

// The end of one feed request: an error text when the transfer failed, else the HTTP status
// and the body.
struct QKBellcastFetchResult {
    std::optional<std::string> error;
    long status = 0;
    std::string body;
};

// Fetches the announcement feed. `fetch` returns at once and calls `done` exactly once, on a
// thread of its own choosing.
class QKBellcastFetcher {
public:
    using Completion = std::function<void(QKBellcastFetchResult)>;

    virtual ~QKBellcastFetcher() = default;
    virtual void fetch(const std::string& url, Completion done) = 0;
};

// HTTPS GET over libcurl on the global queue: certificates and host names verified, redirects
// only to HTTPS, no cookies, cache or credentials kept, a time limit and a cap on the body.
std::shared_ptr<QKBellcastFetcher> makeHTTPSBellcastFetcher();

// The limits of that fetcher.
inline constexpr size_t kQKBellcastMaxBodyBytes = 1 << 20;
inline constexpr long kQKBellcastTransferTimeoutSeconds = 30;

// True when `text` is an absolute URL with one of the given schemes ("https", "http") and a
// host, and holds no space or control character.
bool isQKBellcastWebURL(std::string_view text, bool allowPlainHTTP);

}  // namespace zado
