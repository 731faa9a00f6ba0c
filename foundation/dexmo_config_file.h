#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

/// The settings folder may be writable by anyone, so whatever lies at the settings path is untrusted.
/// Answers the whole text of the file at `path` when it is a regular file of 1 byte to 1 MiB owned by
/// `trustedUser` or by root; otherwise (missing, unreadable, a FIFO, folder or device, empty, larger,
/// or another user's) nothing. Links are followed; what counts is the file they lead to. Never blocks
/// on a FIFO or device. DexmoConfig passes the process's effective user. Any thread.
std::optional<std::string> ReadSettingsFile(const std::string& path, uid_t trustedUser);
