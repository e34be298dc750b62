// The BM25 model file: the text that dump writes, the state that load leaves, and what a failed
// dump leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bm25/bm25.h"
#include "bm25_example_model.h"
#include "bm25_inspector.h"
#include "scratch_dir.h"

namespace vexle::typing::text {
namespace {

namespace fs = std::filesystem;
using Inspect = BM25Inspector;
using Frequencies = std::map<std::string, int32_t>;

// GoogleTest builds a new fixture for each test, so the scratch directory and the files in it are
// set up again every time. The tests that list the directory count on dumped.json being the only
// name that dumped() creates.
class ModelFile : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (_dir / name).string(); }
  // A file that cannot be opened reads as an empty string, not as an error, so a missing model
  // shows up as a failed text comparison.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every call writes to the same name, so a later dump replaces the earlier one. The failure
  // tests use this to put an old model in place before they dump over it.
  std::string dumped(const BM25& model) const {
    model.dump(path("dumped.json"));
    return read(path("dumped.json"));
  }

  // Must stay declared before _dir: members are initialized in declaration order, and _dir is a
  // reference obtained from this object.
  const ScratchDir _scratch{"model"};
  const fs::path& _dir = _scratch.path();
};

TEST_F(ModelFile, DumpWritesTheFixedLayout) {
  EXPECT_EQ(dumped(TrainedModel()),
            "{\n"
            "  \"_b\" : 0.750000,\n"
            "  \"_doc_count\" : 2,\n"
            "  \"_doc_length_average\" : 2.500000,\n"
            "  \"_doc_token_frequency\" : {\n"
            "    \"a\" : 2,\n"
            "    \"b\" : 2,\n"
            "    \"c\" : 1\n"
            "  },\n"
            "  \"_k1\" : 1.200000\n"
            "}");
  // With no documents there is no length to average: the file says 0.000000 rather than nan, which
  // the reader would refuse. The empty token object still gets its blank line.
  EXPECT_EQ(dumped(BM25(0.75, 1.2)),
            "{\n"
            "  \"_b\" : 0.750000,\n"
            "  \"_doc_count\" : 0,\n"
            "  \"_doc_length_average\" : 0.000000,\n"
            "  \"_doc_token_frequency\" : {\n"
            "\n"
            "  },\n"
            "  \"_k1\" : 1.200000\n"
            "}");
}

TEST_F(ModelFile, LoadRestoresWhatDumpWrote) {
  BM25 model(0.5, 2.0);
  model.train(BM25::StringTokens{"x", "北京", "x"});
  model.train(BM25::IntegerTokens{42, -7});
  // The lengths 3, 2 and 5 add up to 10 over 3 documents. The file keeps six decimals, so the
  // restored average is exactly 3.333333 and not the value held by the trained model.
  model.train(BM25::StringTokens{"x", "y", "z", "w", "v"});  // an average of 10/3
  BM25 restored(0.0, 0.0);
  restored.load(dumped(model));
  EXPECT_EQ(Inspect::b(restored), 0.5);
  EXPECT_EQ(Inspect::k1(restored), 2.0);
  EXPECT_EQ(Inspect::doc_count(restored), 3);
  EXPECT_EQ(Inspect::doc_length_average(restored), 3.333333);
  EXPECT_EQ(Inspect::frequencies(restored), Inspect::frequencies(model));
  EXPECT_EQ(restored.encode_query(BM25::IntegerTokens{42, 8}),
            model.encode_query(BM25::IntegerTokens{42, 8}));
}

// Every token comes back exactly, whatever its bytes; plain tokens are written as they are.
TEST_F(ModelFile, TokensOfAnyBytesRoundTrip) {
  BM25 model(0.75, 1.2);
  // The third token is six plain characters, a backslash followed by u00e9. It must come back as
  // those six and not as the one character that such an escape would name in JSON.
  BM25::StringTokens tokens = {"a\"b", "a\\b", "\\u00e9", "\\", "\"", "tab\there", "", "plain"};
  std::string bytes(256, '\0');
  // Each byte value becomes a token of its own, including control characters, NUL and bytes from
  // 0x80 up, which are not UTF-8 when alone. The backslash and the quote are already in the list,
  // so their count becomes 2.
  for (int i = 0; i < 256; ++i) {
    bytes[i] = static_cast<char>(i);
    tokens.emplace_back(&bytes[i], 1);
  }
  tokens.emplace_back(bytes);
  model.train(tokens);
  const std::string text = dumped(model);
  // The newline and the indent in the pattern tie the match to the start of a member line.
  EXPECT_NE(text.find("\n    \"plain\" : 1"), std::string::npos);
  EXPECT_NE(text.find("\n    \"a\\\"b\" : 1"), std::string::npos);
  BM25 restored(0.75, 1.2);
  restored.load(text);
  EXPECT_EQ(Inspect::frequencies(restored), Inspect::frequencies(model));
  EXPECT_EQ(dumped(restored), text);
}

