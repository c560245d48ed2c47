// SPDX-License-Identifier: MIT
#include "platform/KeyedArchiver.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace pelto::platform {
namespace {

// Layout: "PLTA" version(1 byte) value. A value is one tag byte followed by its payload; all
// integers are little-endian; lengths and counts are 32-bit.
constexpr std::uint8_t MAGIC[4] = {'P', 'L', 'T', 'A'};
// The header is the four magic bytes plus one version byte, 5 bytes in all; the reader checks both
// and then skips exactly this many.
constexpr std::size_t HEADER_SIZE = sizeof(MAGIC) + 1;

// These numbers are the byte form itself: the reader rejects any tag byte outside this set, so
// renumbering or reusing one makes existing archives unreadable. Booleans use two tags and carry
// no payload.
enum Tag : std::uint8_t {
  TAG_STRING = 1,
  TAG_INTEGER = 2,
  TAG_REAL = 3,
  TAG_FALSE = 4,
  TAG_TRUE = 5,
  TAG_DATE = 6,
  TAG_DATA = 7,
  TAG_ARRAY = 8,
  TAG_DICTIONARY = 9,
};

// Every length and count is written as a 32-bit little-endian integer, which is why encoding
// refuses sizes above MAX_LENGTH.
constexpr std::size_t LENGTH_SIZE = 4;
// An element of {key: [elements]} sits inside two containers.
constexpr std::size_t kListElementDepth = 2;
// Caps the reserve made from a count read from the bytes, so a damaged count cannot ask for a
// large allocation before any element is read; past this the vector grows as elements arrive.
constexpr std::uint32_t RESERVE_LIMIT = 1024;
// The largest value a 32-bit length field can hold, 4294967295.
constexpr std::uint64_t MAX_LENGTH = std::numeric_limits<std::uint32_t>::max();

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// On big-endian hosts reverses the bytes of `v`, and on little-endian hosts returns it unchanged.
// Reversing twice restores the value, so the reader uses the same function to turn stored bytes
// back into native order.
template <class T>
T toLittleEndian(T v) {
  if constexpr (std::endian::native == std::endian::big) {
    auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(v);
    std::reverse(bytes.begin(), bytes.end());
    return std::bit_cast<T>(bytes);
  }
  return v;
}

// First pass: the exact size, so the second pass writes into one allocation without checks.
std::optional<std::size_t> encodedSize(const Value& value, std::size_t depth) {
  // Must agree byte for byte with Writer::value, because archive allocates exactly this much and
  // the writer does not check bounds. Example: the string "ab" costs 1 tag + 4 length + 2 = 7
  // bytes; an array holding it and true costs 1 + 4 + 7 + 1 = 13.
  switch (value.type()) {
    case Value::Type::string: {
      auto n = value.stringIf()->size();
      if (n > MAX_LENGTH) return std::nullopt;
      return 1 + LENGTH_SIZE + n;
    }
    case Value::Type::data: {
      auto n = value.dataIf()->size();
      if (n > MAX_LENGTH) return std::nullopt;
      return 1 + LENGTH_SIZE + n;
    }
    case Value::Type::integer:
    case Value::Type::real:
    case Value::Type::date:
      return 1 + 8;
    case Value::Type::boolean:
      return 1;
    case Value::Type::array: {
      // `depth` counts the enclosing containers; a container at MAX_NESTING_DEPTH is refused here
      // just as Reader::array and Reader::dictionary refuse it, so whatever is sized here decodes
      // again.
      if (depth >= KeyedArchiver::MAX_NESTING_DEPTH) return std::nullopt;
      const auto& array = *value.arrayIf();
      if (array.size() > MAX_LENGTH) return std::nullopt;
      std::size_t total = 1 + LENGTH_SIZE;
      for (const auto& element : array) {
        auto size = encodedSize(element, depth + 1);
        if (!size) return std::nullopt;
        total += *size;
      }
      return total;
    }
    case Value::Type::dictionary: {
      if (depth >= KeyedArchiver::MAX_NESTING_DEPTH) return std::nullopt;
      const auto& dictionary = *value.dictionaryIf();
      if (dictionary.size() > MAX_LENGTH) return std::nullopt;
      std::size_t total = 1 + LENGTH_SIZE;
      for (const auto& [key, element] : dictionary) {
        if (key.size() > MAX_LENGTH) return std::nullopt;
        auto size = encodedSize(element, depth + 1);
        if (!size) return std::nullopt;
        // Each entry costs a 4-byte key length, the key bytes and the element. Example: {"k": 5}
        // is 1 + 4 + (4 + 1 + 9) = 19 bytes.
        total += LENGTH_SIZE + key.size() + *size;
      }
      return total;
    }
  }
  // Reached only for a type the switch does not list.
  return std::nullopt;
}

// Writes into a buffer already sized by encodedSize or listElementsOffset and does no bounds
// checks, so the caller must allocate the exact size first.
class Writer {
 public:
  explicit Writer(std::uint8_t* out) : out_(out) {}

