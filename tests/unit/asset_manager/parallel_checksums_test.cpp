#include "asset_manager/common/checksum_pool.hpp"
#include "asset_manager/common/records.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

// Counts the reads of each file; safe on several threads.
struct ThreadSafeCountingChecksum {
  struct Counts {
    std::mutex mutex;
    std::map<fs::path, int> reads;
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();

  ChecksumFunction function() const {
    return [counts = counts](const fs::path& path) {
      {
        std::lock_guard lock(counts->mutex);
        ++counts->reads[path];
      }
      return calculate_checksum(path);
    };
  }
};

// Files of several read blocks give the digest of their bytes taken at once.
TEST(Checksum, SameDigestAcrossReadBlocks) {
  test::TempDir dir;
  for (const std::size_t size :
       {CHECKSUM_READ_SIZE - 1, CHECKSUM_READ_SIZE, CHECKSUM_READ_SIZE + 1, 3 * CHECKSUM_READ_SIZE + 4097}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (const unsigned char byte : digest) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", byte);
      hex += pair;
    }
    EXPECT_EQ(calculate_checksum(dir.write("f" + std::to_string(size), bytes)), hex) << size;
  }
}

// A working copy with every kind of difference, and files from a few bytes to a few megabytes, so
// that the workers overlap and finish out of walk order.
struct MixedWorkingCopy {
  test::TempDir dir;
  Index index{"Mixed", "/v/3", {}};
  std::set<fs::path> size_matches;

  MixedWorkingCopy() {
    for (int i = 0; i < 600; ++i) {
      const std::string local = "s" + std::to_string(i % 5) + "/t" + std::to_string(i % 11) + "/f" + std::to_string(i);
      const std::size_t size =
          i % 97 == 0 ? (std::size_t{1} << 20) * (1 + i % 3) : static_cast<std::size_t>(i * 37 % 5000);
      const std::string content(size, static_cast<char>('a' + i % 26));
      std::string other = content;
      if (!other.empty()) other[other.size() / 2] = '#';
      switch (i % 6) {
        case 0:  // unchanged
          add_indexed(local, content);
          size_matches.insert(dir / local);
          break;
        case 1:  // same size, one byte changed
          add_indexed(local, other.empty() ? "x" : content);
          dir.write(local, other.empty() ? "y" : other);
          size_matches.insert(dir / local);
          break;
        case 2:  // other size
          add_indexed(local, content);
          dir.write(local, content + "tail");
          break;
        case 3:  // only local
          dir.write(local, content);
          break;
        case 4:  // only in the index
          index.entries.push_back({local, "/v/3/files/" + local, 12, std::string(40, '0')});
          break;
        default:  // indexed, but ignored now
          add_indexed("Results/" + local, content);
      }
    }
  }

  void add_indexed(const std::string& local, const std::string& content) {
    const auto path = dir.write(local, content);
    index.entries.push_back(
        {local, "/v/3/files/" + local, static_cast<std::int64_t>(content.size()), calculate_checksum(path)});
  }
};

TEST(ParallelFindChanges, GivesExactlyTheSingleThreadedResult) {
  const MixedWorkingCopy copy;
  const auto rules = tvf_suite_ignore_rules();
  const auto single = copy.index.find_changes(copy.dir.path(), rules, calculate_checksum, 1);
  ASSERT_FALSE(single.added.empty());
  ASSERT_FALSE(single.modified.empty());
  ASSERT_FALSE(single.deleted.empty());

  for (const unsigned workers : {2U, 3U, 8U}) {
    ThreadSafeCountingChecksum counter;
    EXPECT_EQ(copy.index.find_changes(copy.dir.path(), rules, counter.function(), workers), single) << workers;
    std::set<fs::path> read;
    for (const auto& [path, count] : counter.counts->reads) {
      EXPECT_EQ(count, 1) << path;
      read.insert(path);
    }
    EXPECT_EQ(read, copy.size_matches) << workers;
  }
  EXPECT_EQ(copy.index.find_changes(copy.dir.path(), rules), single);
}

// Fails for the chosen files as an unreadable file would.
ChecksumFunction failing_for(std::set<fs::path> bad) {
  return [bad = std::move(bad)](const fs::path& path) {
    if (bad.contains(path)) {
      throw fs::filesystem_error("Unable to read file", path, std::make_error_code(std::errc::io_error));
    }
    return calculate_checksum(path);
  };
}

std::string failure_path(const std::function<void()>& action) {
  try {
    action();
  } catch (const fs::filesystem_error& error) {
    return error.path1().string();
  }
  return "no failure";
}

