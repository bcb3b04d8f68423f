/*
 * Checks the defaults of a fresh settings object, then changes its output type and checks the
 * extension that follows.
 */
#include <gtest/gtest.h>

#include "Zado/QKZadoBatchSettings.h"

using zado::QKZadoBatchSettings;

TEST(QKZadoBatchSettings, DefaultsAndExtensions) {
    QKZadoBatchSettings settings;
    EXPECT_EQ(settings.fileNameTemplate, "");
    EXPECT_EQ(settings.outputType, 0);
    EXPECT_EQ(settings.outputExtension(), "mov");
    EXPECT_FALSE(settings.destinationFolderURL);
    EXPECT_FALSE(settings.LUT);
    EXPECT_FALSE(settings.enableScalingOptions);
    EXPECT_FALSE(settings.enableOverlayOptions);
    EXPECT_EQ(settings.preserveFirstAudioTracksCount, 4294967295u);
    EXPECT_EQ(settings.presetName, "Unknown Preset");

    // 4 and -1 lie just outside 0 to 3 and must give no extension.
    const std::pair<int32_t, std::optional<std::string>> types[] = {
        {1, "mxf"}, {2, "mxf"}, {3, "mp4"}, {4, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [type, extension] : types) {
        // The object is reused, so an extension kept from an earlier type would fail here.
        settings.outputType = type;
        EXPECT_EQ(settings.outputExtension(), extension) << type;
    }
}
