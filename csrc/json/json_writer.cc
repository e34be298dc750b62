// The JSON writer of fixed layout, and the escaper that it shares with the parser.
#include <algorithm>
#include <charconv>
#include <limits>
#include <ostream>
#include <string>

#include "json/json.h"

namespace vexle::typing::text::json {

namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (const char byte : text) {
    if (const char letter = escape_letter(byte); letter != 0) {
      out += '\\';
      out += letter;
    } else {
      out += byte;
    }
  }
}

// True iff json_escape could have produced name: no byte of the escape set but the backslash, and
// every backslash starts one of its escapes.
bool is_escaped_form(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (escape_letter(name[i]) == 0) {
      continue;
    }
    if (name[i] != '\\' || i + 1 == name.size() || unescaped_byte(name[i + 1]) == 0) {
      return false;
    }
    ++i;
  }
  return true;
}

// Member names are held in escaped form and written as held. A name in any other form is escaped
// here, so that the text stays valid; it then reads back as its escaped form.
void append_name(std::string& out, std::string_view name) {
  if (is_escaped_form(name)) {
    out += name;
  } else {
    append_escaped(out, name);
  }
}

// std::to_chars gives the same text as printf's "%ld" and "%f" (nan, -nan, inf and -inf
// included), without depending on the locale. It writes straight into out: a buffer on the stack
// would sit in every frame of the writer's recursion.
template <typename Number, typename... Format>
void append_number(std::string& out, size_t longest, Number value, Format... format) {
  const size_t size = out.size();
  out.resize(size + longest);
  const auto end = std::to_chars(&out[size], &out[size] + longest, value, format...).ptr;
  out.resize(static_cast<size_t>(end - out.data()));
}

// "-9223372036854775808"
constexpr size_t kLongestInteger = 20;
// A minus, the integer digits of the largest double, a point and six decimals.
constexpr size_t kLongestFixed = 1 + std::numeric_limits<double>::max_exponent10 + 1 + 1 + 6;

}  // namespace

std::string json_escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  append_escaped(escaped, text);
  return escaped;
}

std::string json_unescape(std::string_view held) {
  std::string text;
  text.reserve(held.size());
  for (size_t i = 0; i < held.size(); ++i) {
    const char byte = held[i] == '\\' && i + 1 < held.size() ? unescaped_byte(held[i + 1]) : 0;
    if (byte != 0) {
      text += byte;
      ++i;
    } else {
      text += held[i];
    }
  }
  return text;
}

std::string JSON::dump(int depth, std::string tab) const {
  std::string out;
  write(out, depth, tab);
  return out;
}

void JSON::write(std::string& out, int64_t depth, std::string_view tab) const {
  switch (_kind) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Boolean:
      out += _payload.boolean ? "true" : "false";
      break;
    case Kind::Integer:
      append_number(out, kLongestInteger, _payload.integer);
      break;
    case Kind::Float:
      append_number(out, kLongestFixed, _payload.number, std::chars_format::fixed, 6);
      break;
    case Kind::String:
      out += '"';
      append_escaped(out, *_payload.string);
      out += '"';
      break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const JSON& element : *_payload.array) {
        if (!first) {
          out += ", ";
        }
        first = false;
        element.write(out, depth + 1, tab);
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      std::string pad;
      for (int64_t level = 0; level < depth && !tab.empty(); ++level) {
        pad += tab;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [name, value] : *_payload.object) {
        if (!first) {
          out += ",\n";
        }
        first = false;
        out += pad;
        out += '"';
        append_name(out, name);
        out += "\" : ";
        value.write(out, depth + 1, tab);
      }
      out += '\n';
      out.append(pad, std::min<size_t>(2, pad.size()));
      out += '}';
      break;
    }
  }
}

std::ostream& operator<<(std::ostream& stream, const JSON& value) {
  const std::string text = value.dump(1, "  ");
  return stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vexle::typing::text::json