  void value(const Value& value) {
    switch (value.type()) {
      case Value::Type::string:
        // Strings and data share one layout: tag, 32-bit length, then the raw bytes.
        bytes(TAG_STRING, value.stringIf()->data(), value.stringIf()->size());
        break;
      case Value::Type::data:
        bytes(TAG_DATA, value.dataIf()->data(), value.dataIf()->size());
        break;
      case Value::Type::integer:
        byte(TAG_INTEGER);
        fixed(toLittleEndian(*value.integerIf()));
        break;
      case Value::Type::real:
        byte(TAG_REAL);
        // A real is stored as the 64-bit pattern of the double; the reader bit_casts it back, so
        // the value round-trips exactly, NaN payloads included.
        fixed(toLittleEndian(std::bit_cast<std::uint64_t>(*value.realIf())));
        break;
      case Value::Type::date:
        byte(TAG_DATE);
        // Dates are stored as signed 64-bit milliseconds since 1970.
        fixed(toLittleEndian(static_cast<std::int64_t>(millisecondsSince1970(*value.dateIf()))));
        break;
      case Value::Type::boolean:
        byte(*value.booleanIf() ? TAG_TRUE : TAG_FALSE);
        break;
      case Value::Type::array:
        byte(TAG_ARRAY);
        // The count fits the 32-bit field only because encodedSize has already refused larger
        // containers; `length` would truncate it.
        length(value.arrayIf()->size());
        for (const auto& element : *value.arrayIf()) this->value(element);
        break;
      case Value::Type::dictionary:
        byte(TAG_DICTIONARY);
        length(value.dictionaryIf()->size());
        // Entries go out in the dictionary's iteration order, and Reader::dictionary accepts only
        // strictly ascending keys, so a round trip relies on that order being ascending.
        for (const auto& [key, element] : *value.dictionaryIf()) {
          length(key.size());
          raw(key.data(), key.size());
          this->value(element);
        }
        break;
    }
  }

  void header() {
    raw(MAGIC, sizeof(MAGIC));
    byte(KeyedArchiver::FORMAT_VERSION);
  }

  // What `value` writes for {key: [count elements]} before the elements.
  void listHead(std::string_view key, std::size_t count) {
    byte(TAG_DICTIONARY);
    length(1);
    length(key.size());
    raw(key.data(), key.size());
    byte(TAG_ARRAY);
    length(count);
  }

  // Copies an element's bytes as given; nothing checks that they are a valid value.
  void append(std::span<const std::uint8_t> bytes) { raw(bytes.data(), bytes.size()); }

 private:
  void byte(std::uint8_t b) { *out_++ = b; }
  void raw(const void* p, std::size_t n) {
    // An empty buffer may have a null data pointer, and memcpy needs valid pointers even for zero
    // bytes, so nothing is copied then.
    if (n != 0) std::memcpy(out_, p, n);
    out_ += n;
  }
  template <class T>
  void fixed(T v) {
    raw(&v, sizeof(v));
  }
  void length(std::size_t n) { fixed(toLittleEndian(static_cast<std::uint32_t>(n))); }
  void bytes(std::uint8_t tag, const void* p, std::size_t n) {
    byte(tag);
    length(n);
    raw(p, n);
  }

  std::uint8_t* out_;
};

class Reader {
 public:
  // `p_` only moves forward and never passes `end_`: every read checks what is left before
  // touching bytes and returns false instead of reading short.
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

  bool header() {
    // The header needs at least 5 bytes, the magic and exactly FORMAT_VERSION; any other version
    // is rejected.
    if (remaining() < HEADER_SIZE || std::memcmp(p_, MAGIC, sizeof(MAGIC)) != 0) return false;
    if (p_[sizeof(MAGIC)] != KeyedArchiver::FORMAT_VERSION) return false;
    p_ += HEADER_SIZE;
    return true;
  }

