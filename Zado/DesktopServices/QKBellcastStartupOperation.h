#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zado/DesktopServices/QKBellcastController.h"
#include "platform/operations/Operation.h"

namespace zado {

// The start-up operation that runs one announcement check. It is executing from main() until
// the check's finish block has run on the main queue, then finished with its controller
// released.
class QKBellcastStartupOperation final : public platform::operations::Operation {
public:
    static constexpr const char* kFinishedKey = "isBellcastFinished";

    explicit QKBellcastStartupOperation(QKBellcastEnvironment environment = QKBellcastEnvironment::standard());

    bool isConcurrent() const override { return true; }
    bool isExecuting() const override { return !isBellcastFinished(); }
    bool isFinished() const override { return isBellcastFinished(); }
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

    bool isBellcastFinished() const { return bellcastFinished_; }
    // The controller of the running check; none before it starts and after it ends.
    std::shared_ptr<QKBellcastController> controller() const;

protected:
    void main() override;

private:
    void setBellcastFinished(bool finished);

    const QKBellcastEnvironment environment_;
    std::atomic<bool> bellcastFinished_{false};
    mutable std::mutex lock_;
    std::shared_ptr<QKBellcastController> controller_;
};

}  // namespace zado
