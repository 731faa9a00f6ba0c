/*
 * Checks the bounded memory and string functions, their constraint handler and their logger. Most
 * tests run tables of calls: a fixture installs a recording handler, a call works on a small
 * arena, and then the answer, errno, the report and the whole arena are compared with what was
 * expected. The handler and the logger settings are process-wide, so tests that change them must
 * put them back; the default-handler tests rely on that. Those tests redirect standard error to a
 * temporary file to read what the default handler prints.
 */
#include "dexmo/safe_lib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The smallest size that is refused: the tables below accept kTooLarge - 1 and reject this value.
constexpr rsize_t kTooLarge = rsize_t{1} << 63;
// Stands for a null pointer in the case tables, where real offsets are not negative.
constexpr std::ptrdiff_t kNull = -1;

// No terminator within its four bytes: a function that reads past its bound runs off the array.
constexpr char kUnterminated[4] = {'a', 'b', 'c', 'd'};

// One call of the handler. The text is copied, so it does not depend on how long the library keeps
// its message, and errnoSeen holds errno as the handler found it, apart from the code passed as an
// argument.
struct Report {
    std::string msg;
    void* ptr;
    errno_t error;
    int errnoSeen;
};
std::vector<Report> g_reports;

// The handler is a plain function pointer and cannot carry state, so reports go to a global. A
// null message gets a marker text, because building a std::string from null is undefined.
void RecordReport(const char* msg, void* ptr, errno_t error) {
    g_reports.push_back({msg != nullptr ? msg : "<null>", ptr, error, errno});
}

// Installs a handler that records every violation; the previous handler comes back afterwards.
class SafeLib : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reports.clear();
        m_previous = set_constraint_handler_s(RecordReport);
    }
    void TearDown() override { set_constraint_handler_s(m_previous); }

    // Checks what one call reported: nothing when `violation` is null, else exactly that message with
    // `code`, a null pointer, and errno set to the code before the handler ran and still afterwards.
    static void ExpectReported(const char* violation, errno_t code, errno_t result) {
        if (violation == nullptr) {
            EXPECT_EQ(result, 0);
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty vector.
            EXPECT_TRUE(g_reports.empty()) << g_reports.front().msg;
            return;
        }
        EXPECT_EQ(result, code);
        EXPECT_EQ(errno, code);
        // An ASSERT, since the checks below index the first report.
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].msg, violation);
        EXPECT_EQ(g_reports[0].ptr, nullptr);
        EXPECT_EQ(g_reports[0].error, code);
        EXPECT_EQ(g_reports[0].errnoSeen, code);
    }

  private:
    constraint_handler_t m_previous = nullptr;
};

// Turns a table offset into an address inside the arena of the current case. The offset is not
// checked, so a table entry must stay within the arena.
template <size_t N>
char* At(std::array<char, N>& arena, std::ptrdiff_t offset) {
    return offset == kNull ? nullptr : arena.data() + offset;
}

