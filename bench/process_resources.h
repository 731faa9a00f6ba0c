// What the process holds of the system: open descriptors, connections to X servers and SysV
// shared-memory segments, read from /proc.
#pragma once

namespace dexmo_bench {

struct ProcessResources {
    /// Entries of /proc/self/fd (the reading's own descriptor not counted).
    int descriptors = 0;
    /// Sockets connected to an X server's local socket (/tmp/.X11-unix/X<n>, abstract or not).
    int xConnections = 0;
    /// Segments of /proc/sysvipc/shm that this process created and that still exist (a segment marked
    /// for removal exists until its last attachment goes).
    int shmSegments = 0;
    bool operator==(const ProcessResources&) const = default;
};

ProcessResources ReadProcessResources();

/// The System V shared memory this process has attached (mappings of /proc/self/maps), in KiB.
long AttachedSharedMemoryKiB();

}  // namespace dexmo_bench
