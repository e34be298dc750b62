// The JSON value: its storage by kind, copies and moves, subscripts and typed reads.
#include <stdexcept>
#include <string>
#include <utility>

#include "json/json.h"

namespace vexle::typing::text::json {

// `_kind` tells which `_payload` member is live. Object, Array and String hold an owning heap
// pointer, the other kinds hold their value inline, so the two fields must change together.
JSON::JSON() noexcept : _kind(Kind::Null), _payload{0} {}

JSON::JSON(std::string text) : JSON() { *this = std::move(text); }

JSON::JSON(const char* text) : JSON() { *this = text; }

JSON::JSON(const JSON& other) : JSON() {
  switch (other._kind) {
    case Kind::Object:
      _payload.object = new ObjectMap(*other._payload.object);
      break;
    case Kind::Array:
      _payload.array = new ArrayElements(*other._payload.array);
      break;
    case Kind::String:
      _payload.string = new std::string(*other._payload.string);
      break;
    default:
      _payload = other._payload;
      break;
  }
  // The kind is set last: if an allocation above throws, the destructor still runs after the
  // delegated constructor and must find Null, with nothing to delete.
  _kind = other._kind;
}

JSON::JSON(JSON&& other) noexcept : _kind(other._kind), _payload(other._payload) {
  other._kind = Kind::Null;
  other._payload.integer = 0;
}

// Copies before releasing, so that assigning a value from inside itself is safe.
JSON& JSON::operator=(const JSON& other) {
  if (this != &other) {
    *this = JSON(other);
  }
  return *this;
}

// Detaches the source before releasing, so that moving a member into its own object is safe.
JSON& JSON::operator=(JSON&& other) noexcept {
  const Kind kind = other._kind;
  const Payload payload = other._payload;
  other._kind = Kind::Null;
  other._payload.integer = 0;
  // On self-move `other` is already Null here, so nothing is freed and the saved kind and payload
  // go back in place.
  release();
  _kind = kind;
  _payload = payload;
  return *this;
}

JSON::~JSON() { release(); }

void JSON::release() noexcept {
  switch (_kind) {
    case Kind::Object:
      delete _payload.object;
      break;
    case Kind::Array:
      delete _payload.array;
      break;
    case Kind::String:
      delete _payload.string;
      break;
    default:
      break;
  }
  _kind = Kind::Null;
  _payload.integer = 0;
}

void JSON::set_kind(Kind kind) {
  // An unchanged kind keeps its contents, which lets the subscripts call this on each access
  // without emptying the container.
  if (_kind == kind) {
    return;
  }
  Payload fresh{0};
  switch (kind) {
    case Kind::Object:
      fresh.object = new ObjectMap();
      break;
    case Kind::Array:
      fresh.array = new ArrayElements();
      break;
    case Kind::String:
      fresh.string = new std::string();
      break;
    default:
      break;
  }
  // The new storage exists before the old is freed, so a throwing allocation leaves the value as
  // it was.
  release();
  _kind = kind;
  _payload = fresh;
}

// Can be noexcept because set_kind allocates only for Object, Array and String.
JSON& JSON::assign_integer(int64_t value) noexcept {
  set_kind(Kind::Integer);
  _payload.integer = value;
  return *this;
}

JSON& JSON::assign_float(double value) noexcept {
  set_kind(Kind::Float);
  _payload.number = value;
  return *this;
}

JSON& JSON::assign_boolean(bool value) noexcept {
  set_kind(Kind::Boolean);
  _payload.boolean = value;
  return *this;
}

JSON& JSON::operator=(std::string text) {
  set_kind(Kind::String);
  *_payload.string = std::move(text);
  return *this;
}

JSON& JSON::operator=(const char* text) { return *this = std::string(text); }

// A value of another kind is discarded and becomes an empty object; an absent name is inserted as
// Null.
JSON& JSON::operator[](std::string_view name) {
  set_kind(Kind::Object);
  ObjectMap& members = *_payload.object;
  // Names that arrive in order, as in text that this writer produced, go straight to the end.
  if (members.empty() || members.rbegin()->first < name) {
    return members.emplace_hint(members.end(), name, JSON())->second;
  }
  // With "a" and "c" held, "b" finds "c", differs from it, and is inserted just before it.
  const auto found = members.lower_bound(name);
  if (found != members.end() && found->first == name) {
    return found->second;
  }
  return members.emplace_hint(found, name, JSON())->second;
}

// Writing index 4 of an empty array makes five elements, the first four Null.
JSON& JSON::operator[](size_t index) {
  set_kind(Kind::Array);
  ArrayElements& elements = *_payload.array;
  if (index >= elements.size()) {
    // Also keeps `index + 1` from wrapping to 0 for the largest size_t.
    if (index >= elements.max_size()) {
      throw std::length_error("JSON array index out of reach");
    }
    elements.resize(index + 1);
  }
  return elements[index];
}

// Kinds are not converted: a Float 3.0 gives 0 with `ok` false.
int64_t JSON::read_integer(bool& ok) const noexcept {
  ok = _kind == Kind::Integer;
  return ok ? _payload.integer : 0;
}

double JSON::read_float(bool& ok) const noexcept {
  ok = _kind == Kind::Float;
  return ok ? _payload.number : 0.0;
}

std::string JSON::escaped_text() const {
  return _kind == Kind::String ? json_escape(*_payload.string) : std::string();
}

JSON::Members JSON::object_members() const noexcept {
  if (_kind != Kind::Object) {
    // Two value-initialised iterators compare equal, so a non-object yields an empty range.
    return Members(ObjectMap::const_iterator(), ObjectMap::const_iterator());
  }
  return Members(_payload.object->cbegin(), _payload.object->cend());
}

JSON Object() {
  JSON value;
  value.set_kind(JSON::Kind::Object);
  return value;
}

// Without elements this dumps as "[]", whereas a default JSON dumps as "null".
JSON Array() {
  JSON value;
  value.set_kind(JSON::Kind::Array);
  return value;
}

}  // namespace vexle::typing::text::json