TEST_F(SafeLib, MemcpyCopiesOrRefusesWithoutTouchingTheDestination) {
    struct Case {
        const char* name;
        std::ptrdiff_t dest;
        rsize_t dmax;
        std::ptrdiff_t src;
        rsize_t n;
        const char* violation;
    };
    // The refused cases also fix the order of the tests: dest, dmax, n, n against dmax, src, then
    // overlap. Overlap is judged with dmax bytes at the destination and n bytes at the source, so
    // a source at 5 inside a destination area of 10 is refused even when n is 0. Areas that merely
    // touch, 0 to 5 and 5 to 10, pass, and equal addresses succeed before overlap matters.
    const Case cases[] = {
        {"copies n bytes", 0, 8, 16, 5, nullptr},
        {"n 0 copies nothing", 0, 8, 16, 0, nullptr},
        {"dmax 0 and n 0", 0, 0, 16, 0, nullptr},
        {"equal addresses copy nothing", 4, 8, 4, 8, nullptr},
        {"adjacent, source below", 5, 5, 0, 5, nullptr},
        {"adjacent, source above", 0, 5, 5, 5, nullptr},
        {"largest dmax accepted", 16, kTooLarge - 1, 0, 5, nullptr},
        {"null dest", kNull, 8, 16, 5, "memcpy_s: dest is NULL"},
        {"dmax too large, tested before n", 0, kTooLarge, 16, kTooLarge, "memcpy_s: dmax exceeds max"},
        {"n too large", 0, 8, 16, kTooLarge, "memcpy_s: n exceeds max"},
        {"n greater than dmax", 0, 4, 16, 5, "memcpy_s: n exceeds dmax"},
        {"null src, even for n 0", 0, 8, kNull, 0, "memcpy_s: src is NULL"},
        {"source inside the destination area, n 0", 0, 10, 5, 0, "memcpy_s: overlap undefined"},
        {"destination inside the copied source", 4, 5, 0, 5, "memcpy_s: overlap undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        std::array<char, 32> arena;
        // Distinct bytes make a copy from or to a wrong offset visible.
        for (size_t i = 0; i < arena.size(); ++i) arena[i] = static_cast<char>(i);
        std::array<char, 32> expected = arena;
        // For a refusal, for n 0 and for equal addresses the expected arena stays as it began, so
        // a stray write anywhere in it fails the comparison.
        if (c.violation == nullptr && c.n > 0 && c.dest != c.src) {
            std::memmove(expected.data() + c.dest, expected.data() + c.src, c.n);
        }

        const errno_t result = memcpy_s(At(arena, c.dest), c.dmax, At(arena, c.src), c.n);

        ExpectReported(c.violation, EINVAL, result);
        EXPECT_EQ(arena, expected);
    }
}

TEST_F(SafeLib, MemsetFillsItsAreaEvenWhenTheCountIsRefused) {
    struct Case {
        const char* name;
        bool nullArea;
        rsize_t smax;
        rsize_t n;
        const char* violation;
        size_t filled;
    };
    // A count that is too large is reported, yet the area is still filled up to smax: with smax 4
    // and n 8, four bytes are set. When smax itself is out of range or the area is null, nothing
    // is written.
    const Case cases[] = {
        {"fills n bytes", false, 8, 5, nullptr, 5},
        {"n 0 fills nothing", false, 8, 0, nullptr, 0},
        {"n greater than smax fills smax", false, 4, 8, "memset_s: n exceeds smax", 4},
        {"n too large fills smax", false, 4, kTooLarge, "memset_s: n exceeds max", 4},
        {"smax too large", false, kTooLarge, 4, "memset_s: smax exceeds max", 0},
        {"null area", true, 8, 5, "memset_s: s is null", 0},
    };
    // Two bytes before the area and the rest behind it keep their 'x', which exposes a write
    // outside it.
    constexpr std::ptrdiff_t kArea = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        std::array<char, 16> arena;
        arena.fill('x');
        std::array<char, 16> expected = arena;
        std::memset(expected.data() + kArea, 0xAB, c.filled);

        // Only the low byte of the value is stored.
        const errno_t result = memset_s(c.nullArea ? nullptr : arena.data() + kArea, c.smax, 0x1AB, c.n);

        ExpectReported(c.violation, EINVAL, result);
        EXPECT_EQ(arena, expected);
    }
}

