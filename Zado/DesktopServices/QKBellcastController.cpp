/*
 * Asks an https feed for announcements, shows the first that qualifies and runs a stored finish
 * block when the check is over. Control goes from feedString through the fetcher to answerArrived
 * and parseReturnedData, then by displayMessage to the main queue, and ends in closeBellcast when
 * the page asks for it. Each branch that shows nothing calls callFinishBlock instead. The lock
 * guards the block and the announcement on show, and is released before the view or the block is
 * called.
 */
#include "Zado/DesktopServices/QKBellcastController.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/OutsideFile.h"
#include "Zado/DesktopServices/QKBellcastDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/logging/NRTLogging.h"

namespace zado {
namespace {

constexpr int kDetailLevel = 7;
// A page may not ask for a window larger than this in either direction.
constexpr long long kMaxContentExtent = 10000;
constexpr size_t kMaxSerialNumberBytes = 256;

// Logs at the detail level; `text` may come from the network or the page, so control
// characters are escaped and cannot forge further log lines.
void logDetail(int line, const char* format, std::string_view text) {
    // The level is tested first to spare the escaping when nothing is logged. `format` must hold
    // exactly one %s; the text goes in as its argument, so percent signs in it are not
    // interpreted.
    if (platform::NRTLogging::logLevel() < kDetailLevel) return;
    platform::NRTLogging::log("QKBellcastController.cpp", line, "", format, nerith::jsonEscaped(text).c_str());
}

// The view of the standard environment. Its showPage returns false, which makes displayMessage end
// the check at once and leave the announcement undismissed.
class NoView final : public QKBellcastView {
public:
    bool showPage(const std::string&, std::shared_ptr<QKBellcastScriptObject>) override { return false; }
    void setTitle(const std::string&) override {}
    void setContentSize(int, int) override {}
    void centerWindowNice() override {}
    void close() override {}
};

// A file that cannot be read gives an empty text, which hashString turns into an empty "s" value
// in the request. The length is cut before the trailing white space is trimmed.
std::string dmiSerialNumber() {
    // sysfs gives every attribute file a size of one page.
    std::string serial =
        nerith::readOutsideFile(std::string("/sys/class/dmi/id/product_serial"), 4096).optionalBytes().value_or("");
    serial.resize(std::min(serial.size(), kMaxSerialNumberBytes));
    const size_t end = serial.find_last_not_of(" \t\r\n");
    serial.resize(end == std::string::npos ? 0 : end + 1);
    return serial;
}

// std::to_chars writes the fewest digits that read back as the same float and ignores the locale,
// so 1.5 is "1.5" even where a decimal comma is usual.
std::string shortestText(float value) {
    std::array<char, 32> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

// Takes the list as an argument so that one read of the defaults can serve many announcements. The
// built-in identifier counts as dismissed even when the list is empty.
bool isNewUUID(const std::string& uuid, const std::vector<std::string>& dismissed) {
    return uuid != QKBellcastController::kBuiltInDismissedUUID &&
           std::find(dismissed.begin(), dismissed.end(), uuid) == dismissed.end();
}

}  // namespace

QKBellcastEnvironment QKBellcastEnvironment::standard(const platform::Bundle& bundle) {
    QKBellcastEnvironment environment;
    environment.fetcher = makeHTTPSBellcastFetcher();
    environment.view = std::make_shared<NoView>();
    environment.openURL = [](const std::string&) {};
    environment.afterDelayOnMain = [](std::chrono::milliseconds delay, std::function<void()> work) {
        // The thread only sleeps and then queues the work, which itself runs on the main queue.
        // Nothing can cancel it, so the work has to check for itself whether it is still wanted.
        std::thread([delay, work = std::move(work)]() mutable {
            std::this_thread::sleep_for(delay);
            platform::dispatch::mainQueue().async(std::move(work));
        }).detach();
    };
    environment.machineSerialNumber = dmiSerialNumber;
    environment.feedURL = bundle.infoString(bellcast_defaults::kFeedURLKey);
    environment.bundleIdentifier = bundle.bundleIdentifier().value_or("");
    environment.bundleVersion = bundle.infoString("bundleVersion").value_or("");
    return environment;
}

// --- script object ---------------------------------------------------------------------------

QKBellcastScriptObject::QKBellcastScriptObject(std::shared_ptr<QKBellcastController> controller, std::string uuid)
    : controller_(std::move(controller)), uuid_(std::move(uuid)) {}

void QKBellcastScriptObject::jsTriggerLog(std::string_view text) const { controller_->triggerLog(uuid_, text); }

void QKBellcastScriptObject::jsLauchURLString(std::string_view text) const {
    controller_->launchURLString(uuid_, text);
}

void QKBellcastScriptObject::jsCloseBellcast(bool dismiss) const { controller_->closeBellcast(uuid_, dismiss); }

// --- controller ------------------------------------------------------------------------------

QKBellcastController::QKBellcastController(QKBellcastEnvironment environment) : environment_(std::move(environment)) {}

std::shared_ptr<QKBellcastController> QKBellcastController::make(QKBellcastEnvironment environment) {
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership has to
    // exist before a check starts, because shared_from_this throws without it.
    return std::shared_ptr<QKBellcastController>(new QKBellcastController(std::move(environment)));
}

// The block is stored before the check starts, since the check can finish before it returns, for
// instance without a feed address. A block still stored from an earlier check is replaced without
// being called.
void QKBellcastController::checkForNewAnnouncementThenPerformBlock(std::function<void()> block) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        finishedBlock_ = std::move(block);
    }
    checkForNewAnnouncement();
}

