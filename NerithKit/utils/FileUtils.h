#pragma once

#include <optional>
#include <string_view>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

// A file opened for a plain (not atomic) write that replaces its content. Every failure
// throws std::system_error with the file system's error.
class FileWriter {
public:
    explicit FileWriter(const FileURL& url);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(std::string_view bytes);
    void close();

private:
    int fd_;
    std::string path_;
};

// The folder that holds the running executable.
std::optional<FileURL> executableFolder();

// Writes the bytes to the file, replacing an existing file.
void writeWholeFile(const FileURL& url, std::string_view bytes);

}  // namespace nerith
