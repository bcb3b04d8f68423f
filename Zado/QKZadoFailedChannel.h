#pragma once

#include <memory>
#include <utility>

#include "Zado/QKZadoChannelHandler.h"

namespace zado {

// A stream handler that only ends with its error: it stands for a stream that cannot be made
// (or, in tests, one that fails on purpose), so that the run fails through the handlers'
// error path and keeps its partial output.
class QKZadoFailedChannel final : public QKZadoChannelHandler {
public:
    explicit QKZadoFailedChannel(qkvk::QKVKError error) : error_(std::move(error)) {}
    void prerollConversion() override {}
    void startWithCompletionHandler(CompletionHandler completion) override {
        if (completion) completion(error_);
    }
    void pause() override {}
    void resume() override {}
    void cancel() override {}
    ProgressHandler progressHandler() const override { return nullptr; }
    void setProgressHandler(ProgressHandler) override {}
    CompletionHandler completionHandler() const override { return nullptr; }
    void setCompletionHandler(CompletionHandler) override {}

private:
    qkvk::QKVKError error_;
};

}  // namespace zado