void QKBellcastController::checkForNewAnnouncement() {
    const std::optional<std::string> request = feedString();
    if (!request) {
        logDetail(__LINE__, "%s", "Bellcast: no https feed address");
        callFinishBlock();
        return;
    }
    // Set before the fetch starts: a fetcher that answers at once clears the flag, and setting it
    // afterwards would make the timer believe the answer is still due.
    waitingForAnswer_ = true;
    auto self = shared_from_this();
    // A slow answer does not hold up start-up; a late one is still handled.
    environment_.afterDelayOnMain(kAnswerWait, [self] {
        // An answer within the 3000 ms has cleared the flag. The timer must then leave the block
        // alone, because a page may be on show and the block waits for it to close.
        if (self->waitingForAnswer_) self->callFinishBlock();
    });
    environment_.fetcher->fetch(*request, [self](QKBellcastFetchResult result) { self->answerArrived(std::move(result)); });
}

void QKBellcastController::answerArrived(QKBellcastFetchResult result) {
    waitingForAnswer_ = false;
    if (result.error) {
        logDetail(__LINE__, "%s", *result.error);
        callFinishBlock();
    } else if (result.status == 200) {
        parseReturnedData(result.body);
    } else {
        callFinishBlock();
    }
}

void QKBellcastController::parseReturnedData(std::string_view data) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(data);
    } catch (const nlohmann::json::exception& error) {
        logDetail(__LINE__, "%s", error.what());
        callFinishBlock();
        return;
    }
    // A top-level value that is no array, an empty array and an array without a qualifying element
    // all end at the callFinishBlock below.
    if (answer.is_array()) {
        // The defaults file is read once for the whole answer, not once per announcement.
        const std::vector<std::string> dismissed = bellcast_defaults::dismissedUUIDs();
        for (const nlohmann::json& element : answer) {
            if (!element.is_object()) continue;
            auto uuid = element.find("UUID");
            auto minCount = element.find("minCnt");
            auto url = element.find("URL");
            // A malformed element is skipped so that a later one can still be shown. The type
            // tests must precede the get calls, which throw on a mismatch such as a number read as
            // a string, outside the try above.
            if (uuid == element.end() || !uuid->is_string() || minCount == element.end() || !minCount->is_number() ||
                url == element.end() || !url->is_string()) {
                continue;
            }
            // Only a minCnt below zero passes the test that follows: -1 goes on, 0 or 3 is
            // skipped.
            const std::string identifier = uuid->get<std::string>();
            const std::string address = url->get<std::string>();
            // The page gets the script bridge, so it must come over a verified connection. An
            // announcement without an identifier could neither close its page nor be dismissed.
            if (identifier.empty() || !(minCount->get<double>() < 0) || !isQKBellcastWebURL(address, false) ||
                !isNewUUID(identifier, dismissed)) {
                continue;
            }
            // Returns without finishing: the finish block is now left to displayMessage, if the
            // page cannot be shown, or to closeBellcast. Later elements of the answer are not
            // looked at.
            displayMessage(address, identifier);
            return;
        }
    }
    callFinishBlock();
}

bool QKBellcastController::isUUIDNew(const std::string& uuid) const {
    return isNewUUID(uuid, bellcast_defaults::dismissedUUIDs());
}

// A failed write is only logged; the announcement then still counts as new at the next check.
void QKBellcastController::dismissUUID(const std::string& uuid) {
    if (!bellcast_defaults::appendDismissedUUID(uuid)) {
        logDetail(__LINE__, "Bellcast: could not store the dismissed announcement %s", uuid);
    }
}

std::optional<std::string> QKBellcastController::feedString() const {
    // A user default that is set wins even if it is not an https address: the check then ends and
    // does not fall back to the bundle's address.
    std::optional<std::string> base = bellcast_defaults::feedURL();
    if (!base) base = environment_.feedURL;
    if (!base || !isQKBellcastWebURL(*base, false)) return std::nullopt;
    // Identifier "a.b", version "2", no serial number and an appKitVersion of 0 give
    // "?b=a.b&v=2&s=&p=Intel&o=0". The question mark is added unconditionally, so the base address
    // must come without a query.
    return *base + "?b=" + environment_.bundleIdentifier + "&v=" + environment_.bundleVersion +
           "&s=" + hashString(machineSerialNumber()) + "&p=Intel&o=" + shortestText(environment_.appKitVersion);
}

std::string QKBellcastController::hashString(std::string_view text) {
    if (text.empty()) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; a failure gives the same empty text as an empty input.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xa5 becomes "a5". The bytes must be unsigned for the shift
        // to stay within the 16 digits.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::string QKBellcastController::machineSerialNumber() const {
    return environment_.machineSerialNumber ? environment_.machineSerialNumber() : std::string();
}