// The first three documents have 7 tokens, so the file carries an average of 2.333333 and no
// total. After the other four, both models stand at 17 tokens over 7 documents and have to print
// the same average, 2.428571.
TEST_F(ModelFile, TrainingAfterALoadContinuesTheAverage) {
  const BM25::StringTokens documents[] = {
      {"a"},      {"a", "b", "c"}, {"b", "b", "x"}, {"c", "d", "e", "f", "g"},
      {"a", "q"}, {"z"},           {"a", "a"}};
  BM25 whole(0.75, 1.2);
  BM25 first_part(0.75, 1.2);
  for (size_t i = 0; i < std::size(documents); ++i) {
    whole.train(documents[i]);
    if (i < 3) {
      first_part.train(documents[i]);
    }
  }
  BM25 continued(0.75, 1.2);
  continued.load(dumped(first_part));
  for (size_t i = 3; i < std::size(documents); ++i) {
    continued.train(documents[i]);
  }
  EXPECT_EQ(dumped(continued), dumped(whole));
}

// Each case loads a text into the trained model (b 0.75, k1 1.2, N 2, A 2.5, a 2 b 2 c 1) and
// expects the message and the state that the failure leaves.
TEST_F(ModelFile, LoadFailuresLeaveTheStatedState) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // nullptr: no error
    int32_t doc_count;
    double average;
    double b;
    double k1;
    // The whole table after the load, not just the changes. Loaded counts overwrite and absent
    // tokens stay: in the merge case a goes from 2 to 7, b and c remain, and 4294967297 (2^32 + 1)
    // is cut to 32 bits, giving 1.
    Frequencies frequencies;
  };
  const Frequencies trained = {{"a", 2}, {"b", 2}, {"c", 1}};
  // The expected states show the order in which load fills the model: token counts, document
  // count, average, b, k1. The field that fails is left at zero, those before it keep their new
  // values and those after it their old ones. With b missing, the count is 4 and the average 1.5,
  // b is 0 and k1 is still 1.2. In the float count case a is already 5 and m is 0, while z is
  // never added.
  const Case cases[] = {
      {"empty", "", "json data should not be empty", 2, 2.5, 0.75, 1.2, trained},
      {"array", "[1, 2]", "load doc_count failed", 0, 2.5, 0.75, 1.2, trained},
      {"null", "null", "load doc_count failed", 0, 2.5, 0.75, 1.2, trained},
      {"bare number", "42 ", "load doc_count failed", 0, 2.5, 0.75, 1.2, trained},
      {"letters", "xyz", "load doc_count failed", 0, 2.5, 0.75, 1.2, trained},
      {"whitespace", "  \n", "load doc_count failed", 0, 2.5, 0.75, 1.2, trained},
      {"a path", "/tmp/model.json", "load doc_count failed", 0, 2.5, 0.75, 1.2, trained},
      {"count only", "{\"_doc_count\": 3}", "load doc_length_average failed", 3, 0.0, 0.75, 1.2,
       trained},
      {"count written as float", "{\"_doc_count\": 2.0}", "load doc_count failed", 0, 2.5, 0.75,
       1.2, trained},
      {"k1 written as integer",
       "{\"_doc_count\": 4, \"_doc_length_average\": 1.5, \"_b\": 0.5, \"_k1\": 1}",
       "load k1 failed", 4, 1.5, 0.5, 0.0, trained},
      {"b missing", "{\"_doc_count\": 4, \"_doc_length_average\": 1.5, \"_k1\": 1.0}",
       "load b failed", 4, 1.5, 0.0, 1.2, trained},
      {"float count",
       "{\"_doc_token_frequency\": {\"a\": 5, \"m\": 2.0, \"z\": 1}, \"_doc_count\": 9}",
       "load doc_token_frequency failed",
       2,
       2.5,
       0.75,
       1.2,
       {{"a", 5}, {"b", 2}, {"c", 1}, {"m", 0}}},
      {"token member not an object",
       "{\"_doc_token_frequency\": [1], \"_doc_count\": 1, \"_doc_length_average\": 1.5, "
       "\"_b\": 0.1, \"_k1\": 0.2}",
       nullptr, 1, 1.5, 0.1, 0.2, trained},
      {"merge, narrow, any order, extra members",
       "{\"_k1\": 2e0, \"_b\": 0.5, \"extra\": [true], \"_doc_length_average\": 4.25, "
       "\"_doc_count\": 7, \"_doc_token_frequency\": {\"a\": 7, \"new\": 4294967297, \"neg\": -3}}",
       nullptr,
       7,
       4.25,
       0.5,
       2.0,
       {{"a", 7}, {"b", 2}, {"c", 1}, {"new", 1}, {"neg", -3}}},
      {"infinite k1",
       "{\"_doc_count\": 2, \"_doc_length_average\": 2.5, \"_b\": 0.75, \"_k1\": inf}",
       "load k1 failed", 2, 2.5, 0.75, 0.0, trained},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BM25 model = TrainedModel();
    // The parser reports malformed text on stderr. The capture keeps those lines out of the test
    // log, and it has to be ended below before the next case can start another.
    testing::internal::CaptureStderr();
    try {
      model.load(c.text);
      EXPECT_EQ(c.message, nullptr);
    } catch (const std::runtime_error& error) {
      // Asserted first because building a std::string from a null message on the next line would
      // be undefined.
      ASSERT_NE(c.message, nullptr) << error.what();
      EXPECT_EQ(error.what(), std::string(c.message));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Inspect::doc_count(model), c.doc_count);
    EXPECT_EQ(Inspect::doc_length_average(model), c.average);
    EXPECT_EQ(Inspect::b(model), c.b);
    EXPECT_EQ(Inspect::k1(model), c.k1);
    EXPECT_EQ(Inspect::frequencies(model), c.frequencies);
  }
}

