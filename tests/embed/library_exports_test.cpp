// What libdexmo.so exports is its binary interface: every name in its dynamic symbol table is one that a
// client may link against, and every name a client links against must stay. The table is read from
// the built file itself and compared with the lists checked in beside this test.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kLibraryFile = DEXMO_LIBRARY_FILE;
const std::string kListFolder = DEXMO_EXPORT_LISTS;

/// The names a shared object defines in its dynamic symbol table (functions and data; not undefined
/// references, local or hidden symbols), split into plain names and C++ names, which are demangled.
struct Exports {
    std::set<std::string> plain;
    std::set<std::string> cxx;
};

template <class T>
const T* At(const std::vector<char>& bytes, uint64_t offset, uint64_t count = 1) {
    if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(bytes.data() + offset);
}

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? text.get() : name;
}

/// Reads the dynamic symbol table of a 64-bit ELF file; std::nullopt, with the reason in `error`, when
/// the file cannot be read or is malformed.
std::optional<Exports> ReadExports(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto* header = At<Elf64_Ehdr>(bytes, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(Elf64_Shdr)) {
        *error = path + " is not a 64-bit ELF file";
        return std::nullopt;
    }
    const auto* sections = At<Elf64_Shdr>(bytes, header->e_shoff, header->e_shnum);
    if (!sections) {
        *error = "the section table lies outside " + path;
        return std::nullopt;
    }
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr& table = sections[i];
        if (table.sh_type != SHT_DYNSYM) continue;
        const uint64_t count = table.sh_entsize == sizeof(Elf64_Sym) ? table.sh_size / sizeof(Elf64_Sym) : 0;
        const auto* symbols = At<Elf64_Sym>(bytes, table.sh_offset, count);
        if (!symbols || table.sh_link >= header->e_shnum) break;
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (!At<char>(bytes, strings.sh_offset, strings.sh_size)) break;
        Exports exports;
        for (uint64_t s = 1; s < count; ++s) {
            const Elf64_Sym& symbol = symbols[s];
            const int binding = ELF64_ST_BIND(symbol.st_info);
            const int type = ELF64_ST_TYPE(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC) ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT || symbol.st_name >= strings.sh_size) {
                continue;
            }
            const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
            if (std::memchr(name, '\0', strings.sh_size - symbol.st_name) == nullptr) break;
            if (std::strncmp(name, "_Z", 2) == 0) {
                exports.cxx.insert(Demangle(name));
            } else {
                exports.plain.insert(name);
            }
        }
        return exports;
    }
    *error = path + " has no readable dynamic symbol table";
    return std::nullopt;
}

/// The names of a list file, one a line; blank lines and lines starting with '#' are left out.
std::set<std::string> ReadList(const std::string& path) {
    std::set<std::string> names;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.front() != '#') names.insert(line);
    }
    return names;
}

/// Empty when `actual` equals `expected`; else what is exported but not listed and what is listed but
/// not exported.
std::string Difference(const std::set<std::string>& actual, const std::set<std::string>& expected) {
    std::ostringstream text;
    for (const std::string& name : actual) {
        if (!expected.count(name)) text << "  extra:   " << name << "\n";
    }
    for (const std::string& name : expected) {
        if (!actual.count(name)) text << "  missing: " << name << "\n";
    }
    return text.str();
}

class LibraryExports : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_exports = ReadExports(kLibraryFile, &error);
        ASSERT_TRUE(m_exports) << error;
    }
    std::optional<Exports> m_exports;
};

TEST_F(LibraryExports, PlainNamesAreExactlyTheListedOnes) {
    const std::string list = kListFolder + "/exported_functions.txt";
    const std::set<std::string> expected = ReadList(list);
    ASSERT_FALSE(expected.empty()) << list << " is missing or empty";
    EXPECT_EQ(Difference(m_exports->plain, expected), "")
        << "the plain exports of " << kLibraryFile << " differ from " << list;
}

TEST_F(LibraryExports, CxxNamesAreExactlyTheListedOnes) {
    const std::string list = kListFolder + "/exported_cxx_symbols.txt";
    const std::set<std::string> expected = ReadList(list);
    ASSERT_FALSE(expected.empty()) << list << " is missing or empty";
    EXPECT_EQ(Difference(m_exports->cxx, expected), "")
        << "the C++ exports of " << kLibraryFile << " (demangled) differ from " << list;
}

}  // namespace
