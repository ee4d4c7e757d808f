/*
 * Checks run_on_named_thread, which runs a body on a thread of its own with the asked name and
 * stack size and reports how it ended: ThreadEnd::Returned, ThreadEnd::Failed when the body threw,
 * or an error with the system's text when no thread could start. The first test reads the name and
 * stack from inside the body.
 */
#include "shell/named_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

using namespace qvlt;

TEST(NamedThread, RunsTheBodyOnAThreadOfItsOwnWithTheNameAndStackAsked)
{
    std::thread::id ran_on;
    std::size_t stack = 0;
    char name[32] = {};
    auto ended = run_on_named_thread(config_thread_name, config_thread_stack, [&] {
        ran_on = std::this_thread::get_id();
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, ThreadEnd::Returned);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // At least 8 MiB (8,388,608 bytes), and not exactly that, since the system may give more than
    // was asked.
    EXPECT_GE(stack, std::size_t(8 * 1024 * 1024));
    EXPECT_STREQ(name, "qvlt-config");
}

TEST(NamedThread, ReportsABodyThatEndedInAFatalError)
{
    auto ended = run_on_named_thread("qvlt-failing", 1 << 20, [] { throw std::runtime_error("out of memory"); });
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, ThreadEnd::Failed);
}

TEST(NamedThread, GivesTheSystemsTextWhenTheThreadCannotStart)
{
    // A stack below the system's minimum is refused before any thread exists.
    bool ran = false;
    auto ended = run_on_named_thread("qvlt-tiny", 1, [&] { ran = true; });
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error_text(), "Invalid argument");
    EXPECT_FALSE(ran);
}
