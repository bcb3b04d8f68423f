#include "NerithKit/directory_parsing/FileTreeScan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "NerithKit/utils/Concurrency.h"
#include "NerithKit/utils/LineSink.h"

namespace nerith {
namespace {

// Folders that cameras' host systems leave behind and that hold no media of their own.
constexpr std::array<std::string_view, 3> kUnscannedFolders = {"__MACOSX", "$RECYCLE.BIN",
                                                               "System Volume Information"};

// The entries of one folder: names packed in one buffer, sorted by their bytes.
struct Listing {
    struct Entry {
        std::string_view name;
        bool isDirectory;
        bool isAlias;
    };
    std::string names;
    std::vector<Entry> entries;
    std::string error;  // set when the folder cannot be listed
};

Listing listFolder(const std::string& path) {
    Listing listing;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        listing.error = "The folder \"" + jsonEscaped(path) + "\" could not be listed: " + std::strerror(errno);
        return listing;
    }
    struct Raw {
        size_t offset;
        size_t length;
        bool isDirectory;
        bool isAlias;
    };
    std::vector<Raw> raw;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            std::string full = path + std::string(name);
            if (::lstat(full.c_str(), &st) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        // A symbolic link is an alias and is never descended, whatever it points to.
        raw.push_back({listing.names.size(), name.size(), type == DT_DIR, type == DT_LNK});
        listing.names.append(name);
    }
    ::closedir(dir);
    listing.entries.reserve(raw.size());
    for (const Raw& r : raw) {
        listing.entries.push_back({std::string_view(listing.names).substr(r.offset, r.length), r.isDirectory, r.isAlias});
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Listing::Entry& a, const Listing::Entry& b) { return a.name < b.name; });
    return listing;
}

bool isScannedFolder(const FileURL& url) {
    return url.hasDirectoryPath() &&
           std::find(kUnscannedFolders.begin(), kUnscannedFolders.end(), url.lastPathComponent()) ==
               kUnscannedFolders.end();
}

FileRepresentation leaf(FileURL url, bool isAlias) {
    return FileRepresentation(std::move(url), false, std::nullopt, isAlias, {});
}

// A fork-join scan: each folder queues its subfolders, builds its files, then takes its
// subfolders in order, scanning each one itself unless a helper thread claimed it first.
class TreeScan {
public:
    ~TreeScan() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workAvailable_.notify_all();
        for (std::thread& helper : helpers_) helper.join();
    }

    // The subtree at the URL; the error lines of unlistable folders go to errors in tree order.
    FileRepresentation scan(const FileURL& url, bool isAlias, std::vector<std::string>& errors) {
        if (!isScannedFolder(url)) return leaf(url, isAlias);
        const Listing listing = listFolder(url.path());
        if (!listing.error.empty()) {
            errors.push_back(listing.error);
            return leaf(url, isAlias);
        }

        std::vector<std::shared_ptr<Job>> subfolders;
        for (const Listing::Entry& entry : listing.entries) {
            if (entry.isDirectory) subfolders.push_back(std::make_shared<Job>(url.appendingPathComponent(entry.name, true)));
        }
        offer(subfolders);

        std::vector<FileRepresentation> children;
        children.reserve(listing.entries.size());
        auto next = subfolders.begin();
        for (const Listing::Entry& entry : listing.entries) {
            if (!entry.isDirectory) {
                children.push_back(leaf(url.appendingPathComponent(entry.name, false), entry.isAlias));
                continue;
            }
            Job& job = **next++;
            if (!job.claimed.exchange(true)) {
                run(job);
            } else {
                std::unique_lock lock(mutex_);
                jobDone_.wait(lock, [&job] { return job.done; });
            }
            if (job.failure) std::rethrow_exception(job.failure);
            children.push_back(std::move(*job.result));
            std::move(job.errors.begin(), job.errors.end(), std::back_inserter(errors));
        }
        return FileRepresentation(url, true, std::nullopt, isAlias, std::move(children));
    }

private:
    // One subfolder, scanned by whichever thread claims it first.
    struct Job {
        explicit Job(FileURL folder) : url(std::move(folder)) {}
        FileURL url;
        std::atomic<bool> claimed{false};
        bool done = false;  // guarded by mutex_
        std::optional<FileRepresentation> result;
        std::vector<std::string> errors;
        std::exception_ptr failure;
    };

    void run(Job& job) {
        try {
            job.result = scan(job.url, false, job.errors);
        } catch (...) {
            job.failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            job.done = true;
        }
        jobDone_.notify_all();
    }

    // Queues the subfolders for the helpers, starting them on the first folder that has any.
    void offer(const std::vector<std::shared_ptr<Job>>& subfolders) {
        if (subfolders.empty()) return;
        {
            std::lock_guard lock(mutex_);
            if (!helpersStarted_) startHelpers();
            if (helpers_.empty()) return;
            queue_.insert(queue_.end(), subfolders.begin(), subfolders.end());
        }
        workAvailable_.notify_all();
    }

    void startHelpers() {
        helpersStarted_ = true;
        const unsigned threads = moduleThreadCount();
        try {
            for (unsigned i = 1; i < threads; ++i) helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            // Fewer helpers than hoped: the scan still completes on the threads there are.
        }
    }

    void help() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!job->claimed.exchange(true)) run(*job);
        }
    }

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable jobDone_;
    std::deque<std::shared_ptr<Job>> queue_;  // oldest (shallowest) first
    bool helpersStarted_ = false;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace

FileRepresentation scanFileTree(const FileURL& url, bool isAlias) {
    std::vector<std::string> errors;
    std::optional<FileRepresentation> tree;
    {
        TreeScan scan;
        tree = scan.scan(url, isAlias, errors);
    }
    for (const std::string& error : errors) printLine(error);
    return std::move(*tree);
}

}  // namespace nerith
