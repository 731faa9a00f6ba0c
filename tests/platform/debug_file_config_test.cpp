#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dexmo/platform/config_store.h"

namespace {

constexpr const char* kVariable = "DEXMO_DEBUG_CONFIG_FILE";

/// A private folder for debug files, and the variable pointed at whatever a test chooses.
class DebugFileConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/dexmo-debug-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        unsetenv(kVariable);
        CKroDebugFileConfig::instance()->Reload();
        std::filesystem::remove_all(m_folder);
    }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    /// Points the variable at `path` and reads again; answers the number of keys.
    int Use(const std::string& path) {
        setenv(kVariable, path.c_str(), 1);
        return CKroDebugFileConfig::instance()->Reload();
    }
    static bool Lookup(const char* key, int& value) {
        std::string name = key;
        return CKroDebugFileConfig::instance()->GetValueInt(name, value) == 0;
    }

    std::string m_folder;
};

TEST_F(DebugFileConfigTest, ReadsIntegerKeysFromTheNamedFile) {
    const std::string path = Write("debug.cfg",
                                   "# capture settings\n"
                                   "kro_share_capturer_fps=15\n"
                                   "  kro_share_debug_flag =  0x2  \r\n"
                                   "\n"
                                   "negative=-42\n"
                                   "lowest=-2147483648\n"
                                   "too_big=2147483648\n"
                                   "words=fast\n"
                                   "trailing=12abc\n"
                                   "=5\n"
                                   "no_equals 5\n"
                                   "twice=1\n"
                                   "twice=2");
    EXPECT_EQ(Use(path), 5);

    struct Case {
        const char* key;
        bool found;
        int value;
    };
    const Case cases[] = {
        {"kro_share_capturer_fps", true, 15},
        {"kro_share_debug_flag", true, 2},
        {"negative", true, -42},
        {"lowest", true, INT_MIN},
        {"twice", true, 2},
        {"too_big", false, 0},
        {"words", false, 0},
        {"trailing", false, 0},
        {"no_equals 5", false, 0},
        {"missing", false, 0},
    };
    for (const Case& c : cases) {
        int value = -7;
        EXPECT_EQ(Lookup(c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.found ? c.value : -7) << c.key;
    }
}

TEST_F(DebugFileConfigTest, AnUnusableFileMeansNoKeys) {
    const std::string valid = "kro_share_capturer_fps=15\n";
    const std::string fifo = m_folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {
        m_folder + "/missing.cfg",
        m_folder,
        fifo,
        Write("huge.cfg", valid + std::string(70 * 1024, '#')),
    };
    for (const std::string& path : cases) {
        ASSERT_EQ(Use(Write("good.cfg", valid)), 1);
        EXPECT_EQ(Use(path), 0) << path;
        int value = -7;
        EXPECT_FALSE(Lookup("kro_share_capturer_fps", value)) << path;
        EXPECT_EQ(value, -7);
    }
    unsetenv(kVariable);
    EXPECT_EQ(CKroDebugFileConfig::instance()->Reload(), 0);
}

}  // namespace
