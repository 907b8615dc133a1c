// The heap cannot give the map its screen: the program takes its orderly way
// out (every link written, one line naming the cause, status 1) instead of
// ending at once without a word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "control/program_fixture.h"

#if !defined(__SANITIZE_ADDRESS__)
namespace {
bool refuse_map_screen = false;  // the next allocation of an EGA screen's pixels fails
}  // namespace

// The sanitizers bring their own allocator; this replacement is for the plain build only.
void* operator new(std::size_t size) {
    if (refuse_map_screen && size == 640u * 350u) {
        refuse_map_screen = false;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#endif

namespace talvex::testing {
namespace {

TEST_F(ProgramTest, AMapTheHeapCannotHoldEndsInOrderSayingWhy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#else
    bytes(i_frame({"N0CALL", 0}, {"N1CALL", 5}, 0, 0));
    keys("v");
    Options options;
    options.show_intro = false;
    options.log_path = log_path.c_str();
    script_use(script);
    device = script_prepare_line(script, folder.string());
    options.device = device.c_str();
    monitor = std::make_unique<Monitor>(*host, options);
    monitor->map.probe_machine = false;
    monitor->map.machine_has = PresenterKind::window;
    refuse_map_screen = true;
    try {
        end = run_monitor(*monitor);
        ended = true;
    } catch (const ScriptEnded&) {
    }
    refuse_map_screen = false;
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.message.find("memoria esaurita"), std::string::npos) << end.message;
    EXPECT_EQ(std::count(end.message.begin(), end.message.end(), '\n'), 1) << end.message;
    ASSERT_EQ(log_lines().size(), 1u) << "the link is written";
    EXPECT_NE(log_lines()[0].find("N0CALL"), std::string::npos);
#endif
}

}  // namespace
}  // namespace talvex::testing
