#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/qkvk/QKVKError.h"

namespace zado {

// The status values of a queue item.
enum QKZadoItemStatus : int32_t {
    QKZadoItemStatusNotStarted = 0,  // also after resume() while progress is 0
    QKZadoItemStatusConverting = 1,
    QKZadoItemStatusFinished = 2,  // with or without an error
    QKZadoItemStatusCancelled = 3,
    QKZadoItemStatusPaused = 4,
};

// The progress record of a queue item. Copying a record gives the same object.
class QKZadoBatchItemProgress {
public:
    virtual ~QKZadoBatchItemProgress() = default;

    virtual std::shared_ptr<QKZadoBatchItemProgress> copy() = 0;

    // The kind of queue item, chosen by the client.
    virtual int32_t progressType() const = 0;
    virtual void setProgressType(int32_t type) = 0;
    virtual int32_t status() const = 0;
    virtual void setStatus(int32_t status) = 0;
    // 0.0 to 1.0.
    virtual float progress() const = 0;
    virtual void setProgress(float progress) = 0;
    virtual std::optional<qkvk::QKVKError> error() const = 0;
    virtual void setError(std::optional<qkvk::QKVKError> error) = 0;
    // The label shown for the item.
    virtual std::optional<std::string> progressLabelString() const = 0;
    virtual void setProgressLabelString(std::optional<std::string> label) = 0;
    // A transfer identifier (UUID text) kept for the client. Not thread-safe, unlike the rest.
    virtual const std::optional<std::string>& tarvikConnectTransferID() const = 0;
    virtual void setTarvikConnectTransferID(std::optional<std::string> identifier) = 0;
};

// The six progress properties as plain storage, safe to read and write from any thread
// (except the transfer identifier). Objects live in shared pointers.
class QKZadoStoredItemProgress : public QKZadoBatchItemProgress,
                                 public std::enable_shared_from_this<QKZadoStoredItemProgress> {
public:
    std::shared_ptr<QKZadoBatchItemProgress> copy() override { return shared_from_this(); }

    int32_t progressType() const override { return progressType_; }
    void setProgressType(int32_t type) override { progressType_ = type; }
    int32_t status() const override { return status_; }
    void setStatus(int32_t status) override { status_ = status; }
    float progress() const override { return progress_; }
    void setProgress(float progress) override { progress_ = progress; }
    std::optional<qkvk::QKVKError> error() const override;
    void setError(std::optional<qkvk::QKVKError> error) override;
    std::optional<std::string> progressLabelString() const override;
    void setProgressLabelString(std::optional<std::string> label) override;
    const std::optional<std::string>& tarvikConnectTransferID() const override { return tarvikConnectTransferID_; }
    void setTarvikConnectTransferID(std::optional<std::string> identifier) override {
        tarvikConnectTransferID_ = std::move(identifier);
    }

protected:
    QKZadoStoredItemProgress() = default;
    // Sets the label only when none is set yet, in one step.
    void setProgressLabelStringIfUnset(const std::string& label);

private:
    std::atomic<int32_t> progressType_ = 0;
    std::atomic<int32_t> status_ = QKZadoItemStatusNotStarted;
    std::atomic<float> progress_ = 0.0f;
    mutable std::mutex lock_;
    std::optional<qkvk::QKVKError> error_;
    std::optional<std::string> progressLabelString_;
    std::optional<std::string> tarvikConnectTransferID_;
};

// A progress record of a queue item that is not a file conversion; the engine never makes one.
class QKZadoGenericItemProgress final : public QKZadoStoredItemProgress {
public:
    static std::shared_ptr<QKZadoGenericItemProgress> make() {
        return std::shared_ptr<QKZadoGenericItemProgress>(new QKZadoGenericItemProgress());
    }

private:
    QKZadoGenericItemProgress() = default;
};

}  // namespace zado
