#pragma once

#include <mutex>
#include <optional>

#include "Zado/QKZadoChannelHandler.h"

namespace zado {

// The progress and completion blocks of a stream handler, safe to set and take from any
// thread; the completion is taken out when called, so it runs at most once.
class QKZadoHandlerBlocks : public QKZadoChannelHandler {
public:
    ProgressHandler progressHandler() const override {
        std::lock_guard guard(lock_);
        return progressHandler_;
    }
    void setProgressHandler(ProgressHandler handler) override {
        std::lock_guard guard(lock_);
        progressHandler_ = std::move(handler);
    }
    CompletionHandler completionHandler() const override {
        std::lock_guard guard(lock_);
        return completionHandler_;
    }
    void setCompletionHandler(CompletionHandler handler) override {
        std::lock_guard guard(lock_);
        completionHandler_ = std::move(handler);
    }

protected:
    void callCompletionHandlerIfNecessary(const std::optional<qkvk::QKVKError>& error) {
        CompletionHandler handler;
        {
            std::lock_guard guard(lock_);
            handler = std::move(completionHandler_);
            completionHandler_ = nullptr;
        }
        if (handler) handler(error);
    }

private:
    mutable std::mutex lock_;
    ProgressHandler progressHandler_;
    CompletionHandler completionHandler_;
};

}  // namespace zado
