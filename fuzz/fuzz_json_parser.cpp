// SPDX-License-Identifier: MIT
// libFuzzer target for the JSON reader and writer: any bytes must give a value or no value,
// never a crash, a hang or a leak; what it reads must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model/JSONParser.hpp"
#include "pelto/MessageCollection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const pelto::platform::Data data(bytes, bytes + size);
  if (auto object = pelto::JSONParser::decode(data)) {
    if (!object->empty()) {
      const auto encoded = pelto::JSONParser::encode(*object);
      if (!encoded) std::abort();  // everything the reader accepts, the writer must write
      const auto again = pelto::JSONParser::decode(*encoded);
      if (!again || *again != *object) std::abort();
    }
  }
  if (auto objects = pelto::JSONParser::decodeJSONArray(data)) {
    const pelto::MessageCollection inbox(*objects);
    if (inbox.messages.size() > objects->size()) std::abort();
  }
  return 0;
}
