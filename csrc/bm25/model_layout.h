// The model file's fixed layout, the JSON writer's layout of the model document: writing a model's
// text in it, and finding the token members in a text laid out that way, both without building a
// document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bm25/huge_pages.h"
#include "json/json.h"

namespace vexle::typing::text {

// Token members by name, as the model file holds them: names in escaped form.
using TokenMembers = LargeVector<std::pair<std::string_view, int32_t>>;

// The scalar members of the model file, each written in the format of its JSON kind.
struct ModelNumbers {
  double b;
  int64_t doc_count;
  double doc_length_average;
  double k1;
};

// The model file's text: the JSON writer's text of the document of these numbers and token members
// (sorted by name), without building that document.
LargeText model_text(const ModelNumbers& numbers, const TokenMembers& members);

// Recognises a text laid out exactly as dump writes it and finds its token members without
// building a document. Any other text (another layout, spacing or member order, escapes that the
// writer does not make, token names out of order, numbers that the writer does not write,
// trailing text) is not found(). For a text that is found(), the JSON reader's document of
// without_members() and the members here give the reader's document of the whole text, and the
// reader writes no error line for either.
class WrittenLayout {
 public:
  explicit WrittenLayout(std::string_view text);
  // The layout keeps views into the text: a temporary string would leave them dangling.
  explicit WrittenLayout(std::string&&) = delete;

  bool found() const { return _found; }
  size_t member_count() const { return _members.size(); }
  // The text with an empty token object in place of the members.
  std::string without_members() const;
  // Calls store(token, count) for each member in name order, with the token unescaped and the
  // count cut to its low 32 bits, as the encoder stores it.
  template <typename Store>
  void for_each_member(Store store) const {
    std::string unescaped;
    for (const Member& member : _members) {
      std::string_view name(member.name, member.length);
      if (member.escapes) {
        unescaped = json::json_unescape(name);
        name = unescaped;
      }
      store(name, member.count);
    }
  }

 private:
  // A member as found: its name as written (in escaped form), and the low 32 bits of its count.
  // Sixteen bytes, as a million of them are held at once.
  struct Member {
    const char* name;
    uint32_t length : 31;
    uint32_t escapes : 1;
    int32_t count;
  };

  bool literal(size_t& at, std::string_view expected) const;
  bool digits(size_t& at, size_t most) const;
  bool number(size_t& at) const;
  bool name(size_t& at, Member& member) const;
  bool count(size_t& at, int32_t& count) const;
  bool token_members(size_t& at);
  bool match();

  std::string_view _text;
  size_t _members_begin = 0;
  size_t _members_end = 0;
  LargeVector<Member> _members;
  bool _found = false;
};

}  // namespace vexle::typing::text
