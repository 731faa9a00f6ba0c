#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace dexmo_test {

/// A private folder that stands in for the library's settings folder: it holds one test's settings
/// file and dump folder, so tests never touch the shared folder that every engine on the machine reads
/// and never collide when they run in parallel. Point the settings at it with
/// `DexmoConfig::Instance()->SetBasePathForTesting(sandbox.BasePath())`. The folder and everything in
/// it are removed when the sandbox goes.
class SettingsSandbox {
  public:
    /// Makes the folder; throws std::runtime_error (failing the test) when it cannot.
    SettingsSandbox();
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    /// The folder, without a trailing slash.
    const std::string& BasePath() const { return m_basePath; }
    /// Where the settings file lies: <BasePath()>/share_config.json.
    std::string SettingsPath() const;

    /// Replaces whatever lies at the settings path with a regular file holding `text`. The file is
    /// written beside it and renamed into place, so a reader sees the old or the new text, never a mix.
    void WriteSettings(std::string_view text) const;
    /// Removes whatever lies at the settings path (file, FIFO, folder or link); nothing there is fine.
    void RemoveSettings() const;
    /// Puts a FIFO at the settings path.
    void MakeFifoAtSettings() const;
    /// Puts a folder at the settings path.
    void MakeFolderAtSettings() const;
    /// Puts a symbolic link to `target` at the settings path.
    void LinkSettingsTo(const std::string& target) const;
    /// Puts a regular file at the settings path that starts with `head` and is `size` bytes long,
    /// the rest being a hole of zero bytes, so a large file costs no disk space.
    void WriteSparseSettings(std::string_view head, off_t size) const;

  private:
    std::string m_basePath;
};

}  // namespace dexmo_test
