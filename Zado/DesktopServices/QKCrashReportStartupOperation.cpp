/*
 * Starts the crash reporter at launch and puts a question to the user in front of each report.
 * main() does its work on the main thread: it starts the client with the hook from
 * askBeforeSending(), passes on the e-mail address known so far, then marks the operation
 * finished. The address may be set from another thread, so it is kept under emailLock_.
 */
#include "Zado/DesktopServices/QKCrashReportStartupOperation.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/operations/MainThread.h"

namespace zado {
namespace {

class ProcessCrashReportClient final : public QKCrashReportClient {
public:
    void start(const platform::CrashReporter::Options& options) override { platform::CrashReporter::start(options); }
    void setUser(const platform::CrashReporter::User& user) override { platform::CrashReporter::setUser(user); }
};

// Asks the user on the main thread, once per report; only "Send" lets the report go.
platform::CrashReporter::BeforeSend askBeforeSending(std::shared_ptr<platform::UserPrompt> prompt) {
    return [prompt = std::move(prompt)](platform::CrashReporter::Event event) -> std::optional<platform::CrashReporter::Event> {
        const platform::Alert alert{
            "Something unexpected happened",
            "A report has been created, ready to be sent to Tarvik HQ. Please do so, and we'll get back to you as soon as "
            "possible.",
            {"Send", "Don't Send"},
        };
        std::optional<size_t> answer;
        // The block writes to a local by reference and the answer is read right after it, so this
        // relies on the call returning only once the block has run.
        platform::operations::performOnMainThread([&] { answer = prompt->runModal(alert); });
        // Compares with the index of the first button, so the order of the titles above matters.
        // An empty answer is not equal to 0 and drops the report.
        if (answer == size_t{0}) return event;
        return std::nullopt;
    };
}

}  // namespace

std::shared_ptr<QKCrashReportClient> QKCrashReportClient::processClient() {
    static const auto client = std::make_shared<ProcessCrashReportClient>();
    return client;
}

QKCrashReportStartupOperation::Environment QKCrashReportStartupOperation::Environment::standard() {
    return {platform::UserDefaults::standard().stringForKey("applicationCrashReportEndpoint"),
            QKCrashReportClient::processClient(), std::make_shared<platform::HeadlessUserPrompt>()};
}

QKCrashReportStartupOperation::QKCrashReportStartupOperation(Environment environment)
    : environment_(std::move(environment)) {}

std::vector<std::string> QKCrashReportStartupOperation::keyPathsForValuesAffectingValueForKey(
    const std::string& key) const {
    std::vector<std::string> keys = Operation::keyPathsForValuesAffectingValueForKey(key);
    if (key == "isExecuting" || key == "isFinished") keys.emplace_back("isOperationFinished");
    return keys;
}

void QKCrashReportStartupOperation::setIsOperationFinished(bool finished) {
    isOperationFinished_.store(finished);
    didChangeValueForKey("isOperationFinished");
}

std::optional<std::string> QKCrashReportStartupOperation::userEmail() const {
    std::lock_guard guard(emailLock_);
    return userEmail_;
}

void QKCrashReportStartupOperation::setUserEmail(std::string email) {
    // Built before the lock because the address is moved away below.
    platform::CrashReporter::User user{email};
    {
        std::lock_guard guard(emailLock_);
        userEmail_ = std::move(email);
    }
    // Called with the lock released: a client that asked for userEmail() here would otherwise
    // block on the mutex for good.
    environment_.client->setUser(user);
}

void QKCrashReportStartupOperation::main() {
    platform::operations::performOnMainThread([this] {
        environment_.client->start({environment_.endpoint, false, askBeforeSending(environment_.prompt)});
        // Repeats an address that was set before the client was started; without one the user
        // record carries an empty optional.
        environment_.client->setUser({userEmail()});
        setIsOperationFinished(true);
    });
}

}  // namespace zado