  bool atEnd() const { return p_ == end_; }
  const std::uint8_t* position() const { return p_; }

  // The head of a one-entry dictionary {key: [...]}: true with `count` the number of elements
  // when the bytes start so.
  bool listHead(std::string_view key, std::uint32_t& count) {
    std::uint8_t tag;
    std::uint32_t entries;
    std::string_view name;
    // Exactly one entry is required, so an archive holding other keys besides the list fails here.
    if (!byte(tag) || tag != TAG_DICTIONARY || !length(entries) || entries != 1) return false;
    if (!sized(name) || name != key || !byte(tag) || tag != TAG_ARRAY || !length(count)) return false;
    // Example: a count of 10 with 6 bytes left cannot be real and fails before anything is
    // reserved.
    return count <= remaining();  // every element takes at least its tag byte
  }

  // `depth` counts the containers around the value being read.
  bool value(Value& out, std::size_t depth) {
    std::uint8_t tag;
    if (!byte(tag)) return false;
    switch (tag) {
      case TAG_STRING: {
        std::string_view bytes;
        if (!sized(bytes)) return false;
        out = Value(std::string(bytes));
        return true;
      }
      case TAG_DATA: {
        std::string_view bytes;
        if (!sized(bytes)) return false;
        // The view points into the input buffer; its bytes are copied into the new Data.
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
        out = Value(Data(first, first + bytes.size()));
        return true;
      }
      case TAG_INTEGER: {
        std::int64_t v;
        if (!fixed(v)) return false;
        out = Value(v);
        return true;
      }
      case TAG_REAL: {
        std::uint64_t bits;
        if (!fixed(bits)) return false;
        out = Value(std::bit_cast<double>(bits));
        return true;
      }
      case TAG_DATE: {
        std::int64_t milliseconds;
        if (!fixed(milliseconds)) return false;
        out = Value(dateFromMillisecondsSince1970(milliseconds));
        return true;
      }
      case TAG_FALSE:
      case TAG_TRUE:
        // The tag itself carries the boolean; there is no payload byte.
        out = Value(tag == TAG_TRUE);
        return true;
      case TAG_ARRAY:
        return array(out, depth);
      case TAG_DICTIONARY:
        return dictionary(out, depth);
      // Any unknown tag, 0 included, makes the whole archive malformed.
      default:
        return false;
    }
  }

 private:
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  bool byte(std::uint8_t& out) {
    if (p_ == end_) return false;
    out = *p_++;
    return true;
  }

  template <class T>
  bool fixed(T& out) {
    if (remaining() < sizeof(T)) return false;
    std::memcpy(&out, p_, sizeof(T));
    // The same byte reversal that wrote the value turns it back into native order.
    out = toLittleEndian(out);
    p_ += sizeof(T);
    return true;
  }

  bool length(std::uint32_t& out) { return fixed(out); }

