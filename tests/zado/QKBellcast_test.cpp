/*
 * Tests the announcement check from the request to the finish block, with network, window, timer
 * and link opening replaced by fakes. A controller made from environment() takes its feed address
 * from the defaults file, asks the FakeFetcher and leaves a timer in timers. A test then calls
 * answer or fireTimers and drains the main queue, on which the answer is handled. A qualifying
 * announcement reaches the FakeView, whose script object the test uses as the page would. The
 * counter finishes shows when start-up is released, and the defaults file carries dismissals from
 * one check to the next.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Zado/DesktopServices/QKBellcastController.h"
#include "Zado/DesktopServices/QKBellcastDefaults.h"
#include "Zado/DesktopServices/QKBellcastStartupOperation.h"
#include "platform/dispatch/Dispatch.h"
#include "support/TempTree.h"

using namespace zado;

namespace {

// Points KVOX_DEFAULTS at a file for the life of the value and restores the old setting.
class ScopedDefaultsFile {
public:
    explicit ScopedDefaultsFile(const std::string& path) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. An
        // empty saved_ means the variable was not set, so the destructor removes it.
        if (const char* old = std::getenv("KVOX_DEFAULTS")) saved_ = old;
        setenv("KVOX_DEFAULTS", path.c_str(), 1);
    }
    ~ScopedDefaultsFile() {
        if (saved_) setenv("KVOX_DEFAULTS", saved_->c_str(), 1);
        else unsetenv("KVOX_DEFAULTS");
    }
    ScopedDefaultsFile(const ScopedDefaultsFile&) = delete;
    ScopedDefaultsFile& operator=(const ScopedDefaultsFile&) = delete;

private:
    std::optional<std::string> saved_;
};

// Holds requests until the test answers them, oldest first, so a test decides whether the answer
// or the timer comes first.
class FakeFetcher final : public QKBellcastFetcher {
public:
    void fetch(const std::string& url, Completion done) override {
        urls.push_back(url);
        pending.push_back(std::move(done));
    }
    void answer(QKBellcastFetchResult result) {
        // A failed ASSERT leaves only this method; the calling test is marked as failed but runs
        // on.
        ASSERT_FALSE(pending.empty());
        // The completion leaves the queue before it runs, so a fetch started from inside it would
        // find pending in order. What it holds is released when this method returns.
        auto done = std::move(pending.front());
        pending.pop_front();
        done(std::move(result));
    }
    void answer200(const std::string& body) { answer({std::nullopt, 200, body}); }

    std::vector<std::string> urls;
    std::deque<Completion> pending;
};

// Records what the controller asks of the window and keeps the script object as an open page
// would. close drops that object, so a test that wants to use it afterwards needs its own copy of
// the pointer.
class FakeView final : public QKBellcastView {
public:
    bool showPage(const std::string& url, std::shared_ptr<QKBellcastScriptObject> script) override {
        shownURLs.push_back(url);
        bellcast = std::move(script);
        return canShow;
    }
    void setTitle(const std::string& text) override { title = text; }
    void setContentSize(int width, int height) override { size = {width, height}; }
    void centerWindowNice() override { ++centred; }
    void close() override {
        ++closed;
        bellcast.reset();
    }

    bool canShow = true;
    std::vector<std::string> shownURLs;
    std::shared_ptr<QKBellcastScriptObject> bellcast;
    std::string title;
    std::optional<std::pair<int, int>> size;
    int centred = 0;
    int closed = 0;
};

const char* kFreshUUID = "11111111-2222-3333-4444-555555555555";
const char* kPage = "https://news.example/a1";

// The default count of -1 qualifies; zero and positive counts do not.
std::string oneAnnouncement(const std::string& uuid = kFreshUUID, double minCount = -1) {
    // The outer braces are the array's list and the next pair one object built from key and value
    // pairs, giving an array with a single announcement.
    return nlohmann::json::array({{{"UUID", uuid}, {"minCnt", minCount}, {"URL", kPage}}}).dump();
}

// Wires a controller to the fakes and to a defaults file of its own. The fakes are shared pointers
// because the environment holds them too.
class Bellcast : public ::testing::Test {
protected:
    void SetUp() override {
        // The main queue is shared by the whole process, so work left by an earlier test is run
        // off before this one starts.
        platform::dispatch::mainQueue().drain();
        // The unrelated key lets tests see that storing a dismissal leaves other settings alone.
        writeDefaults(R"({"QKBellcastURL": "https://feed.example/bellcast", "other": 5})");
    }
    void TearDown() override {
        // Blocks still queued may refer to the fixture, so they have to run while its members
        // exist.
        platform::dispatch::mainQueue().drain();
        // An unanswered request and an open page keep their controller alive, as they do in
        // the application; let go of them here.
        fetcher->pending.clear();
        view->bellcast.reset();
    }

    void writeDefaults(const std::string& json) { tree.writeFile("defaults.json", json); }
    nlohmann::json storedDefaults() const { return nlohmann::json::parse(tree.readFile("defaults.json")); }

    QKBellcastEnvironment environment() {
        QKBellcastEnvironment env;
        env.fetcher = fetcher;
        env.view = view;
        env.openURL = [this](const std::string& url) { opened.push_back(url); };
        // The work is kept instead of scheduled, so no test waits for real time to pass;
        // fireTimers plays the moment when the wait runs out.
        env.afterDelayOnMain = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            EXPECT_EQ(delay, QKBellcastController::kAnswerWait);
            timers.push_back(std::move(work));
        };
        // The serial number is read when asked for, so a test can change it after the controller
        // has been made.
        env.machineSerialNumber = [this] { return serial; };
        env.bundleIdentifier = "com.test.app";
        env.bundleVersion = "42";
        env.appKitVersion = 2299.5f;
        return env;
    }

    // Starts a check whose finish block counts its calls.
    std::shared_ptr<QKBellcastController> startCheck() {
        auto controller = QKBellcastController::make(environment());
        controller->checkForNewAnnouncementThenPerformBlock([this] { ++finishes; });
        return controller;
    }

    void fireTimers() {
        // The work must not schedule another timer, because the list is being walked.
        for (auto& work : timers) work();
        timers.clear();
    }

    // The tree has to stand before defaultsFile, whose initializer uses its path. Destruction runs
    // the other way, so the variable is restored before the tree goes.
    testsupport::TempTree tree;
    ScopedDefaultsFile defaultsFile{tree.path("defaults.json").string()};
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
    std::vector<std::string> opened;
    std::vector<std::function<void()>> timers;
    std::string serial = "abc";
    int finishes = 0;
};

TEST_F(Bellcast, RequestCarriesTheDigestOfTheSerialNumber) {
    auto controller = startCheck();
    ASSERT_EQ(fetcher->urls.size(), 1u);
    // The s value is the SHA-1 of abc in hexadecimal; the serial number itself does not appear in
    // the address.
    EXPECT_EQ(fetcher->urls[0],
              "https://feed.example/bellcast?b=com.test.app&v=42&s=a9993e364706816aba3e25717850c26c9cd0d89d&p=Intel&o=2299.5");

    // The same controller picks up the change, so the address is built anew on each call. An empty
    // serial number leaves s empty instead of giving the digest of an empty text.
    serial.clear();
    EXPECT_EQ(controller->feedString(), "https://feed.example/bellcast?b=com.test.app&v=42&s=&p=Intel&o=2299.5");
    EXPECT_EQ(QKBellcastController::hashString(""), "");
}

TEST_F(Bellcast, FeedAddressAndIdentityComeFromTheBundleAndTheDefaultOverridesTheAddress) {
    tree.writeFile("App/Contents/Info.json",
                   R"({"bundleIdentifier": "org.example.app", "bundleVersion": "7", "QKBellcastURL": "https://bundle.example/feed"})");
    const std::optional<platform::Bundle> bundle = platform::Bundle::open(nerith::FileURL::fromAbsolutePath(tree.path("App").string()));
    ASSERT_TRUE(bundle);
    const QKBellcastEnvironment standard = QKBellcastEnvironment::standard(*bundle);
    EXPECT_EQ(standard.feedURL, "https://bundle.example/feed");
    EXPECT_EQ(standard.bundleIdentifier, "org.example.app");
    EXPECT_EQ(standard.bundleVersion, "7");

    QKBellcastEnvironment env = environment();
    env.feedURL = standard.feedURL;
    // rfind with position 0 matches only at the start, so this tests the prefix; a missing address
    // becomes an empty text and fails.
    EXPECT_EQ(QKBellcastController::make(env)->feedString().value_or("").rfind("https://feed.example/bellcast?b=", 0), 0u)
        << "the user default takes the bundle's place";
    // With the default gone, the bundle's address is used.
    writeDefaults("{}");
    EXPECT_EQ(QKBellcastController::make(env)->feedString().value_or("").rfind("https://bundle.example/feed?b=", 0), 0u);
}

TEST_F(Bellcast, FetcherRefusesATransferLibcurlWillNotSetUp) {
    std::promise<QKBellcastFetchResult> answered;
    // libcurl refuses a URL of this length, so the transfer never starts.
    makeHTTPSBellcastFetcher()->fetch("https://feed.example/" + std::string(9'000'000, 'a'),
                                      [&answered](QKBellcastFetchResult result) { answered.set_value(std::move(result)); });
    // The wait ends when the completion is called, on whatever thread that happens. A fetcher that
    // dropped the completion would hang the test here.
    const QKBellcastFetchResult result = answered.get_future().get();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->rfind("could not set up the HTTPS transfer", 0), 0u) << *result.error;
}

TEST_F(Bellcast, MissingOrUnsafeFeedAddressEndsTheCheckWithoutRequest) {
    // In turn: no address, a wrong type, plain http, a file URL, no scheme, and a space in the
    // address.
    for (const char* defaults : {R"({})", R"({"QKBellcastURL": 7})", R"({"QKBellcastURL": "http://feed.example/b"})",
                                 R"({"QKBellcastURL": "file:///etc/passwd"})", R"({"QKBellcastURL": "feed.example/b"})",
                                 R"({"QKBellcastURL": "https://feed.example/b c"})"}) {
        writeDefaults(defaults);
        finishes = 0;
        startCheck();
        // The queue is not drained first: without a usable address the finish block runs before
        // the check returns.
        EXPECT_EQ(finishes, 1) << defaults;
    }
    EXPECT_TRUE(fetcher->urls.empty());
    EXPECT_TRUE(timers.empty());
}

TEST_F(Bellcast, AnswerChoosesFirstQualifyingAnnouncement) {
    // The number 3 in the list must not spoil it: the text beside it still counts as dismissed.
    writeDefaults(R"({"QKBellcastURL": "https://feed.example/b", "BellcastDismissedUUIDs": [3, "dismissed-1"]})");
    struct Case {
        const char* body;
        const char* shown;  // none: the check finishes
    };
    // In the last case the first entry lacks a URL and the second is no object; b has a count of
    // -0.5, below zero, so it is shown and c is not considered. The long UUID is refused although
    // the dismissed list does not hold it.
    const Case cases[] = {
        {"not json", nullptr},
        {R"({"UUID": "a", "minCnt": -1, "URL": "https://x.example/a"})", nullptr},
        {"[]", nullptr},
        {R"([1, "x", null, []])", nullptr},
        {R"([{"UUID": "a", "minCnt": 0, "URL": "https://x.example/a"}])", nullptr},
        {R"([{"UUID": "a", "minCnt": 1, "URL": "https://x.example/a"}])", nullptr},
        {R"([{"UUID": "a", "minCnt": "-1", "URL": "https://x.example/a"}])", nullptr},
        {R"([{"UUID": 5, "minCnt": -1, "URL": "https://x.example/a"}])", nullptr},
        {R"([{"UUID": "a", "minCnt": -1, "URL": 5}])", nullptr},
        {R"([{"UUID": "2e5293ae-5368-4132-84b0-18abdc4629fb", "minCnt": -1, "URL": "https://x.example/a"}])", nullptr},
        {R"([{"UUID": "dismissed-1", "minCnt": -1, "URL": "https://x.example/a"}])", nullptr},
        // Its page could never close it.
        {R"([{"UUID": "", "minCnt": -1, "URL": "https://x.example/a"}])", nullptr},
        // The page gets the script bridge: only https pages are loaded.
        {R"([{"UUID": "a", "minCnt": -1, "URL": "http://x.example/a"}])", nullptr},
        {R"([{"UUID": "a", "minCnt": -1, "URL": "file:///etc/passwd"}])", nullptr},
        {R"([{"UUID": "a", "minCnt": -1}, "junk", {"UUID": "b", "minCnt": -0.5, "URL": "https://x.example/b"},
             {"UUID": "c", "minCnt": -1, "URL": "https://x.example/c"}])",
         "https://x.example/b"},
    };
    for (const Case& c : cases) {
        finishes = 0;
        view->shownURLs.clear();
        auto controller = startCheck();
        fetcher->answer200(c.body);
        // The answer is only queued by the completion, so nothing can be seen in the view until
        // the main queue is drained.
        platform::dispatch::mainQueue().drain();
        if (c.shown) {
            EXPECT_EQ(view->shownURLs, std::vector<std::string>{c.shown}) << c.body;
            // An open page holds the finish block back until it is closed.
            EXPECT_EQ(finishes, 0) << c.body;
            EXPECT_EQ(controller->URL(), c.shown);
        } else {
            EXPECT_TRUE(view->shownURLs.empty()) << c.body;
            EXPECT_EQ(finishes, 1) << c.body;
        }
    }
}

TEST_F(Bellcast, FailedTransfersFinishQuietly) {
    // The 404 carries a body that would qualify, so it proves that the status decides before the
    // body is used.
    for (QKBellcastFetchResult result : {QKBellcastFetchResult{"timed out", 0, ""},
                                         QKBellcastFetchResult{std::nullopt, 404, oneAnnouncement()},
                                         QKBellcastFetchResult{std::nullopt, 500, ""}}) {
        finishes = 0;
        startCheck();
        fetcher->answer(result);
        platform::dispatch::mainQueue().drain();
        EXPECT_EQ(finishes, 1);
        EXPECT_TRUE(view->shownURLs.empty());
    }
}

TEST_F(Bellcast, DismissedAnnouncementIsStoredAndNeverShownAgain) {
    auto controller = startCheck();
    fetcher->answer200(oneAnnouncement());
    platform::dispatch::mainQueue().drain();
    ASSERT_TRUE(view->bellcast);
    EXPECT_EQ(controller->UUID(), kFreshUUID);

    // Passing true dismisses as well as closes: the UUID goes to the defaults file, the finish
    // block runs and the controller forgets its announcement.
    view->bellcast->jsCloseBellcast(true);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(view->closed, 1);
    EXPECT_EQ(controller->UUID(), "");
    EXPECT_EQ(controller->URL(), "");
    nlohmann::json stored = storedDefaults();
    EXPECT_EQ(stored["BellcastDismissedUUIDs"], nlohmann::json::array({kFreshUUID}));
    EXPECT_EQ(stored["other"], 5);

    // A new controller gets the same answer and can know of the dismissal only through the file.
    // The count of shown pages stays at 1 while the second check finishes.
    startCheck();
    fetcher->answer200(oneAnnouncement());
    platform::dispatch::mainQueue().drain();
    EXPECT_EQ(view->shownURLs.size(), 1u);
    EXPECT_EQ(finishes, 2);
}

TEST_F(Bellcast, ClosingWithoutDismissKeepsTheAnnouncementNew) {
    auto controller = startCheck();
    fetcher->answer200(oneAnnouncement());
    platform::dispatch::mainQueue().drain();
    // This copy outlives close, which resets the view's own pointer.
    auto bellcast = view->bellcast;
    bellcast->jsCloseBellcast(false);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(storedDefaults().contains("BellcastDismissedUUIDs"));
    EXPECT_TRUE(controller->isUUIDNew(kFreshUUID));

    // The closed page's script object no longer acts.
    bellcast->jsCloseBellcast(true);
    bellcast->jsLauchURLString("https://x.example/");
    EXPECT_EQ(view->closed, 1);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(storedDefaults().contains("BellcastDismissedUUIDs"));
}

// The defaults file is opened once for a whole answer, however many announcements it holds.
TEST_F(Bellcast, DismissedListIsReadOncePerAnswer) {
    writeDefaults(
        R"({"QKBellcastURL": "https://feed.example/bellcast", "BellcastDismissedUUIDs": ["d1", "d2", "d3"]})");
    // The check starts before the watch is added because building the feed address reads the same
    // file; only opens caused by the answer are to be counted.
    auto controller = startCheck();
    // Non-blocking, so the read loop below ends once the queue is empty instead of waiting for
    // more events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: the queue merges identical events that follow each other.
    ASSERT_GE(::inotify_add_watch(watch, tree.path("defaults.json").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    nlohmann::json answer = nlohmann::json::array();
    // Three dismissed entries come before the fresh one, so reading the file per entry would show
    // up as several opens.
    for (const char* uuid : {"d1", "d2", "d3", kFreshUUID})
        answer.push_back({{"UUID", uuid}, {"minCnt", -1}, {"URL", kPage}});
    fetcher->answer200(answer.dump());
    platform::dispatch::mainQueue().drain();
    EXPECT_EQ(view->shownURLs.size(), 1u);
    EXPECT_EQ(controller->UUID(), kFreshUUID);

    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++opens;
            // Records vary in length: the fixed header is followed by len bytes of name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(opens, 1);
}

TEST_F(Bellcast, SlowAnswerDoesNotHoldUpStartUpButIsStillShown) {
    auto controller = startCheck();
    ASSERT_EQ(timers.size(), 1u);
    // The wait runs out first, so start-up is released while the request is still open.
    fireTimers();
    EXPECT_EQ(finishes, 1);

    fetcher->answer200(oneAnnouncement());
    platform::dispatch::mainQueue().drain();
    ASSERT_EQ(view->shownURLs.size(), 1u);
    view->bellcast->jsCloseBellcast(true);
    // Closing the late page must not run the finish block a second time, yet the dismissal is
    // still stored.
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(controller->isUUIDNew(kFreshUUID));
}

TEST_F(Bellcast, TimerAfterAnAnswerDoesNothing) {
    startCheck();
    fetcher->answer200(oneAnnouncement());
    platform::dispatch::mainQueue().drain();
    fireTimers();
    // The timer sees that an answer has come and leaves the finish block to the open page, whose
    // closing then runs it once.
    EXPECT_EQ(finishes, 0);
    view->bellcast->jsCloseBellcast(false);
    EXPECT_EQ(finishes, 1);
}

TEST_F(Bellcast, ViewThatCannotShowEndsTheCheckAndKeepsTheAnnouncementNew) {
    // showPage now returns false. No page exists that could close the announcement, so the
    // controller has to end the check itself and must not store the UUID.
    view->canShow = false;
    auto controller = startCheck();
    fetcher->answer200(oneAnnouncement());
    platform::dispatch::mainQueue().drain();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(controller->UUID(), "");
    EXPECT_TRUE(controller->isUUIDNew(kFreshUUID));
}

TEST_F(Bellcast, ScriptObjectOpensOnlyWebAddresses) {
    startCheck();
    fetcher->answer200(oneAnnouncement());
    platform::dispatch::mainQueue().drain();
    // Only http and https addresses with a host and without white space pass. The scheme is
    // matched without regard to case, and the address is handed on unchanged.
    for (const char* text : {"https://x.example/more?a=1", "HTTP://x.example/", "file:///etc/passwd", "javascript:alert(1)",
                             "/usr/bin/xterm", "x.example", "https://", "https:x.example", "https://x.example/a b",
                             "https://x.example/\n", "ftp://x.example/", ""}) {
        view->bellcast->jsLauchURLString(text);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://x.example/more?a=1", "HTTP://x.example/"}));
    view->bellcast->jsTriggerLog("line\nforged");  // logged escaped; must not fail

    EXPECT_EQ(QKBellcastController::webScriptNameForSelector("jsTriggerLog:"), "log");
    EXPECT_EQ(QKBellcastController::webScriptNameForSelector("jsLauchURLString:"), "launchURLString");
    EXPECT_EQ(QKBellcastController::webScriptNameForSelector("jsCloseBellcast:"), "closeBellcast");
    // The page can reach only methods that have a script name; the controller's inner steps have
    // none and are excluded.
    for (const char* selector : {"dismissUUID:", "callFinishBlock", "checkForNewAnnouncement", "showWindow:"}) {
        EXPECT_EQ(QKBellcastController::webScriptNameForSelector(selector), std::nullopt) << selector;
        EXPECT_TRUE(QKBellcastController::isSelectorExcludedFromWebScript(selector)) << selector;
    }
    EXPECT_FALSE(QKBellcastController::isSelectorExcludedFromWebScript("jsCloseBellcast:"));
}

TEST_F(Bellcast, LoadedPageSetsTitleAndOnlyAPlausibleSize) {
    auto controller = QKBellcastController::make(environment());
    struct Case {
        long long width, height;
        bool resized;
    };
    // The shift gives 1,099,511,627,776, which does not fit the int that setContentSize takes, so
    // the range has to be checked before the value is narrowed.
    for (Case c : {Case{0, 300, false}, Case{400, 0, false}, Case{-5, 300, false}, Case{400, 1LL << 40, false},
                   Case{400, 300, true}}) {
        view->size.reset();
        view->centred = 0;
        controller->webViewDidFinishLoad({"News", c.width, c.height});
        EXPECT_EQ(view->title, "News");
        EXPECT_EQ(view->size.has_value(), c.resized) << c.width << "x" << c.height;
        // The window is centred only along with a resize, while the title is set in either case.
        EXPECT_EQ(view->centred, c.resized ? 1 : 0);
    }
    EXPECT_EQ(view->size, std::make_pair(400, 300));
}

TEST_F(Bellcast, DismissedListSurvivesOddDefaultsFiles) {
    // A value of the wrong type reads as an empty list, and the first append replaces it with a
    // proper one while the other keys stay.
    writeDefaults(R"({"BellcastDismissedUUIDs": "not a list", "keep": true})");
    EXPECT_TRUE(bellcast_defaults::dismissedUUIDs().empty());
    ASSERT_TRUE(bellcast_defaults::appendDismissedUUID("u1"));
    ASSERT_TRUE(bellcast_defaults::appendDismissedUUID("u2"));
    EXPECT_EQ(bellcast_defaults::dismissedUUIDs(), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(storedDefaults()["keep"], true);

    // A file that is not a JSON object holds settings we cannot read: it is never overwritten.
    writeDefaults("{broken");
    EXPECT_FALSE(bellcast_defaults::appendDismissedUUID("u3"));
    EXPECT_EQ(tree.readFile("defaults.json"), "{broken");

    // A missing file (and folder) is created.
    ScopedDefaultsFile fresh(tree.path("new/defaults.json").string());
    ASSERT_TRUE(bellcast_defaults::appendDismissedUUID("u4"));
    EXPECT_EQ(bellcast_defaults::dismissedUUIDs(), std::vector<std::string>{"u4"});
}

TEST_F(Bellcast, OperationFinishesWhenTheCheckEndsAndReleasesItsController) {
    auto operation = std::make_shared<QKBellcastStartupOperation>(environment());
    EXPECT_TRUE(operation->isConcurrent());
    std::vector<std::string> told;
    // The operation is captured by reference: a shared pointer inside its own observer would keep
    // it alive for good. Reading isFinished here records the state at the moment of the notice.
    operation->addObserver("isFinished", [&](const std::string& key) { told.push_back(key + "=" + (operation->isFinished() ? "1" : "0")); });
    operation->addObserver("isExecuting", [&](const std::string& key) { told.push_back(key); });

    operation->start();
    platform::dispatch::mainQueue().drain();
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    ASSERT_TRUE(operation->controller());
    // Both keys are announced at the start, although isFinished is still false then.
    EXPECT_EQ(told, (std::vector<std::string>{"isFinished=0", "isExecuting"}));

    fetcher->answer({"offline", 0, ""});
    EXPECT_FALSE(operation->isFinished());  // the finish block moves its work to the main queue
    platform::dispatch::mainQueue().drain();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    // The operation lets go of its controller on finishing, so the page and the request no longer
    // hang on it.
    EXPECT_FALSE(operation->controller());
    // The entry isFinished=1 shows that the state changes before the observers are told.
    EXPECT_EQ(told, (std::vector<std::string>{"isFinished=0", "isExecuting", "isFinished=1", "isExecuting"}));

    // A late timer finds the check over.
    fireTimers();
    platform::dispatch::mainQueue().drain();
    EXPECT_TRUE(operation->isFinished());
}

TEST_F(Bellcast, OperationWithoutFeedFinishesAtOnce) {
    writeDefaults("{}");
    auto operation = std::make_shared<QKBellcastStartupOperation>(environment());
    operation->start();
    platform::dispatch::mainQueue().drain();
    EXPECT_TRUE(operation->isFinished());
    // No controller remains because the check ended during start or the drain, with no answer or
    // timer needed.
    EXPECT_FALSE(operation->controller());
    EXPECT_TRUE(fetcher->urls.empty());
}

}  // namespace
