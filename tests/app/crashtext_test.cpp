/*
 * Pins the exact text of a crash report and the name of its log file, using fixed inputs so that
 * neither a real crash nor the clock is involved.
 */
#include <gtest/gtest.h>

#include "crash/crashtext.h"

TEST(CrashText, LinesInOrderWithAtMostThreeFrames) {
    // Five frames go in and three come out; those left at their defaults print N/A in each field.
    std::vector<crash::Frame> frames(5);
    frames[0] = {"TavoraServer", "Server::disconnect", "/src/app/Server.cpp", "42"};
    std::string text = crash::crashText(11, 0x1234, 1, frames);
    EXPECT_EQ(text,
              "ErrorCode:0000000B\r\n"
              "Address:00001234\r\n"
              "Flags:00000001\r\n"
              "Version:1.0.0.0831\r\n"
              "CallStack:\r\n"
              "Server::disconnect():[TavoraServer](File:/src/app/Server.cpp@Line42)\r\n"
              "N/A():[N/A](File:N/A@LineN/A)\r\n"
              "N/A():[N/A](File:N/A@LineN/A)\r\n");
}

TEST(CrashText, FileNameFromLocalTime) {
    EXPECT_EQ(crash::crashFileName(2026, 1, 2, 3, 4, 5), "crash-2026-01-02 03-04-05.log");
}
