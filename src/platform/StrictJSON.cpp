// SPDX-License-Identifier: MIT
#include "platform/StrictJSON.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace pelto::platform::detail {

namespace {

using nlohmann::json;

// Builds the document from nlohmann's SAX events. The SAX parser itself is iterative; this
// builder bounds the nesting depth and refuses numbers that overflowed to infinity.
class BoundedDocumentBuilder {
 public:
  BoundedDocumentBuilder(std::size_t maxDepth, const ElementFilter* keep)
      : maxDepth_(maxDepth), keep_(keep) {}

  json takeRoot() { return std::move(root_); }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return std::isfinite(value) && put(value);
  }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t&) { return false; }  // never produced by the text reader
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool key(json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  template <class V>
  bool put(V&& value) {
    return place(json(std::forward<V>(value))) != nullptr;
  }

  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated member name keeps the last value, as most readers do.
    auto& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool open(json::value_t type) {
    if (open_.size() >= maxDepth_) return false;
    // The parent cannot move while a child is open: values are only appended to the innermost
    // open container.
    open_.push_back(place(json(type)));
    return true;
  }

  bool close() {
    const bool topLevelElement = open_.size() == 2 && open_.front()->is_array();
    open_.pop_back();
    if (topLevelElement && keep_ != nullptr && *keep_) {
      auto& elements = open_.front()->get_ref<json::array_t&>();
      if (!(*keep_)(elements.back())) elements.pop_back();
    }
    return true;
  }

  const std::size_t maxDepth_;
  const ElementFilter* keep_;
  json root_;
  std::vector<json*> open_;
  json::string_t key_;
};

}  // namespace

std::optional<nlohmann::json> parseStrictJSON(std::string_view text, std::size_t maxDepth) noexcept {
  return parseStrictJSON(text, maxDepth, ElementFilter());
}

std::optional<nlohmann::json> parseStrictJSON(std::string_view text, std::size_t maxDepth,
                                              const ElementFilter& keep) noexcept {
  // nlohmann's lexer takes a NUL byte for the end of input, which would let "{}\0junk" through;
  // JSON text can never hold a raw NUL (inside a string it is an unescaped control character).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    BoundedDocumentBuilder builder(maxDepth, &keep);
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return std::nullopt;
    }
    return builder.takeRoot();
  } catch (...) {
    return std::nullopt;  // allocation failure
  }
}

}  // namespace pelto::platform::detail