void QKBellcastController::callFinishBlock() {
    std::function<void()> block;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping leaves the member empty, so when the timer and a late answer both get here only
        // the first finds the block. It is called after the lock is released because it may start
        // another check, which takes the same non-recursive mutex.
        block.swap(finishedBlock_);
    }
    if (block) block();
}

std::string QKBellcastController::URL() const {
    std::lock_guard<std::mutex> guard(lock_);
    return url_;
}

std::string QKBellcastController::UUID() const {
    std::lock_guard<std::mutex> guard(lock_);
    return uuid_;
}

void QKBellcastController::displayMessage(std::string url, std::string uuid) {
    platform::dispatch::mainQueue().async([self = shared_from_this(), url = std::move(url), uuid = std::move(uuid)] {
        {
            // Recorded before showPage, because isOnShow turns away script calls whose identifier
            // is not the current one, and the page may call as soon as it loads.
            std::lock_guard<std::mutex> guard(self->lock_);
            self->uuid_ = uuid;
            self->url_ = url;
        }
        // The script object owns the controller, which owns the view, which may hold the script
        // object. That ring lasts until the view lets go of the object in close().
        auto bellcast = std::make_shared<QKBellcastScriptObject>(self, uuid);
        if (self->environment_.view->showPage(url, std::move(bellcast))) return;
        // Nothing can show the page, so nothing will ever close it: the check ends here and
        // the announcement stays new.
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->uuid_.clear();
            self->url_.clear();
        }
        self->callFinishBlock();
    });
}

bool QKBellcastController::isOnShow(const std::string& uuid) const {
    std::lock_guard<std::mutex> guard(lock_);
    // With nothing on show uuid_ is empty; the first test keeps an empty identifier from matching
    // it.
    return !uuid_.empty() && uuid_ == uuid;
}

void QKBellcastController::triggerLog(const std::string& uuid, std::string_view text) const {
    if (isOnShow(uuid)) logDetail(__LINE__, "Bellcast: %s", text);
}

void QKBellcastController::launchURLString(const std::string& uuid, std::string_view text) const {
    if (!isOnShow(uuid)) return;
    // The flag is true here but false for the feed and the announcement: a link given to the
    // opener may be plain http, a page that gets the script bridge may not.
    if (!isQKBellcastWebURL(text, true)) {
        logDetail(__LINE__, "Bellcast: refused to open %s", text);
        return;
    }
    environment_.openURL(std::string(text));
}

void QKBellcastController::closeBellcast(const std::string& callerUUID, bool dismiss) {
    // Closing lets the view drop the script object, which may hold the last references to
    // this controller and to the caller's identifier: keep both.
    const auto self = shared_from_this();
    const std::string uuid = callerUUID;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Comparing and clearing under one lock lets a second close call for the same page find
        // uuid_ empty and return, so the view is closed and the block called once.
        if (uuid_.empty() || uuid_ != uuid) return;
        uuid_.clear();
        url_.clear();
    }
    environment_.view->close();
    // Stored before the finish block runs, so that a check started by the block already sees the
    // announcement as dismissed. Without `dismiss` it stays new.
    if (dismiss) dismissUUID(uuid);
    callFinishBlock();
}

// Derived from the name table so that the two answers cannot disagree; a further script call
// becomes visible only through an entry there.
bool QKBellcastController::isSelectorExcludedFromWebScript(std::string_view selector) {
    return !webScriptNameForSelector(selector).has_value();
}

std::optional<std::string> QKBellcastController::webScriptNameForSelector(std::string_view selector) {
    // Selectors are matched exactly, with the trailing colon and the spelling "Lauch".
    if (selector == "jsTriggerLog:") return "log";
    if (selector == "jsLauchURLString:") return "launchURLString";
    if (selector == "jsCloseBellcast:") return "closeBellcast";
    return std::nullopt;
}

void QKBellcastController::webViewDidFinishLoad(const QKBellcastPageMetrics& page) {
    QKBellcastView& view = *environment_.view;
    view.setTitle(page.title);
    // Checked before the casts to int: 1 to 10000 is accepted, 0 and 10001 are not. If either
    // direction fails, the window keeps its size and place.
    auto usable = [](long long extent) { return extent > 0 && extent <= kMaxContentExtent; };
    if (usable(page.width) && usable(page.height)) {
        view.setContentSize(static_cast<int>(page.width), static_cast<int>(page.height));
        // Centred after resizing, since the new size moves the position at which the window is
        // centred.
        view.centerWindowNice();
    }
}

// The alert text is only logged. It does not go through logDetail, whose format takes a single
// argument.
void QKBellcastController::webViewAlert(std::string_view message) const {
    if (platform::NRTLogging::logLevel() < kDetailLevel) return;
    platform::NRTLogging::log("QKBellcastController.cpp", __LINE__, "", "QKBellcastController received %s with '%s'",
                              "webView:runJavaScriptAlertPanelWithMessage:", nerith::jsonEscaped(message).c_str());
}

}  // namespace zado
