// Fuzz target for the model file's written layout.
//
// Property: for any text that WrittenLayout finds, the JSON reader writes no error line and gives
// the same outcome for the whole text as for without_members() with the members found: the same
// conversion error, or a document whose token members are those found (names unescaped, in
// order, counts cut to 32 bits) and which is otherwise the document of without_members().
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bm25/model_layout.h"
#include "fuzz_support.h"
#include "json/json.h"

namespace {

using fuzz_support::parser_error_lines;
using fuzz_support::require;
using vexle::typing::text::WrittenLayout;
using vexle::typing::text::json::JSON;

// The reader's document of text, or the message of the conversion error it threw.
std::pair<JSON, std::string> read(const std::string& text) {
  parser_error_lines().str("");
  std::pair<JSON, std::string> outcome;
  try {
    outcome.first = JSON::Load(text);
  } catch (const std::invalid_argument& error) {
    outcome.second = std::string("invalid argument ") + error.what();
  } catch (const std::out_of_range& error) {
    outcome.second = std::string("out of range ") + error.what();
  }
  require(parser_error_lines().str().empty(), "the reader wrote an error line");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const WrittenLayout layout(text);
  if (!layout.found()) {
    return 0;
  }
  auto [whole, whole_error] = read(text);
  auto [rest, rest_error] = read(layout.without_members());
  require(whole_error == rest_error, "different conversion errors");
  if (!whole_error.empty()) {
    return 0;
  }
  std::vector<std::pair<std::string, int32_t>> found;
  layout.for_each_member(
      [&](std::string_view token, int32_t count) { found.emplace_back(token, count); });
  std::vector<std::pair<std::string, int32_t>> read_members;
  for (const auto& [name, value] : whole["_doc_token_frequency"].object_members()) {
    bool ok = false;
    const int64_t count = value.read_integer(ok);
    require(ok, "a member that is not an integer");
    read_members.emplace_back(vexle::typing::text::json::json_unescape(name),
                              static_cast<int32_t>(static_cast<uint32_t>(count)));
  }
  require(found == read_members, "the members found are not those read");
  whole["_doc_token_frequency"] = vexle::typing::text::json::Object();
  require(whole.dump(1, "  ") == rest.dump(1, "  "), "the rest of the document differs");
  return 0;
}
