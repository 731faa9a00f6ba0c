#pragma once

#include <dirent.h>

#include <cstdlib>
#include <string_view>

namespace dexmo_test {

/// The entries of a /proc folder of this process. In /proc/self/fd the descriptor that lists the folder
/// is not one of the process's own and is not counted.
inline int CountProcEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return 0;
    const int listing = dirfd(dir);
    const bool descriptors = folder == std::string_view("/proc/self/fd");
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (descriptors && std::atoi(entry->d_name) == listing) continue;
        ++count;
    }
    closedir(dir);
    return count;
}

/// The threads of this process.
inline int ThreadCount() {
    return CountProcEntries("/proc/self/task");
}

/// The open descriptors of this process.
inline int DescriptorCount() {
    return CountProcEntries("/proc/self/fd");
}

}  // namespace dexmo_test