// These errors come from parsing the text, before any field is assigned. The first number exceeds
// 64 bits, the second has no digits, and the third, 1 followed by 400 zeros, is beyond the largest
// double (about 1.8e308).
TEST_F(ModelFile, NumberConversionErrorsChangeNothing) {
  BM25 model = TrainedModel();
  const std::string before = dumped(model);
  EXPECT_THROW(model.load("{\"_doc_token_frequency\": {\"a\": 99999999999999999999}}"),
               std::out_of_range);
  EXPECT_THROW(model.load("{\"_doc_count\": -}"), std::invalid_argument);
  EXPECT_THROW(model.load("{\"_b\": 1" + std::string(400, '0') + ".0}"), std::out_of_range);
  EXPECT_EQ(dumped(model), before);
}

TEST_F(ModelFile, DumpFailures) {
  const BM25 model = TrainedModel();
  try {
    model.dump(path("missing/model.json"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to dump: Unable to open file");
  }
  EXPECT_THROW(model.dump(_dir.string()), std::runtime_error);
  // Opening /dev/full succeeds but writing to it fails with ENOSPC, which exercises the write
  // error rather than the open error above.
  if (fs::exists("/dev/full")) {
    try {
      model.dump("/dev/full");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Failed to dump: Unable to write file (No space left on device)");
    }
  }
}

// A model whose file (about 400 KB) is written in more than one call.
BM25 LargeModel() {
  BM25 large(0.75, 1.2);
  std::vector<std::string> words;
  // The names are all different, so each adds a line to the file; a repeated token would only
  // raise a count.
  for (int i = 0; i < 20000; ++i) {
    words.push_back("token" + std::to_string(i));
  }
  large.train(BM25::StringTokens(words.begin(), words.end()));
  return large;
}

// A dump that fails halfway (here: past a file size limit) keeps the old model and leaves nothing.
TEST_F(ModelFile, FailedDumpKeepsThePreviousFile) {
  const BM25 large = LargeModel();
  const std::string old_text = dumped(TrainedModel());

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again afterwards without privileges.
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with
  // EFBIG instead, and dump can report it as an exception.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  EXPECT_THROW(large.dump(path("dumped.json")), std::runtime_error);
  // The limit is lifted before the signal handler is put back, so no write can meet the limit
  // while the default action is active.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(read(path("dumped.json")), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(_dir), fs::directory_iterator()), 1);
}

// A dump killed midway keeps the old model whole and, where the file system has unnamed files,
// leaves no file behind. The child kills itself with SIGKILL on its first write past a file size
// limit, so the kill always lands while the new file is being written.
TEST_F(ModelFile, KilledDumpLeavesNothingBehind) {
  // O_TMPFILE takes a directory and creates a file without a name in it; file systems that lack
  // this refuse the open.
  const int probe = open(_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) {
    GTEST_SKIP() << "no unnamed files in " << _dir;
  }
  close(probe);
  const BM25 large = LargeModel();
  const std::string old_text = dumped(TrainedModel());

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    struct sigaction kill_self = {};
    kill_self.sa_handler = [](int) { kill(getpid(), SIGKILL); };
    sigaction(SIGXFSZ, &kill_self, nullptr);
    struct rlimit limited;
    getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = 4096;
    // The limit and the handler belong to the child alone, so the parent has nothing to restore.
    setrlimit(RLIMIT_FSIZE, &limited);
    try {
      large.dump(path("dumped.json"));
    } catch (...) {
    }
    // Reached only if the dump was not killed. _exit ends the child without running destructors or
    // returning into the test runner, and the exit status makes the parent's signal check fail.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

  EXPECT_EQ(read(path("dumped.json")), old_text);
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(_dir)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"dumped.json"});
}

TEST_F(ModelFile, DumpReplacesThroughLinksAndKeepsPermissions) {
  // The old file comes from an untrained model, so its text is sure to differ from what the
  // trained model writes through the link.
  const std::string old_text = dumped(BM25(0.75, 1.2));
  ASSERT_EQ(chmod(path("dumped.json").c_str(), 0640), 0);
  fs::create_symlink(path("dumped.json"), path("link.json"));
  TrainedModel().dump(path("link.json"));
  // Renaming a new file onto the link's own path would turn the link into a regular file and leave
  // its target with the old text.
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_NE(read(path("dumped.json")), old_text);
  EXPECT_EQ(read(path("dumped.json")), read(path("link.json")));
  struct stat status;
  ASSERT_EQ(stat(path("dumped.json").c_str(), &status), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace vexle::typing::text
