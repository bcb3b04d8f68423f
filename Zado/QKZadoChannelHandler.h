#pragma once

#include <functional>
#include <optional>

#include "platform/qkvk/QKVKError.h"

namespace zado {

// An error of this domain is not a failure of the stream; with kQKZadoRetryCode it asks the
// converter to run the conversion once more.
inline constexpr const char* kQKZadoUserSilentDomain = "com.halvornmedia.usersilent";
inline constexpr int kQKZadoRetryCode = -1;

// One stream of a conversion: it reads samples from an input track of a movie reader and
// writes them to an output track of a movie writer (both given when the handler is made).
// The file converter relies on every handler for these points:
// - prerollConversion() comes once per run, before any start;
// - pause() may come before startWithCompletionHandler();
// - the completion handler is called exactly once per start, from any thread, with no error
//   after a normal end or a cancel() and with an error otherwise.
class QKZadoChannelHandler {
public:
    using CompletionHandler = std::function<void(const std::optional<qkvk::QKVKError>& error)>;
    // Seconds of media handled so far.
    using ProgressHandler = std::function<void(float seconds)>;

    virtual ~QKZadoChannelHandler() = default;

    // Prepares the input (seeks it to time zero).
    virtual void prerollConversion() = 0;
    // Returns at once; the work runs on the handler's own serial queue.
    virtual void startWithCompletionHandler(CompletionHandler completion) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Ends the stream early; the completion then comes with no error.
    virtual void cancel() = 0;

    virtual ProgressHandler progressHandler() const = 0;
    virtual void setProgressHandler(ProgressHandler handler) = 0;
    virtual CompletionHandler completionHandler() const = 0;
    virtual void setCompletionHandler(CompletionHandler handler) = 0;
};

}  // namespace zado
