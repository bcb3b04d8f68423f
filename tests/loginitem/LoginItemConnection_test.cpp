/*
 * Tests how a login item bundle is checked, enabled and turned into a connection. Each test writes
 * a bundle into a temporary folder, calls one of the two init functions and looks at the returned
 * optional, the error and the calls a recording registry received. The identifier is checked
 * before the registry is asked to enable anything, so a failed check must leave the record empty.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loginitem/LoginItemConnection.h"
#include "support/TempTree.h"

using loginitem::initWithLoginItemName;
using loginitem::initWithLoginItemURL;
using loginitem::LoginItemError;
using nerith::FileURL;
using testsupport::TempTree;

namespace {

// Stands in for the system registry, so that the tests register nothing on the machine and can see
// exactly what was requested.
class RecordingRegistry final : public platform::LoginItemRegistry {
public:
    bool setLoginItemEnabled(const std::string& bundleIdentifier, bool enabled) override {
        calls.emplace_back(bundleIdentifier, enabled);
        // Reports success each time, so a missing connection can only come from the bundle checks.
        return true;
    }
    std::vector<std::pair<std::string, bool>> calls;
};

// Relative to the temporary folder and ending in a slash, so that a bundle name can be appended
// directly.
constexpr const char* kLoginItems = "App.app/Contents/Library/LoginItems/";

class LoginItemConnectionTest : public ::testing::Test {
protected:
    // A login item "com.example.helper.app" in the application bundle, with the given info.
    void writeHelper(const std::string& info) {
        tree.writeFile(std::string(kLoginItems) + "com.example.helper.app/Contents/Info.json", info);
    }
    // The opened bundle is dereferenced without a check, so App.app has to exist by then: call
    // writeHelper first, which creates it as a parent folder of the helper.
    platform::Bundle application() const { return *platform::Bundle::open(FileURL::fromAbsolutePath(tree.path("App.app"))); }
    // The closing slash marks a folder URL. The error's URL is compared with this one, and its
    // text is part of the expected description.
    FileURL helperURL() const {
        return FileURL::fromAbsolutePath(tree.path(std::string(kLoginItems) + "com.example.helper.app").string() + "/");
    }

    TempTree tree;
    RecordingRegistry registry;
};

// The file name without its .app ending must equal the identifier in Info.json. That identifier
// then serves both as the registry key and as the service name.
TEST_F(LoginItemConnectionTest, AMatchingBundleIsEnabledAndConnectedByItsIdentifier) {
    writeHelper(R"({"bundleIdentifier": "com.example.helper"})");
    LoginItemError error;
    const auto connection = initWithLoginItemName("com.example.helper.app", &error, registry, application());
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->machServiceName, "com.example.helper");
    EXPECT_EQ(connection->options, 0u);
    EXPECT_EQ(registry.calls, (std::vector<std::pair<std::string, bool>>{{"com.example.helper", true}}));
}

TEST_F(LoginItemConnectionTest, AnotherIdentifierFailsNamingFileNameURLAndIdentifier) {
    writeHelper(R"({"bundleIdentifier": "com.example.other"})");
    LoginItemError error;
    EXPECT_FALSE(initWithLoginItemName("com.example.helper.app", &error, registry, application()).has_value());
    EXPECT_EQ(error.domain, loginitem::kPOSIXErrorDomain);
    // This is the numeric value of EINVAL, the code the other failures are compared with by name.
    EXPECT_EQ(error.code, 22);
    EXPECT_EQ(error.failureReason, "bundle identifier does not match file name");
    EXPECT_EQ(error.url, helperURL());
    EXPECT_EQ(error.localizedDescription, "expected bundle identifier \"com.example.helper\" for login item \"" +
                                              helperURL().absoluteString() + "\", got \"com.example.other\"");
    // The mismatch is noticed before enabling, so the wrong helper is never switched on.
    EXPECT_TRUE(registry.calls.empty());
}

TEST_F(LoginItemConnectionTest, BundlesThatCannotBeUsedFailWithTheirReason) {
    const struct {
        const char* name;
        const char* setUp;  // what the path holds: "none", "file", "folder" or an Info.json text
        const char* reason;
    } cases[] = {
        {"missing", "none", "failed to load bundle"},
        {"a plain file", "file", "failed to load bundle"},
        {"no information", "folder", "bundle has no identifier"},
        {"malformed information", "{\"bundleIdentifier\": ", "bundle has no identifier"},
        {"identifier not a text", R"({"bundleIdentifier": 7})", "bundle has no identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps an item written by one case from being found by the
        // next.
        TempTree scratch;
        // Copied into a string so that the comparisons below look at the text and not at pointers.
        const std::string setUp = c.setUp;
        const std::string itemPath = "Item.app";
        if (setUp == "file") scratch.writeFile(itemPath, "not a bundle");
        else if (setUp == "folder") scratch.makeFolder(itemPath);
        else if (setUp != "none") scratch.writeFile(itemPath + "/Contents/Info.json", setUp);
        const FileURL url = FileURL::fromAbsolutePath(scratch.path(itemPath));

        LoginItemError error;
        EXPECT_FALSE(initWithLoginItemURL(url, &error, registry).has_value());
        EXPECT_EQ(error.code, EINVAL);
        EXPECT_EQ(error.failureReason, c.reason);
        EXPECT_EQ(error.url, url);
        // Only the identifier mismatch carries a description; these failures give just the reason
        // and the URL.
        EXPECT_EQ(error.localizedDescription, std::nullopt);
    }
    EXPECT_TRUE(registry.calls.empty());
}

// Both failure paths, a bundle that is absent and one with the wrong identifier, have to cope with
// a null error pointer.
TEST_F(LoginItemConnectionTest, WithoutAnErrorOutParameterAFailureOnlyReturnsNothing) {
    EXPECT_FALSE(initWithLoginItemName("com.example.absent.app", nullptr, registry).has_value());
    writeHelper(R"({"bundleIdentifier": "com.example.other"})");
    EXPECT_FALSE(initWithLoginItemURL(helperURL(), nullptr, registry).has_value());
}

// The standard registry answers false, yet a connection comes back, so the result of enabling does
// not decide whether the call succeeds.
TEST_F(LoginItemConnectionTest, TheStandardRegistryRegistersNothingYetTheConnectionIsMade) {
    EXPECT_FALSE(platform::LoginItemRegistry::standard().setLoginItemEnabled("com.example.helper", true));
    writeHelper(R"({"bundleIdentifier": "com.example.helper"})");
    const auto connection = initWithLoginItemURL(helperURL(), nullptr);
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->machServiceName, "com.example.helper");
}

}  // namespace
