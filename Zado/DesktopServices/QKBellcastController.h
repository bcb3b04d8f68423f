#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Zado/DesktopServices/QKBellcastFetcher.h"
#include "platform/bundle/Bundle.h"

namespace zado {

class QKBellcastController;

// The page's script object "bellcast". It is bound to the announcement whose page it was made
// for: once that announcement is no longer on show, its calls do nothing. Everything the page
// passes is untrusted.
class QKBellcastScriptObject {
public:
    QKBellcastScriptObject(std::shared_ptr<QKBellcastController> controller, std::string uuid);

    // "log": logs the text at the detail level.
    void jsTriggerLog(std::string_view text) const;
    // "launchURLString": hands an http or https address to the URL opener; anything else is
    // refused.
    void jsLauchURLString(std::string_view text) const;
    // "closeBellcast": closes the window, dismissing the announcement for good when `dismiss`
    // is set, and finishes the check.
    void jsCloseBellcast(bool dismiss) const;

private:
    std::shared_ptr<QKBellcastController> controller_;
    std::string uuid_;
};

// What the page reports once it has loaded.
struct QKBellcastPageMetrics {
    std::string title;       // document.title
    long long width = 0;     // document.body.offsetWidth
    long long height = 0;    // document.body.offsetHeight
};

// The announcement window with its web page. The desktop build puts a real window behind it;
// the default one shows nothing.
class QKBellcastView {
public:
    virtual ~QKBellcastView() = default;
    // Centres the window (centerWindowNice), puts it at the normal level, shows it and loads
    // the page with `bellcast` as its script object. False when no page can be shown.
    virtual bool showPage(const std::string& url, std::shared_ptr<QKBellcastScriptObject> bellcast) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setContentSize(int width, int height) = 0;
    virtual void centerWindowNice() = 0;
    // Closes the window and lets go of the script object.
    virtual void close() = 0;
};

// How the check reaches the world; every part can be replaced (tests use fakes).
struct QKBellcastEnvironment {
    std::shared_ptr<QKBellcastFetcher> fetcher;
    std::shared_ptr<QKBellcastView> view;
    // Opens an http or https address with the user's default handler.
    std::function<void(const std::string& url)> openURL;
    // Runs the work on the main queue after the delay.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> afterDelayOnMain;
    // The hardware serial number; empty when there is none.
    std::function<std::string()> machineSerialNumber;
    // The feed's base address from the bundle's information; the user default of the same key
    // takes its place when set.
    std::optional<std::string> feedURL;
    std::string bundleIdentifier;
    std::string bundleVersion;
    float appKitVersion = 0;

    // The HTTPS fetcher, a view and an opener that do nothing, a timer thread, the DMI serial
    // number, and the feed address, identifier and version ("bundleVersion") from the bundle's
    // information (empty texts where it has none).
    static QKBellcastEnvironment standard(const platform::Bundle& bundle = platform::Bundle::main());
};

// Asks the announcement feed for a message for this user and shows the first new, qualifying
// one. Must be owned by a shared_ptr.
class QKBellcastController : public std::enable_shared_from_this<QKBellcastController> {
public:
    static constexpr const char* kWindowNibName = "QKBellcast";
    static constexpr const char* kBuiltInDismissedUUID = "2e5293ae-5368-4132-84b0-18abdc4629fb";
    static constexpr std::chrono::milliseconds kAnswerWait{3000};

    static std::shared_ptr<QKBellcastController> make(QKBellcastEnvironment environment);

    // Stores the block as the finish block and starts the check.
    void checkForNewAnnouncementThenPerformBlock(std::function<void()> block);
    void checkForNewAnnouncement();
    // Reads a status-200 answer and shows the first qualifying announcement, else finishes.
    void parseReturnedData(std::string_view data);

    bool isUUIDNew(const std::string& uuid) const;
    void dismissUUID(const std::string& uuid);

    // The request URL; none when the feed address is missing or not an https URL.
    std::optional<std::string> feedString() const;
    // SHA-1 of the UTF-8 bytes as 40 lower-case hex digits; empty for an empty text.
    static std::string hashString(std::string_view text);
    std::string machineSerialNumber() const;

    // Takes and clears the finish block in one step and calls it if there was one.
    void callFinishBlock();

    // The announcement on show; empty when none.
    std::string URL() const;
    std::string UUID() const;

    // The script bridge: only the three script calls are visible to the page.
    static bool isSelectorExcludedFromWebScript(std::string_view selector);
    static std::optional<std::string> webScriptNameForSelector(std::string_view selector);

    // Web view events.
    void webViewDidFinishLoad(const QKBellcastPageMetrics& page);
    void webViewAlert(std::string_view message) const;

private:
    friend class QKBellcastScriptObject;
    explicit QKBellcastController(QKBellcastEnvironment environment);

    void answerArrived(QKBellcastFetchResult result);
    void displayMessage(std::string url, std::string uuid);
    bool isOnShow(const std::string& uuid) const;
    void triggerLog(const std::string& uuid, std::string_view text) const;
    void launchURLString(const std::string& uuid, std::string_view text) const;
    void closeBellcast(const std::string& callerUUID, bool dismiss);

    const QKBellcastEnvironment environment_;
    std::atomic<bool> waitingForAnswer_{false};

    mutable std::mutex lock_;
    std::function<void()> finishedBlock_;
    std::string url_;
    std::string uuid_;
};

}  // namespace zado
