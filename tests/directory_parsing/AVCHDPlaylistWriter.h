#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes small AVCHD playlists (.MPL) for tests: the type marker, the play-item count at
// offset 64 and the play items from offset 68, each a two-byte length, a ten-byte clip text,
// the connection byte and zero padding up to its length.
namespace avchdtest {

struct PlayItem {
    PlayItem(std::string clipText, uint8_t connection, uint8_t length = 20)
        : clipText(std::move(clipText)), connection(connection), length(length) {}

    std::string clipText;  // written as is, padded with NULs or cut to ten bytes
    uint8_t connection;    // 6 joins the item to the one before it
    uint8_t length;        // bytes after the length field; below 11 the item is cut short
};

struct Playlist {
    Playlist(std::vector<PlayItem> items, std::string marker = "MPLS", std::optional<uint16_t> itemCount = {})
        : items(std::move(items)), marker(std::move(marker)), itemCount(itemCount) {}

    std::vector<PlayItem> items;
    std::string marker;
    std::optional<uint16_t> itemCount;  // the count written; by default the number of items
};

inline std::string playlistBytes(const Playlist& playlist) {
    std::string bytes = playlist.marker;
    bytes.resize(64, '\0');
    const uint16_t count = playlist.itemCount.value_or(static_cast<uint16_t>(playlist.items.size()));
    bytes += static_cast<char>(count >> 8);
    bytes += static_cast<char>(count & 0xFF);
    bytes += std::string(2, '\0');
    for (const PlayItem& item : playlist.items) {
        std::string body = item.clipText;
        body.resize(10, '\0');
        body += static_cast<char>(item.connection);
        body.resize(item.length, '\0');
        bytes += '\0';
        bytes += static_cast<char>(item.length);
        bytes += body;
    }
    return bytes;
}

// The usual card playlist: one item per clip text, the connection bytes as given.
inline std::string cardPlaylist(const std::vector<std::pair<std::string, uint8_t>>& items) {
    Playlist playlist({});
    for (const auto& [text, connection] : items) playlist.items.emplace_back(text, connection);
    return playlistBytes(playlist);
}

}  // namespace avchdtest