TEST_F(SafeLib, StrcmpComparesWithinTheBoundOfTheFirstString) {
    struct Case {
        const char* name;
        const char* s1;
        rsize_t s1max;
        const char* s2;
        const char* violation;
        int sign;  // of the indicator on success; on a violation it is -1
    };
    // s1max does not count the terminator: "abc" passes with 3 because its zero is at index 3,
    // while the unterminated array is refused after the same four bytes. The null tests come
    // before those of s1max, s1 first.
    const Case cases[] = {
        {"equal, terminator at the bound", "abc", 3, "abc", nullptr, 0},
        {"empty strings", "", 1, "", nullptr, 0},
        {"less", "abc", 8, "abd", nullptr, -1},
        {"prefix is less", "ab", 8, "abc", nullptr, -1},
        {"greater", "abd", 8, "abc", nullptr, 1},
        {"null s1, tested before s2", nullptr, 8, nullptr, "strcmp_s: s1 is null", 0},
        {"null s2, tested before s1max", "abc", 0, nullptr, "strcmp_s: s2 is null", 0},
        {"s1max 0", "", 0, "", "strcmp_s: s1max is 0", 0},
        {"s1max too large", "abc", kTooLarge, "abc", "strcmp_s: s1max exceeds max", 0},
        {"no terminator within s1max + 1 bytes", kUnterminated, 3, "abcd", "strcmp_s: s1 is unterminated", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        // Neither 0 nor -1, so an indicator that a violation or an equal comparison left unwritten
        // is noticed.
        int indicator = 42;

        const errno_t result = strcmp_s(c.s1, c.s1max, c.s2, &indicator);

        ExpectReported(c.violation, EINVAL, result);
        if (c.violation != nullptr) {
            EXPECT_EQ(indicator, -1);
        } else {
            // Reduces the indicator to -1, 0 or 1, so the test depends on its sign and not on its
            // size.
            EXPECT_EQ((indicator > 0) - (indicator < 0), c.sign);
        }
    }

    // The last table case left a report behind, and ExpectReported wants exactly one.
    g_reports.clear();
    ExpectReported("strcmp_s: indicator is null", EINVAL, strcmp_s("abc", 8, "abc", nullptr));
}

TEST_F(SafeLib, StrncpyCopiesTerminatesOrTruncatesAndNeverOverlaps) {
    // The arena holds "abcd" at kSource; copies from literals go to kDest, clear of it.
    constexpr std::ptrdiff_t kSource = 8;
    // The string at kSource occupies 8 to 12 with its terminator, so writes from 16 on cannot
    // touch it.
    constexpr std::ptrdiff_t kDest = 16;
    constexpr std::string_view kTruncated = "strncpy_s: copy was truncated (not enough space in dest)";
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::ptrdiff_t dest;
        rsize_t dmax;
        const char* text;    // the source, or null for the string in the arena
        std::ptrdiff_t src;  // used when text is null
        rsize_t n;
        errno_t code;
        const char* violation;
        std::string_view written;  // the bytes at dest afterwards; everything else is untouched
    };
    // With n 5 and "abc", zeros fill up to index 5, six bytes in all. Overlap counts the
    // terminators: from 5 a copy of three writes 5 to 8 and hits the source, while from 4 it ends
    // at 7 and passes. A source read whole covers 8 to 12, so destination 12 is refused and 13 is
    // accepted. Truncation is the one failure that still writes: dmax 4 leaves three characters
    // and a zero. The sv suffix keeps the zeros inside the expected text.
    const Case cases[] = {
        {"n below dmax pads with zeros up to n", kDest, 8, "abc", 0, 5, 0, nullptr, "abc\0\0\0"sv},
        {"n below the source length copies n", kDest, 8, "abcdef", 0, 2, 0, nullptr, "ab\0"sv},
        {"source and terminator fit", kDest, 4, "abc", 0, 10, 0, nullptr, "abc\0"sv},
        {"empty source", kDest, 1, "", 0, 10, 0, nullptr, "\0"sv},
        {"source too long is truncated", kDest, 4, "abcdef", 0, 10, EOVERFLOW, kTruncated.data(), "abc\0"sv},
        {"n equal to dmax, source one too long", kDest, 4, "abcd", 0, 4, EOVERFLOW, kTruncated.data(),
         "abc\0"sv},
        {"null dest", kNull, 8, "abc", 0, 5, EINVAL, "strncpy_s: dest is null", ""},
        {"dmax 0", kDest, 0, "abc", 0, 5, EINVAL, "strncpy_s: dmax is 0", ""},
        {"dmax too large", kDest, kTooLarge, "abc", 0, 5, EINVAL, "strncpy_s: dmax exceeds max", ""},
        {"null src", kDest, 8, nullptr, kNull, 5, EINVAL, "strncpy_s: src is null", ""},
        {"n too large", kDest, 8, "abc", 0, kTooLarge, EINVAL, "strncpy_s: n exceeds max", ""},
        {"equal addresses", kSource, 4, nullptr, kSource, 2, EINVAL, "strncpy_s: overlap undefined", ""},
        {"terminator would land on the source", kSource - 3, 8, nullptr, kSource, 3, EINVAL,
         "strncpy_s: overlap undefined", ""},
        {"source just above the copy", kSource - 4, 8, nullptr, kSource, 3, 0, nullptr, "abc\0"sv},
        {"source runs into the destination", kSource + 4, 8, nullptr, kSource, 10, EINVAL,
         "strncpy_s: overlap undefined", ""},
        {"source just below the destination", kSource + 5, 8, nullptr, kSource, 10, 0, nullptr, "abcd\0"sv},
        {"overlap is refused before truncation", kSource + 1, 2, nullptr, kSource, 10, EINVAL,
         "strncpy_s: overlap undefined", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        std::array<char, 32> arena;
        arena.fill('x');
        // Five bytes, so that the terminator lands in the arena too.
        std::memcpy(arena.data() + kSource, "abcd", 5);
        std::array<char, 32> expected = arena;
        // For a null destination nothing is expected to be written; offset 0 then merely keeps the
        // pointer valid for a copy of no bytes.
        std::memcpy(expected.data() + (c.dest == kNull ? 0 : c.dest), c.written.data(), c.written.size());

        const char* src = c.text != nullptr ? c.text : At(arena, c.src);
        const errno_t result = strncpy_s(At(arena, c.dest), c.dmax, src, c.n);

        ExpectReported(c.violation, c.code, result);
        EXPECT_EQ(arena, expected);
    }
}

TEST_F(SafeLib, StrnlenCountsUpToTheFirstZeroOrTheBound) {
    // A null string counts as length 0 and is no violation, which the check for no reports at the
    // end confirms.
    EXPECT_EQ(strnlen_s(nullptr, 5), 0u);
    EXPECT_EQ(strnlen_s("abcdef", 3), 3u);
    EXPECT_EQ(strnlen_s("abc", 10), 3u);
    EXPECT_EQ(strnlen_s("abc", 0), 0u);
    EXPECT_EQ(strnlen_s(kUnterminated, sizeof kUnterminated), 4u);
    EXPECT_TRUE(g_reports.empty());
}

void OtherHandler(const char*, void*, errno_t) {}

TEST_F(SafeLib, SetConstraintHandlerAnswersThePreviousAndNullRestoresTheDefault) {
    EXPECT_EQ(set_constraint_handler_s(OtherHandler), RecordReport);
    EXPECT_EQ(safe_constraint_handler.load(), OtherHandler);
    // Null is not stored as such: the default handler takes its place, so a report has a function
    // to call.
    EXPECT_EQ(set_constraint_handler_s(nullptr), OtherHandler);
    EXPECT_EQ(safe_constraint_handler.load(), dcdi_handler_s);
    EXPECT_EQ(set_constraint_handler_s(nullptr), dcdi_handler_s);
}

TEST_F(SafeLib, BothInvokersSetErrnoAndPassTheirArgumentsToTheOneHandler) {
    int marker = 0;
    // Both functions have the same type, so one loop covers them. The address of marker shows that
    // the pointer is passed through, where the checks of the other tests report null.
    for (auto invoke : {invoke_safe_mem_constraint_handler, invoke_safe_str_constraint_handler}) {
        g_reports.clear();
        errno = 0;
        invoke("message", &marker, EOVERFLOW);
        EXPECT_EQ(errno, EOVERFLOW);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].msg, "message");
        EXPECT_EQ(g_reports[0].ptr, &marker);
        EXPECT_EQ(g_reports[0].errnoSeen, EOVERFLOW);
    }
}

