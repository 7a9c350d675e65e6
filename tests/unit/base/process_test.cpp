/*
 * Runs real programs through ChildProcess and checks what comes back: lines of merged output, exit
 * statuses and the fate of a whole process tree. Several tests spawn a short command, drain it
 * with all_lines until read_line has nothing more, and then wait for the status. The shell's own
 * sleeps put events in a known order, such as a line end that arrives in two parts.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace qor::process {
namespace {

using namespace std::chrono_literals;

// An empty line is still an engaged optional, so it is kept; the loop stops only at an empty
// optional.
std::vector<std::string> all_lines(ChildProcess& child) {
  std::vector<std::string> lines;
  while (auto line = child.read_line()) lines.push_back(*line);
  return lines;
}

TEST(Process, MergesOutputAndPassesEnvironmentWithoutShell) {
  SpawnOptions options;
  // The word after the script becomes the shell's $0, which the script does not read. printf
  // leaves "last" without a line end, so what the final echo sends to standard error joins it as
  // "lastx y".
  options.argv = {"/bin/sh", "-c", "echo out; echo err 1>&2; printf 'crlf\\r\\nlast'; echo \"$ONLY_HERE\" >&2",
                  "ignored"};
  options.environment = Environment{{"ONLY_HERE", "x y"}, {"PATH", "/usr/bin:/bin"}};
  auto child = ChildProcess::spawn(options);
  EXPECT_EQ(all_lines(*child), (std::vector<std::string>{"out", "err", "crlf", "lastx y"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(Process, EachOfTheThreeLineEndsEndsALine) {
  // The "\r" of the second line comes alone at first: it must wait for a "\n" that may follow.
  auto child = ChildProcess::spawn(
      {.argv = {"/bin/sh", "-c", "printf 'a\\nb\\r'; sleep 0.2; printf '\\nprogress 1\\rprogress 2\\r\\rend\\r'"}});
  // The late "\n" completes the "\r" after "b" and adds no empty line. Of the two "\r" after
  // "progress 2", the second ends an empty line.
  EXPECT_EQ(all_lines(*child), (std::vector<std::string>{"a", "b", "progress 1", "progress 2", "", "end"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  auto child = ChildProcess::spawn({.argv = {"echo", "$HOME", "a;b", "`id`"}});
  EXPECT_EQ(all_lines(*child), (std::vector<std::string>{"$HOME a;b `id`"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(Process, StandardInputIsTheNullDevice) {
  // cat copies its input until end of file, which the null device gives at once.
  auto child = ChildProcess::spawn({.argv = {"/bin/cat"}});
  EXPECT_TRUE(all_lines(*child).empty());
  EXPECT_EQ(child->wait_for(5s), 0);
}

TEST(Process, MissingProgramFailsToStart) {
  EXPECT_THROW(ChildProcess::spawn({.argv = {"/nonexistent/tool"}}), std::system_error);
  EXPECT_THROW(ChildProcess::spawn({.argv = {"no-such-program-here"}}), std::system_error);
}

TEST(Process, ExitStatusAndSignals) {
  auto failing = ChildProcess::spawn({.argv = {"/bin/sh", "-c", "exit 3"}});
  EXPECT_EQ(failing->wait(), 3);
  auto sleeper = ChildProcess::spawn({.argv = {"/bin/sleep", "30"}});
  // This tests the optional, not the status: no value means the child was still running after 50
  // ms.
  EXPECT_FALSE(sleeper->wait_for(50ms));
  sleeper->kill();
  // Death by a signal is reported as the negated signal number, here 9 for SIGKILL.
  EXPECT_EQ(sleeper->wait_for(5s), -9);
  sleeper->kill();  // already reaped: nothing happens
}

TEST(Process, WaitFromTwoThreadsSeesTheSameStatus) {
  auto child = ChildProcess::spawn({.argv = {"/bin/sh", "-c", "sleep 0.2; exit 7"}});
  std::optional<int> other;
  std::thread waiter([&] { other = child->wait_for(10s); });
  EXPECT_EQ(child->wait(), 7);
  waiter.join();
  EXPECT_EQ(other, 7);
}

TEST(Process, DescendantsAreListedAndKilledButNotTheParent) {
  auto parent = ChildProcess::spawn({.argv = {"/bin/sh", "-c", "sh -c 'sleep 60' & sleep 60 & echo started; wait"}});
  // The shell prints "started" after launching both background jobs, so the search cannot begin
  // before they exist.
  ASSERT_EQ(parent->read_line(), "started");
  std::vector<int> found;
  for (int i = 0; i < 200 && found.size() < 3; ++i) {  // the grandchild may still be starting
    found = descendants(parent->pid());
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(found.size(), 3u);
  for (int pid : found) EXPECT_NE(kill_outright(pid), KillOutcome::already_gone);
  EXPECT_TRUE(parent->wait_for(10s).has_value());  // its children gone, the shell's wait returns
  EXPECT_FALSE(exists(parent->pid()));
  EXPECT_EQ(kill_outright(found.front()), KillOutcome::already_gone);
}

TEST(Process, NamesAndEnvironment) {
  auto child = ChildProcess::spawn({.argv = {"/bin/sleep", "30"}});
  EXPECT_EQ(name_of(child->pid()), "sleep");
  EXPECT_TRUE(exists(child->pid()));
  child->kill();
  child->wait();
  EXPECT_TRUE(current_environment().count("PATH"));
}

}  // namespace
}  // namespace qor::process
