#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "NerithKit/directory_parsing/ClipItem.h"
#include "NerithKit/directory_parsing/DirectoryParser.h"
#include "NerithKit/directory_parsing/FileRepresentation.h"

namespace testsupport {

// One row of a detector table: a tree's files, the options and the clips expected.
struct DetectorCase {
    const char* label;
    std::vector<std::string> paths;
    nerith::DirectoryParserOptions options;
    std::vector<std::string> clips;
};

inline const nerith::DirectoryParserOptions kAll = nerith::DirectoryParserOptions::all();
inline const nerith::DirectoryParserOptions kNone = nerith::DirectoryParserOptions::none();

// An in-memory file tree as the scan would build it: `root` is an absolute folder path
// ending in "/", `paths` are relative to it ("CLPR/A_01/A_01.MP4"; a trailing "/" makes an
// empty folder), `aliases` names the relative paths that carry the alias flag.
nerith::FileRepresentation memoryTree(const std::string& root, const std::vector<std::string>& paths,
                                      const std::set<std::string>& aliases = {});

// A clip as one line: "mov A001 (A001.MOV)", "timeline 339_0001 [mov 339_0001_01 (...), ...]".
std::string describe(const nerith::ClipItem& clip);

// Runs every detector over the tree and describes the clips in the order reported.
std::vector<std::string> discover(const nerith::FileRepresentation& tree, nerith::DirectoryParserOptions options);

}  // namespace testsupport