// Two counting handlers that several threads may enter at once, hence the atomics; the recording
// handler appends to a plain vector and could not be used this way.
std::atomic<int> g_countA{0};
std::atomic<int> g_countB{0};
void CountA(const char*, void*, errno_t) {
    g_countA.fetch_add(1);
}
void CountB(const char*, void*, errno_t) {
    g_countB.fetch_add(1);
}

// Four threads cause violations without pause while the main thread swaps the handler. A report
// must reach exactly one of the two handlers, so the counters have to add up to 4 * 2000 = 8000.
TEST_F(SafeLib, HandlerMayBeReplacedWhileOtherThreadsReport) {
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 2000;
    std::atomic<int> running{kThreads};
    std::atomic<bool> errnoWrong{false};
    g_countA = 0;
    g_countB = 0;
    // Must precede the threads, or the first reports would go to the fixture's recording handler
    // and be missing from the sum.
    set_constraint_handler_s(CountA);
    std::vector<std::thread> reporters;
    for (int t = 0; t < kThreads; ++t) {
        reporters.emplace_back([&] {
            char byte = 0;
            for (int i = 0; i < kCallsPerThread; ++i) {
                // The null destination makes each call one violation. errno belongs to the thread,
                // so the other reporters cannot disturb the value read here.
                if (memcpy_s(nullptr, 1, &byte, 1) != EINVAL || errno != EINVAL) errnoWrong = true;
            }
            running.fetch_sub(1);
        });
    }
    // Runs until the last thread has counted itself out, which keeps the swapping going while
    // reports arrive.
    for (bool a = false; running.load() > 0; a = !a) set_constraint_handler_s(a ? CountA : CountB);
    // The counters are final only after the joins, and the threads use locals of this function by
    // reference.
    for (std::thread& reporter : reporters) reporter.join();

    EXPECT_FALSE(errnoWrong.load());
    EXPECT_EQ(g_countA.load() + g_countB.load(), kThreads * kCallsPerThread);
}

