// The model file's fixed layout, for the token members: writing them into the JSON writer's text
// of the model, and finding them in a text laid out that way without building a document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bm25/json.h"

namespace vexle::typing::text {

// The bytes that json_escape writes as a two-character escape.
inline constexpr std::string_view kEscapedBytes("\b\t\n\f\r\"\\", 7);

// Token members by name, as the model file holds them: names in escaped form.
using TokenMembers = std::vector<std::pair<std::string_view, int32_t>>;

// The text of the model given by the JSON writer's text of it with an empty token object, with
// the members (sorted by name) written into that object in the writer's layout. The same text as
// the writer gives for the whole document, without an object of a member a token.
std::string with_token_members(const std::string& empty_model, const TokenMembers& members);

// Recognises a text laid out exactly as dump writes it and finds its token members without
// building a document. Any other text (another layout, spacing or member order, escapes that the
// writer does not make, token names out of order, numbers that the writer does not write,
// trailing text) is not found(). For a text that is found(), the JSON reader's document of
// without_members() and the members here give the reader's document of the whole text, and the
// reader writes no error line for either.
class WrittenLayout {
 public:
  explicit WrittenLayout(std::string_view text);

  bool found() const { return _found; }
  size_t member_count() const { return _member_count; }
  // The text with an empty token object in place of the members.
  std::string without_members() const;
  // Calls store(token, count) for each member in name order, with the token unescaped.
  template <typename Store>
  void for_each_member(Store store) const {
    size_t at = _members_begin;
    std::string unescaped;
    for (size_t i = 0; i < _member_count; ++i) {
      std::string_view name;
      int64_t count = 0;
      bool escapes = false;
      member(at, name, escapes, count);
      at += kMemberSeparator.size();
      if (escapes) {
        unescaped = json::json_unescape(name);
        name = unescaped;
      }
      store(name, count);
    }
  }

 private:
  static constexpr std::string_view kMemberSeparator = ",\n";

  bool literal(size_t& at, std::string_view expected) const;
  bool digits(size_t& at, size_t most) const;
  bool number(size_t& at) const;
  bool name(size_t& at, std::string_view& name, bool& escapes) const;
  bool count(size_t& at, int64_t& count) const;
  bool member(size_t& at, std::string_view& name, bool& escapes, int64_t& count) const;
  bool match();

  std::string_view _text;
  size_t _members_begin = 0;
  size_t _members_end = 0;
  size_t _member_count = 0;
  bool _found = false;
};

}  // namespace vexle::typing::text
