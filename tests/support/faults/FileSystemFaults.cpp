/*
 * Defines opendir() and read() in the program itself, so that calls resolved to these names pass
 * through here before reaching the C library. The functions in the FileSystemFaults namespace
 * store what should go wrong in one shared Faults object, and the two wrappers consult it on each
 * call. Listings are matched by path text, reads by the file's device and inode. Both wrappers
 * decide under the lock but sleep after releasing it.
 */
#include "support/faults/FileSystemFaults.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The mutex guards the plain fields; the atomic ones can also be read without it.
struct Faults {
    std::mutex mutex;
    std::string failingFolder;
    int failingError = 0;
    std::string slowPrefix;
    int listingDelayMs = 0;
    std::atomic<int> listings{0};
    std::atomic<bool> readsArmed{false};
    dev_t readDevice = 0;
    ino_t readInode = 0;
    int readDelayMs = 0;
    std::atomic<int> reads{0};
};

Faults &faults()
{
    // Never deleted, since destroying the mutex and strings at exit would pull them from under
    // such a thread.
    static Faults *made = new Faults; // outlives every thread that may still list at exit
    return *made;
}

std::string withoutTrailingSlashes(std::string path)
{
    // Stops at one character, so the root folder stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool isAtOrBelow(const std::string &path, const std::string &prefix)
{
    // The character after the prefix must be a slash: "/m/a" covers "/m/a/b" but not "/m/ab". An
    // empty prefix matches nothing, which is how slow listings are switched off.
    return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

template <typename Function> Function realFunction(const char *name)
{
    // RTLD_NEXT looks past this program's own definition; calling the function by name would
    // recurse without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

extern "C" DIR *opendir(const char *name)
{
    static const auto real = realFunction<DIR *(*)(const char *)>("opendir");
    Faults &f = faults();
    const std::string path = withoutTrailingSlashes(name);
    int fail = 0;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (!f.failingFolder.empty() && path == f.failingFolder) {
            fail = f.failingError;
            // Clearing the folder makes the fault strike once.
            f.failingFolder.clear();
        }
        if (isAtOrBelow(path, f.slowPrefix)) {
            delay = f.listingDelayMs;
            ++f.listings;
        }
    }
    // Sleeping outside the lock lets parallel listings wait side by side instead of queueing.
    sleepMs(delay);
    if (fail != 0) {
        // Set after the sleep, which may itself change errno.
        errno = fail;
        return nullptr;
    }
    return real(name);
}

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static const auto real = realFunction<ssize_t (*)(int, void *, size_t)>("read");
    Faults &f = faults();
    // Until a slow file is set, a read costs one extra atomic load and no lock.
    if (f.readsArmed.load()) {
        struct stat st {
        };
        int delay = 0;
        if (::fstat(fd, &st) == 0) {
            std::lock_guard<std::mutex> lock(f.mutex);
            // Device and inode identify the file whatever path it was opened by.
            if (st.st_dev == f.readDevice && st.st_ino == f.readInode) {
                delay = f.readDelayMs;
                ++f.reads;
            }
        }
        sleepMs(delay);
    }
    return real(fd, buffer, count);
}

namespace FileSystemFaults
{

void failNextListing(const QString &folder, int err)
{
    Faults &f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.failingFolder = withoutTrailingSlashes(QFile::encodeName(folder).toStdString());
    f.failingError = err;
}

void slowListingsUnder(const QString &folder, int delayMs)
{
    Faults &f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.slowPrefix = withoutTrailingSlashes(QFile::encodeName(folder).toStdString());
    f.listingDelayMs = delayMs;
    f.listings = 0;
}

int listingsUnder()
{
    return faults().listings.load();
}

void slowReadsOf(const QString &path, int delayMs)
{
    Faults &f = faults();
    struct stat st {
    };
    // The file must already exist; otherwise earlier settings stay as they were.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    std::lock_guard<std::mutex> lock(f.mutex);
    f.readDevice = st.st_dev;
    f.readInode = st.st_ino;
    f.readDelayMs = delayMs;
    f.reads = 0;
    // Armed last, once the fields describe the file.
    f.readsArmed = true;
}

int readsOf()
{
    return faults().reads.load();
}

void reset()
{
    Faults &f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.failingFolder.clear();
    f.slowPrefix.clear();
    f.listingDelayMs = 0;
    // The counters are left alone, so a test can still read them after a reset.
    f.readsArmed = false;
    f.readDelayMs = 0;
}

} // namespace FileSystemFaults