// Collects what is written to standard error between construction and Finish().
class StderrCapture {
  public:
    // Flushing first sends text already buffered to the real standard error. The duplicated
    // descriptor keeps that target open, so Finish can bring it back.
    StderrCapture() : m_file(std::tmpfile()) {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(fileno(m_file), STDERR_FILENO);
    }
    // Brings standard error back even when a failed ASSERT leaves the test early; after an
    // explicit Finish it does nothing more.
    ~StderrCapture() { Finish(); }

    std::string Finish() {
        if (m_file == nullptr) return m_text;
        // Flushes while the descriptor still points at the file; after the switch, buffered text
        // would go to the real standard error and be missing here.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        // Both descriptors share one file position, which is at the end after the writes.
        std::rewind(m_file);
        char chunk[256];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, m_file)) > 0;) m_text.append(chunk, got);
        std::fclose(m_file);
        m_file = nullptr;
        return m_text;
    }

  private:
    FILE* m_file;
    int m_saved = -1;
    std::string m_text;
};

TEST(SafeLibDefaultHandler, WritesOneLinePerViolationToStandardError) {
    // Runs without the fixture, so it needs the handler that each earlier fixture test has put
    // back.
    ASSERT_EQ(safe_constraint_handler.load(), dcdi_handler_s);
    char dest[4] = {};
    StderrCapture capture;
    EXPECT_EQ(memcpy_s(nullptr, 4, "abc", 4), EINVAL);
    EXPECT_EQ(strncpy_s(dest, sizeof dest, "abcdef", 10), EOVERFLOW);
    // A null message prints as an empty text after the code.
    dcdi_handler_s(nullptr, nullptr, EINVAL);
    // The numbers in brackets are the Linux values of EINVAL, 22, and EOVERFLOW, 75.
    EXPECT_EQ(capture.Finish(),
              "DATA INCONSISTENCY/DATA CORRUPTION: (22) memcpy_s: dest is NULL\n"
              "DATA INCONSISTENCY/DATA CORRUPTION: (75) strncpy_s: copy was truncated (not enough space in "
              "dest)\n"
              "DATA INCONSISTENCY/DATA CORRUPTION: (22) \n");
    EXPECT_STREQ(dest, "abc");
}

TEST(SafeLibDefaultHandler, LevelZeroSilencesItButViolationsStillAnswerAndSetErrno) {
    ASSERT_EQ(safe_init_logger(0, nullptr), 0);
    StderrCapture capture;
    errno = 0;
    EXPECT_EQ(memset_s(nullptr, 4, 0, 4), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(capture.Finish(), "");
    // The level is process-wide; left at 0 it would silence the tests that follow.
    safe_init_logger(SAFE_LOG_LEVEL_ERROR, nullptr);
}

std::vector<std::string> g_logged;
// The logger hands over a format and its arguments unexpanded, so the text must be built here,
// before the argument list ends. A line is cut at 255 characters and a terminator.
void CollectLog(const char* format, va_list args) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    g_logged.emplace_back(line);
}

TEST(SafeLibDefaultHandler, LoggerCallbackReceivesTheMessagesItsLevelLetsThrough) {
    g_logged.clear();
    ASSERT_EQ(safe_init_logger(SAFE_LOG_LEVEL_ERROR, CollectLog), 0);
    StderrCapture capture;
    // Both s2 and the indicator are null, and only the indicator is reported, so it is tested
    // first.
    EXPECT_EQ(strcmp_s("abc", 8, nullptr, nullptr), EINVAL);
    // At the error level this message is dropped; after the level is raised to 2 the same call
    // gets through, so the text is collected once.
    safe_log(2, "level %d", 2);
    ASSERT_EQ(safe_init_logger(2, CollectLog), 0);
    safe_log(2, "level %d", 2);
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(g_logged,
              (std::vector<std::string>{
                  "DATA INCONSISTENCY/DATA CORRUPTION: (22) strcmp_s: indicator is null\n", "level 2"}));

    // A null callback sends messages to standard error again, which the second capture proves.
    safe_init_logger(SAFE_LOG_LEVEL_ERROR, nullptr);
    StderrCapture restored;
    safe_log(SAFE_LOG_LEVEL_ERROR, "back to %s\n", "stderr");
    EXPECT_EQ(restored.Finish(), "back to stderr\n");
}

}  // namespace
