/*
 * Carries one announcement check through the operation's life cycle. main() clears the finished
 * flag and hops to the main queue, where the controller is made, stored and started; its finish
 * block hops there again, drops the controller and sets the flag. The flag is atomic, while lock_
 * guards the controller pointer.
 */
#include "Zado/DesktopServices/QKBellcastStartupOperation.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/logging/NRTLogging.h"

namespace zado {

QKBellcastStartupOperation::QKBellcastStartupOperation(QKBellcastEnvironment environment)
    : environment_(std::move(environment)) {}

std::vector<std::string> QKBellcastStartupOperation::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
    std::vector<std::string> keys = Operation::keyPathsForValuesAffectingValueForKey(key);
    // Both states are computed from the one flag, so its single change notice has to stand for
    // them too.
    if (key == "isExecuting" || key == "isFinished") keys.push_back(kFinishedKey);
    return keys;
}

std::shared_ptr<QKBellcastController> QKBellcastStartupOperation::controller() const {
    std::lock_guard<std::mutex> guard(lock_);
    return controller_;
}

void QKBellcastStartupOperation::setBellcastFinished(bool finished) {
    bellcastFinished_ = finished;
    didChangeValueForKey(kFinishedKey);
}

void QKBellcastStartupOperation::main() {
    setBellcastFinished(false);
    // The blocks hold this pointer, which keeps the operation alive until the check ends; it must
    // therefore be owned by a shared_ptr.
    auto self = std::static_pointer_cast<QKBellcastStartupOperation>(shared_from_this());
    platform::dispatch::mainQueue().async([self] {
        auto controller = QKBellcastController::make(self->environment_);
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->controller_ = controller;
        }
        controller->checkForNewAnnouncementThenPerformBlock([self] {
            platform::dispatch::mainQueue().async([self] {
                if (platform::NRTLogging::logLevel() >= 7) {
                    platform::NRTLogging::log("QKBellcastStartupOperation.cpp", __LINE__, "", "bellcast returning");
                }
                {
                    std::lock_guard<std::mutex> guard(self->lock_);
                    self->controller_.reset();
                }
                // Set last, so whoever reacts to the finish already finds no controller.
                self->setBellcastFinished(true);
            });
        });
    });
}

}  // namespace zado
