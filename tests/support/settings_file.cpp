/*
 * Gives a test its own folder with a settings file in it, and can put other things in that file's
 * place: a FIFO, a folder, a symbolic link or a sparse file. Each of these methods first clears
 * whatever stands at the settings path. Failures after construction are reported through gtest
 * assertions.
 */
#include "tests/support/settings_file.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace dexmo_test {

namespace {

std::string TempRoot() {
    const char* root = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return root != nullptr && root[0] != '\0' ? root : "/tmp";
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits the contents before their folder, since a folder must be empty to be
    // removed. FTW_PHYS keeps links from being followed, so only the link goes and its target
    // stays.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Writes all of `text` to `fd`; fails the test on an error.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        ASSERT_GT(written, 0) << std::strerror(errno);
        // write() may take only part of the text: if 4 of 10 bytes went out, the next round sends
        // the other 6.
        text.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

SettingsSandbox::SettingsSandbox() {
    std::string pattern = TempRoot() + "/dexmo-settings-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Without its folder a sandbox would point the settings at the file system's root: fail the test.
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error(std::string("cannot make a private settings folder: ") +
                                 std::strerror(errno));
    m_basePath = name.data();
}

SettingsSandbox::~SettingsSandbox() {
    RemoveTree(m_basePath);
}

std::string SettingsSandbox::SettingsPath() const {
    return m_basePath + "/share_config.json";
}

void SettingsSandbox::WriteSettings(std::string_view text) const {
    const std::string staging = m_basePath + "/.share_config.json.new";
    const int fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    WriteAll(fd, text);
    close(fd);
    // rename() cannot put a file over a folder, so the old entry goes first. The text is complete
    // before the rename, so a reader finds no file or a full one, not a half-written one.
    RemoveSettings();
    ASSERT_EQ(rename(staging.c_str(), SettingsPath().c_str()), 0) << std::strerror(errno);
}

void SettingsSandbox::RemoveSettings() const {
    RemoveTree(SettingsPath());
}

void SettingsSandbox::MakeFifoAtSettings() const {
    RemoveSettings();
    ASSERT_EQ(mkfifo(SettingsPath().c_str(), 0600), 0) << std::strerror(errno);
}

void SettingsSandbox::MakeFolderAtSettings() const {
    RemoveSettings();
    ASSERT_EQ(mkdir(SettingsPath().c_str(), 0700), 0) << std::strerror(errno);
}

void SettingsSandbox::LinkSettingsTo(const std::string& target) const {
    RemoveSettings();
    // The target need not exist, so a dangling link can be made too.
    ASSERT_EQ(symlink(target.c_str(), SettingsPath().c_str()), 0) << std::strerror(errno);
}

void SettingsSandbox::WriteSparseSettings(std::string_view head, off_t size) const {
    WriteSettings(head);
    // Growing the file adds zero bytes after `head` without writing them, so a huge size costs
    // little disk; a size below the head's length would cut it.
    ASSERT_EQ(truncate(SettingsPath().c_str(), size), 0) << std::strerror(errno);
}

}  // namespace dexmo_test
