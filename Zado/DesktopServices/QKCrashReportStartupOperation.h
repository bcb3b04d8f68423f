#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/alerts/UserPrompt.h"
#include "platform/crash/CrashReporter.h"
#include "platform/operations/Operation.h"

namespace zado {

// The crash-report client as the start-up operation uses it.
class QKCrashReportClient {
public:
    virtual ~QKCrashReportClient() = default;
    virtual void start(const platform::CrashReporter::Options& options) = 0;
    virtual void setUser(const platform::CrashReporter::User& user) = 0;

    // The process's one client.
    static std::shared_ptr<QKCrashReportClient> processClient();
};

// A start-up operation of the desktop application: starts the crash-report client with a hook
// that asks the user, in a modal alert, before any report leaves the machine, and records the
// user's e-mail address with it. Executing until the client is started, then finished.
class QKCrashReportStartupOperation final : public platform::operations::Operation {
public:
    struct Environment {
        std::optional<std::string> endpoint;
        std::shared_ptr<QKCrashReportClient> client;
        std::shared_ptr<platform::UserPrompt> prompt;

        // The endpoint from the user default "applicationCrashReportEndpoint", the process's
        // client and the headless prompt (which never sends).
        static Environment standard();
    };

    explicit QKCrashReportStartupOperation(Environment environment = Environment::standard());

    bool isExecuting() const override { return !isOperationFinished(); }
    bool isFinished() const override { return isOperationFinished(); }
    // "isExecuting" and "isFinished" also follow "isOperationFinished".
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

    bool isOperationFinished() const { return isOperationFinished_.load(); }
    void setIsOperationFinished(bool finished);

    std::optional<std::string> userEmail() const;
    // Stores the address and at once gives the client a user record with it.
    void setUserEmail(std::string email);

protected:
    void main() override;

private:
    Environment environment_;
    std::atomic<bool> isOperationFinished_{false};
    mutable std::mutex emailLock_;
    std::optional<std::string> userEmail_;
};

}  // namespace zado