TEST(ParallelFindChanges, ReportsTheFailureThatComesFirstInWalkOrder) {
  const MixedWorkingCopy copy;
  const auto rules = tvf_suite_ignore_rules();
  std::vector<fs::path> walk_order;  // of the files that are read
  rules.for_each_noticed_file(copy.dir.path(), [&](const fs::directory_entry& file, const std::string&) {
    if (copy.size_matches.contains(file.path())) walk_order.push_back(file.path());
  });
  ASSERT_EQ(walk_order.size(), copy.size_matches.size());
  // The workers start the largest file first; when it fails as well as an earlier one, the
  // earlier one is reported, as one reader going through the walk would have met it first.
  const auto largest = *std::max_element(walk_order.begin(), walk_order.end(), [](const auto& a, const auto& b) {
    return fs::file_size(a) < fs::file_size(b);
  });
  const fs::path other = walk_order[0] == largest ? walk_order[1] : walk_order[0];
  const auto bad = failing_for({other, largest, walk_order.back()});
  const fs::path expected = walk_order[0] == largest ? largest : other;
  for (const unsigned workers : {1U, 2U, 4U}) {
    EXPECT_EQ(failure_path([&] { copy.index.find_changes(copy.dir.path(), rules, bad, workers); }), expected.string())
        << workers;
  }
}

TEST(ChecksumPool, RunsLargestFirstAndStartsNothingAfterAFailureInListOrder) {
  test::TempDir dir;
  const std::vector<ChecksumJob> jobs = {{dir.write("small-before", "a"), 1},
                                         {dir.write("big-failing", std::string(100, 'b')), 100},
                                         {dir.write("small-after", "c"), 1}};
  std::vector<fs::path> started;
  const auto outcomes = compute_checksums(
      jobs,
      [&](const fs::path& path) {
        started.push_back(path);
        return failing_for({jobs[1].path})(path);
      },
      1);
  EXPECT_EQ(started, (std::vector<fs::path>{jobs[1].path, jobs[0].path}));
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0].checksum, calculate_checksum(jobs[0].path));
  EXPECT_TRUE(outcomes[1].failure);
  EXPECT_FALSE(outcomes[2].checksum || outcomes[2].failure);
}

TEST(ChecksumPool, EveryJobOnceWhateverTheNumberOfWorkers) {
  test::TempDir dir;
  std::vector<ChecksumJob> jobs;
  for (int i = 0; i < 40; ++i) {
    const std::string content(static_cast<std::size_t>(i * 1000), static_cast<char>('a' + i % 26));
    jobs.push_back({dir.write("f" + std::to_string(i), content), content.size()});
  }
  for (const unsigned workers : {0U, 1U, 3U, 64U}) {
    ThreadSafeCountingChecksum counter;
    const auto outcomes = compute_checksums(jobs, counter.function(), workers);
    ASSERT_EQ(outcomes.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(outcomes[i].checksum, calculate_checksum(jobs[i].path)) << i;
      EXPECT_EQ(counter.counts->reads[jobs[i].path], 1) << i;
    }
  }
  EXPECT_TRUE(compute_checksums({}, calculate_checksum, 4).empty());
}

}  // namespace
}  // namespace qor::assets

namespace qor::assets {
namespace {

// A checksum function that tells when it has been called and, if asked, holds each call until
// released.
struct GatedChecksum {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<fs::path> started;
    bool open = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  ChecksumFunction function() const {
    return [state = state](const fs::path& path) {
      std::unique_lock lock(state->mutex);
      state->started.push_back(path);
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->open; });
      return std::string("sum of ") + path.filename().string();
    };
  }
  bool wait_for_starts(std::size_t count) const {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->started.size() >= count; });
  }
  void open() const {
    const std::lock_guard lock(state->mutex);
    state->open = true;
    state->changed.notify_all();
  }
};

TEST(ChecksumPool, HelpersStartWhileJobsAreStillBeingAdded) {
  GatedChecksum gate;
  ChecksumPool pool(gate.function(), 2);
  pool.add({"first", 1});
  pool.add({"second", 1});
  ASSERT_TRUE(gate.wait_for_starts(1));  // before finish(): a helper took the first
  EXPECT_EQ(gate.state->started.front(), "first");
  pool.add({"third", 5});
  gate.open();
  const auto outcomes = pool.finish();
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0].checksum, "sum of first");
  EXPECT_EQ(outcomes[1].checksum, "sum of second");
  EXPECT_EQ(outcomes[2].checksum, "sum of third");
}

// A folder with one file to read starts no thread for it.
TEST(ChecksumPool, ASingleJobRunsOnTheCallingThread) {
  std::thread::id ran_on;
  ChecksumPool pool(
      [&](const fs::path&) {
        ran_on = std::this_thread::get_id();
        return std::string("sum");
      },
      8);
  pool.add({"only", 1});
  ASSERT_EQ(pool.finish().size(), 1U);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Helpers waiting for jobs, or busy with one, end with the pool (a walk that failed never
// calls finish()); the jobs not started are dropped.
TEST(ChecksumPool, LeftWithoutFinishingItEndsItsHelpers) {
  { ChecksumPool idle(calculate_checksum, 4); }
  GatedChecksum gate;
  {
    ChecksumPool pool(gate.function(), 3);
    for (int i = 0; i < 50; ++i) pool.add({"f" + std::to_string(i), 1});
    ASSERT_TRUE(gate.wait_for_starts(2));
    gate.open();
  }
  const std::set<fs::path> distinct(gate.state->started.begin(), gate.state->started.end());
  EXPECT_EQ(distinct.size(), gate.state->started.size());
}

}  // namespace
}  // namespace qor::assets
