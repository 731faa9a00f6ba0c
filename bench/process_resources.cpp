/*
 * Takes readings of the process's own system resources by parsing files under /proc as text.
 * ReadProcessResources walks the descriptor folder, asks ConnectedToXServer about each entry and
 * leaves the segment count to SegmentsCreatedBy. AttachedSharedMemoryKiB stands apart and sums
 * address ranges instead. No state is kept between calls, and a /proc file that cannot be opened
 * yields zeros, not an error.
 */
#include "bench/process_resources.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace dexmo_bench {

long AttachedSharedMemoryKiB() {
    std::ifstream maps("/proc/self/maps");
    unsigned long bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("SYSV") == std::string::npos) continue;
        std::istringstream range(line);
        unsigned long start = 0;
        unsigned long end = 0;
        char dash = 0;
        // The range is hexadecimal with an exclusive end: 7f0000000000-7f0000002000 adds 0x2000
        // bytes, 8 KiB. A segment attached twice has two lines and counts twice.
        if (range >> std::hex >> start >> dash >> end) bytes += end - start;
    }
    return static_cast<long>(bytes / 1024);
}

namespace {

bool ConnectedToXServer(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    sockaddr_un peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX) {
        return false;
    }
    // The returned length bounds the path, since an abstract name has no terminator. An unnamed
    // peer gives 0 bytes, hence an empty view and no match.
    const size_t pathBytes =
        length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    // An abstract address begins with a zero byte; both forms name the same folder.
    std::string_view path(peer.sun_path, pathBytes);
    if (!path.empty() && path.front() == '\0') path.remove_prefix(1);
    return path.rfind("/tmp/.X11-unix/X", 0) == 0;
}

int SegmentsCreatedBy(pid_t pid) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        // key shmid perms size cpid ...
        std::istringstream fields(line);
        long long key = 0, id = 0, size = 0;
        int perms = 0;
        pid_t creator = 0;
        // Matches the creator, so segments merely attached here are left out.
        if (fields >> key >> id >> perms >> size >> creator && creator == pid) ++count;
    }
    return count;
}

}  // namespace

ProcessResources ReadProcessResources() {
    ProcessResources resources;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return resources;
    // Listing the folder opens a descriptor that appears in the listing itself.
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        ++resources.descriptors;
        if (ConnectedToXServer(fd)) ++resources.xConnections;
    }
    closedir(folder);
    resources.shmSegments = SegmentsCreatedBy(getpid());
    return resources;
}

}  // namespace dexmo_bench