  // A length-prefixed byte run, checked against what is left before anything is allocated.
  bool sized(std::string_view& out) {
    std::uint32_t n;
    // Checked before the view is made: a length of 0xFFFFFFFF with 10 bytes left fails instead of
    // reading past the end.
    if (!length(n) || n > remaining()) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

  bool array(Value& out, std::size_t depth) {
    std::uint32_t count;
    if (depth >= KeyedArchiver::MAX_NESTING_DEPTH || !length(count)) return false;
    // Every element takes at least its tag byte. Memory grows only with elements actually
    // read, so nested containers that each claim the whole rest cannot multiply allocations.
    if (count > remaining()) return false;
    Value::Array elements;
    elements.reserve(std::min<std::uint32_t>(count, RESERVE_LIMIT));
    for (std::uint32_t i = 0; i < count; ++i) {
      // The element is constructed first and decoded in place; on failure the partly filled vector
      // is discarded with the result.
      if (!value(elements.emplace_back(), depth + 1)) return false;
    }
    out = Value(std::move(elements));
    return true;
  }

  bool dictionary(Value& out, std::size_t depth) {
    std::uint32_t count;
    if (depth >= KeyedArchiver::MAX_NESTING_DEPTH || !length(count)) return false;
    // Every entry takes at least a key length and a tag byte.
    if (count > remaining() / (LENGTH_SIZE + 1)) return false;
    Value::Dictionary entries;
    std::string_view previous;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string_view key;
      if (!sized(key)) return false;
      // Keys are written in ascending order; anything else (including duplicates) is damage.
      if (i != 0 && !(previous < key)) return false;
      previous = key;
      // Keys arrive in ascending order, just checked, so each new entry goes at the end and the
      // hint matches it.
      auto it = entries.emplace_hint(entries.end(), std::string(key), Value());
      if (!value(it->second, depth + 1)) return false;
    }
    out = Value(std::move(entries));
    return true;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace

// Sizes first, then allocates once and writes header and value; an allocation failure gives no
// value instead of throwing. Example: archiving true gives 5 + 1 = 6 bytes.
std::optional<Data> KeyedArchiver::archive(const Value& value) noexcept {
  try {
    auto size = encodedSize(value, 0);
    if (!size) return std::nullopt;
    Data out(HEADER_SIZE + *size);
    Writer writer(out.data());
    writer.header();
    writer.value(value);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Value> KeyedArchiver::unarchive(const Data& data) noexcept {
  return unarchive(data.data(), data.size());
}

std::optional<Value> KeyedArchiver::unarchive(const std::uint8_t* bytes, std::size_t size) noexcept {
  try {
    if (bytes == nullptr) return std::nullopt;
    Reader reader(bytes, size);
    Value root;
    // The root must use up every byte; anything trailing it makes the archive malformed.
    if (!reader.header() || !reader.value(root, 0) || !reader.atEnd()) return std::nullopt;
    return root;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Data> KeyedArchiver::archiveElement(const Value& value) noexcept {
  try {
    // Sized at the depth it will have inside {key: [...]}, the same depth unarchiveList decodes
    // at, so an element accepted here is also within the limit once listed. No header is written.
    auto size = encodedSize(value, kListElementDepth);
    if (!size) return std::nullopt;
    Data out(*size);
    Writer(out.data()).value(value);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::size_t KeyedArchiver::listElementsOffset(std::string_view key) noexcept {
  // 5 header + 1 dictionary tag + 4 entry count + 4 key length + key + 1 array tag + 4 array
  // count. Example: for "items" that is 5 + 1 + 4 + 4 + 5 + 1 + 4 = 24.
  return HEADER_SIZE + 1 + LENGTH_SIZE + LENGTH_SIZE + key.size() + 1 + LENGTH_SIZE;
}

std::optional<std::vector<KeyedArchiver::ListElement>> KeyedArchiver::unarchiveList(
    std::span<const std::uint8_t> bytes, std::string_view key) noexcept {
  try {
    if (bytes.data() == nullptr) return std::nullopt;
    Reader reader(bytes.data(), bytes.size());
    std::uint32_t count = 0;
    if (!reader.header() || !reader.listHead(key, count)) return std::nullopt;
    std::vector<ListElement> elements;
    elements.reserve(std::min<std::uint32_t>(count, RESERVE_LIMIT));
    for (std::uint32_t i = 0; i < count; ++i) {
      auto& element = elements.emplace_back();
      // Offsets count from the start of `bytes`, header included, so the first element starts at
      // listElementsOffset(key) and each later one at the previous offset plus its size.
      element.offset = static_cast<std::size_t>(reader.position() - bytes.data());
      if (!reader.value(element.value, kListElementDepth)) return std::nullopt;
      element.size = static_cast<std::size_t>(reader.position() - bytes.data()) - element.offset;
    }
    // Bytes after the last counted element make the list malformed.
    if (!reader.atEnd()) return std::nullopt;
    return elements;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Data> KeyedArchiver::archiveList(std::string_view key,
                                               std::span<const std::span<const std::uint8_t>> elements) noexcept {
  try {
    // The key and the element count must fit 32-bit fields; element sizes are not checked.
    if (key.size() > MAX_LENGTH || elements.size() > MAX_LENGTH) return std::nullopt;
    std::size_t size = listElementsOffset(key);
    // The exact total: the fixed prefix plus each element's bytes.
    for (const auto& element : elements) size += element.size();
    Data out(size);
    Writer writer(out.data());
    writer.header();
    writer.listHead(key, elements.size());
    for (const auto& element : elements) writer.append(element);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace pelto::platform
