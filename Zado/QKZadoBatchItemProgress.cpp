/*
 * Guards the error and the label of a progress record with one mutex, so a thread that reads
 * either gets a whole copy while another thread replaces it.
 */
#include "Zado/QKZadoBatchItemProgress.h"

namespace zado {

std::optional<qkvk::QKVKError> QKZadoStoredItemProgress::error() const {
    std::lock_guard lock(lock_);
    return error_;
}

void QKZadoStoredItemProgress::setError(std::optional<qkvk::QKVKError> error) {
    std::lock_guard lock(lock_);
    error_ = std::move(error);
}

std::optional<std::string> QKZadoStoredItemProgress::progressLabelString() const {
    std::lock_guard lock(lock_);
    return progressLabelString_;
}

void QKZadoStoredItemProgress::setProgressLabelString(std::optional<std::string> label) {
    std::lock_guard lock(lock_);
    progressLabelString_ = std::move(label);
}

void QKZadoStoredItemProgress::setProgressLabelStringIfUnset(const std::string& label) {
    std::lock_guard lock(lock_);
    // Test and assignment share one lock, so a label set by another thread in between cannot be
    // overwritten.
    if (!progressLabelString_) progressLabelString_ = label;
}

}  // namespace zado
