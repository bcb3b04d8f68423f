/*
 * Checks an operation that starts a crash-report client on the main queue and puts a consent
 * question between a crash and its report. A recording client and a scripted prompt keep what they
 * are handed in vectors, which the tests read afterwards. Work queued by start() runs when a test
 * drains the main queue; the hook found in the recorded options is then called directly, as a
 * crash would call it. The last test goes through the process's own client and CrashReporter's
 * static functions instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Zado/DesktopServices/QKCrashReportStartupOperation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/operations/MainThread.h"

using platform::CrashReporter;
using zado::QKCrashReportStartupOperation;

namespace {

class RecordingClient final : public zado::QKCrashReportClient {
public:
    void start(const CrashReporter::Options& options) override { started.push_back(options); }
    void setUser(const CrashReporter::User& user) override { users.push_back(user); }

    std::vector<CrashReporter::Options> started;
    std::vector<CrashReporter::User> users;
};

// Answers each question at once with one fixed value: a button index, or nullopt for an alert
// closed without a choice. It notes the thread of each call as well, which is how the thread test
// proves where the question was put.
class ScriptedPrompt final : public platform::UserPrompt {
public:
    explicit ScriptedPrompt(std::optional<size_t> answer) : answer_(answer) {}
    std::optional<size_t> runModal(const platform::Alert& alert) override {
        shown.push_back(alert);
        ranOnMainThread.push_back(platform::operations::isMainThread());
        return answer_;
    }

    std::vector<platform::Alert> shown;
    std::vector<bool> ranOnMainThread;

private:
    std::optional<size_t> answer_;
};

class CrashReportStartupOperationTest : public ::testing::Test {
protected:
    // The main queue is shared by the whole process, and one test counts the items that drain()
    // runs, so work left from earlier must go first.
    void SetUp() override { platform::dispatch::mainQueue().drain(); }

    // The fixture keeps pointers to the same client and prompt that the operation gets, so a test
    // can read them after the run. Each call replaces the prompt but reuses the client.
    std::shared_ptr<QKCrashReportStartupOperation> makeOperation(std::optional<size_t> promptAnswer = std::nullopt) {
        prompt = std::make_shared<ScriptedPrompt>(promptAnswer);
        return std::make_shared<QKCrashReportStartupOperation>(
            QKCrashReportStartupOperation::Environment{"https://reports.example/submit", client, prompt});
    }

    // Starts the operation and runs its main-queue work; returns the hook it installed.
    CrashReporter::BeforeSend startAndRun(QKCrashReportStartupOperation& operation) {
        operation.start();
        platform::dispatch::mainQueue().drain();
        // An ASSERT cannot be used in a function that returns a value, so the next line guards
        // front() against an empty vector itself. Tests that call the hook assert it first.
        EXPECT_EQ(client->started.size(), 1u);
        return client->started.empty() ? nullptr : client->started.front().beforeSend;
    }

    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    std::shared_ptr<ScriptedPrompt> prompt;
};

TEST_F(CrashReportStartupOperationTest, RunsOnTheMainQueueAndFinishesAfterStartingTheClient) {
    auto operation = makeOperation();
    EXPECT_TRUE(operation->isConcurrent());
    std::vector<std::string> told;
    for (const char* key : {"isExecuting", "isFinished", "isCancelled"}) {
        operation->addObserver(key, [&told](const std::string& keyPath) { told.push_back(keyPath); });
    }

    operation->start();
    operation->start();
    EXPECT_TRUE(client->started.empty()) << "the work waits for the main queue";
    // The operation counts as executing from start() on, before its queued work has run.
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());

    EXPECT_EQ(platform::dispatch::mainQueue().drain(), 1u) << "a second start queues nothing";
    ASSERT_EQ(client->started.size(), 1u);
    EXPECT_EQ(client->started[0].endpoint, "https://reports.example/submit");
    EXPECT_FALSE(client->started[0].enableAppHangTracking);
    EXPECT_TRUE(client->started[0].beforeSend);
    EXPECT_TRUE(operation->isOperationFinished());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    // The list is compared whole and in order, so a repeated notice, or one for isCancelled, would
    // fail here.
    EXPECT_EQ(told, (std::vector<std::string>{"isExecuting", "isFinished"}));
}

TEST_F(CrashReportStartupOperationTest, WithoutAnEmailTheUserRecordHasNoAddress) {
    auto operation = makeOperation();
    startAndRun(*operation);
    // The client gets a user record even when no address was set; the address in it is then
    // nullopt, not an empty string.
    ASSERT_EQ(client->users.size(), 1u);
    EXPECT_EQ(client->users[0].email, std::nullopt);
}

TEST_F(CrashReportStartupOperationTest, TheEmailGoesToTheClientAtOnceAndAgainAtStart) {
    auto operation = makeOperation();
    operation->setUserEmail("editor@example.org");
    ASSERT_EQ(client->users.size(), 1u);
    EXPECT_EQ(client->users[0].email, "editor@example.org");
    EXPECT_EQ(operation->userEmail(), "editor@example.org");

    startAndRun(*operation);
    ASSERT_EQ(client->users.size(), 2u);
    EXPECT_EQ(client->users[1].email, "editor@example.org");
}

TEST_F(CrashReportStartupOperationTest, OnlyTheSendButtonLetsAReportGo) {
    // The answers are indexes into the button list checked below: 0 is "Send" and 1 is "Don't
    // Send". Closing the alert counts as a refusal.
    const struct {
        std::optional<size_t> answer;
        bool sent;
    } cases[] = {{0, true}, {1, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? std::to_string(*c.answer) : "closed");
        // startAndRun expects exactly one start on the client, so a client kept from the previous
        // case would make the count 2.
        client = std::make_shared<RecordingClient>();
        auto operation = makeOperation(c.answer);
        const CrashReporter::BeforeSend hook = startAndRun(*operation);
        ASSERT_TRUE(hook);
        EXPECT_TRUE(prompt->shown.empty()) << "nobody is asked before a report exists";

        const std::optional<CrashReporter::Event> answered = hook({"crash in thumbnail run"});
        EXPECT_EQ(answered.has_value(), c.sent);
        if (answered) {
            EXPECT_EQ(answered->message, "crash in thumbnail run");
        }

        ASSERT_EQ(prompt->shown.size(), 1u);
        EXPECT_EQ(prompt->shown[0].messageText, "Something unexpected happened");
        EXPECT_EQ(prompt->shown[0].informativeText,
                  "A report has been created, ready to be sent to Tarvik HQ. Please do so, and we'll get back to you "
                  "as soon as possible.");
        EXPECT_EQ(prompt->shown[0].buttons, (std::vector<std::string>{"Send", "Don't Send"}));
    }
}

TEST_F(CrashReportStartupOperationTest, AReportFromAnotherThreadIsAskedAboutOnTheMainThread) {
    auto operation = makeOperation(0);
    const CrashReporter::BeforeSend hook = startAndRun(*operation);
    ASSERT_TRUE(hook);

    std::atomic<bool> done{false};
    std::optional<CrashReporter::Event> answered;
    std::thread reporter([&] {
        answered = hook({"worker crash"});
        done = true;
    });
    // The worker's hook cannot return until the question has been answered on this thread. Joining
    // before draining would leave both threads waiting for each other.
    while (!done) {
        platform::dispatch::mainQueue().drain();
        std::this_thread::yield();
    }
    reporter.join();

    EXPECT_TRUE(answered.has_value());
    EXPECT_EQ(prompt->ranOnMainThread, (std::vector<bool>{true}));
}

TEST_F(CrashReportStartupOperationTest, TheStandardPromptOfThisBuildNeverSends) {
    QKCrashReportStartupOperation::Environment environment = QKCrashReportStartupOperation::Environment::standard();
    // The client alone is replaced, so the refusal below comes from the prompt that standard()
    // supplies.
    environment.client = client;
    auto operation = std::make_shared<QKCrashReportStartupOperation>(environment);
    const CrashReporter::BeforeSend hook = startAndRun(*operation);
    ASSERT_TRUE(hook);
    EXPECT_FALSE(hook({"crash"}).has_value());
}

TEST_F(CrashReportStartupOperationTest, TheConsentHookHoldsWhateverStartedTheClientFirst) {
    // The tool's run driver starts the process's client without a hook before any operation.
    CrashReporter::start({});
    // Answer 1 refuses, so a capture that yields nothing fits with the hook being asked. The count
    // of two alerts at the end proves that both captures did reach it and were not dropped on
    // another path.
    prompt = std::make_shared<ScriptedPrompt>(1);
    auto operation = std::make_shared<QKCrashReportStartupOperation>(QKCrashReportStartupOperation::Environment{
        std::nullopt, zado::QKCrashReportClient::processClient(), prompt});
    operation->start();
    platform::dispatch::mainQueue().drain();
    ASSERT_TRUE(operation->isFinished());

    EXPECT_FALSE(CrashReporter::capture({"crash"}).has_value());
    CrashReporter::start({});
    EXPECT_FALSE(CrashReporter::capture({"crash"}).has_value()) << "a later start cannot take the hook away";
    EXPECT_EQ(prompt->shown.size(), 2u);
}

}  // namespace
